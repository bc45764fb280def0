// The device worker and the source chooser's Devices page with real devices: the real service's X11
// device provider finds this test's own Xvfb (and a second one it starts and stops). The provider
// scans every display number, so the displays of tests running beside this one come and go too:
// the assertions look only at this test's displays. A stand-in child plays the service for the
// faults the real one does not make, and records the commands it is sent.

#include "ui/devices_worker/devices_worker.hpp"
#include "ui/shared_state.hpp"
#include "ui/source_chooser_dialog/model.hpp"

#include <vuq_gst_test/xvfb.hpp>
#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/held_widget.hpp>
#include <vuq_roraravu_test/keys.hpp>
#include <vuq_roraravu_test/standin.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sstream>

namespace {

namespace ui = vuq_ui_components;
namespace v4 = roraravu_common::configuration::version4;
namespace dw = vuq_roraravu::ui::devices_worker;
namespace sc = vuq_roraravu::ui::source_chooser_dialog;
using vuq_roraravu::ui::DEVICE_DESCRIPTIONS;
using vuq_roraravu::ui::DEVICE_QUERY_TRIGGER;
using vuq_roraravu::ui::DeviceDescriptions;
using vuq_roraravu::ui::ELEMENT_DESCRIPTIONS;
using vuq_roraravu_test::FrontEnd;
using vuq_roraravu_test::occurrences;
using vuq_roraravu_test::StandIn;

using Clock = std::chrono::steady_clock;

constexpr const char* kQueryLine = R"({"Misc":{"QueryDevices":["Source",true]}})";
constexpr const char* kNoDevices = R"({"Reply":{"Misc":{"QueryDevices":{"Ok":[]}}}})";

// Counts the writes of the device list, with the time of each (the subscription may outlive the
// test's frame).
struct Writes {
    struct Data {
        std::vector<Clock::time_point> at;
        bool alive = true;
    };
    std::shared_ptr<Data> data = std::make_shared<Data>();

    Writes() {
        DEVICE_DESCRIPTIONS.subscribe([data = data](const DeviceDescriptions&) {
            data->at.push_back(Clock::now());
            return data->alive;
        });
    }
    ~Writes() { data->alive = false; }
    std::size_t count() const { return data->at.size(); }
};

// The lines of a file that are exactly `line`.
std::size_t lines_equal(const std::filesystem::path& file, const std::string& line) {
    std::istringstream in(vuq_roraravu_test::read_file(file));
    std::size_t count = 0;
    for (std::string read; std::getline(in, read);) count += read == line ? 1 : 0;
    return count;
}

// A stand-in service that answers every device query with `block` and records the commands.
struct RecordingStandIn {
    std::filesystem::path record;
    std::optional<StandIn> standin;

    explicit RecordingStandIn(const std::string& mode, const std::string& block = "") {
        record = FrontEnd::get().root() / ("commands_" + mode);
        ::setenv("VUQ_STANDIN_RECORD", record.c_str(), 1);
        std::string script;
        for (int i = 0; i < 10; ++i) script += (i ? "--\n" : "") + block + "\n";
        standin.emplace(mode, block.empty() ? "" : script);
    }
    ~RecordingStandIn() {
        vuq_roraravu::roraravuservice::shared_service().drop_process();
        ::unsetenv("VUQ_STANDIN_RECORD");
    }
};

ui::Controller<dw::DeviceWorker> worker() { return ui::launch<dw::DeviceWorker>({}).detach(); }

TEST(DeviceWorker, TwoTriggersInQuickSuccessionGiveOneQueryAndOneRetryWithTheSourceFilterAndShowAll) {
    RecordingStandIn service("script", kNoDevices);
    Writes writes;
    auto w = worker();
    const auto emitted = Clock::now();
    DEVICE_QUERY_TRIGGER.emit();
    DEVICE_QUERY_TRIGGER.emit();
    DEVICE_QUERY_TRIGGER.emit();  // the retry is pending already: nothing more
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return writes.count() == 2; }, std::chrono::seconds(60)));
    // The retry came a second after the emissions.
    EXPECT_GE(writes.data->at[1] - emitted, std::chrono::milliseconds(900));
    vuq_ui_test::run_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(writes.count(), 2u);
    EXPECT_FALSE(w.model().retry_pending());
    EXPECT_EQ(lines_equal(service.record, kQueryLine), 2u);
    // A successful query of no devices writes the empty list.
    EXPECT_TRUE(DEVICE_DESCRIPTIONS.read()->empty());
}

TEST(DeviceWorker, AServiceThatCannotStartIsLoggedOncePerTriggerAndNotRetried) {
    RecordingStandIn service("boom");
    Writes writes;
    auto w = worker();
    const std::string warning = "WARN [vuq_roraravu::ui::devices_worker] Failed to get query devices: ";
    const std::size_t before = occurrences(FrontEnd::get().read_log(), warning);
    DEVICE_QUERY_TRIGGER.emit();
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] { return occurrences(FrontEnd::get().read_log(), warning) == before + 1; }, std::chrono::seconds(60)));
    DEVICE_QUERY_TRIGGER.emit();
    ASSERT_TRUE(vuq_ui_test::run_until(
        [&] { return occurrences(FrontEnd::get().read_log(), warning) == before + 2; }, std::chrono::seconds(60)));
    vuq_ui_test::run_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(occurrences(FrontEnd::get().read_log(), warning), before + 2);
    EXPECT_FALSE(w.model().retry_pending());
    EXPECT_EQ(writes.count(), 0u);
}

TEST(DeviceWorker, AFailedQueryLeavesTheListAsItWas) {
    RecordingStandIn service("script", R"({"Reply":{"Misc":{"QueryDevices":{"Error":"The device monitor is broken"}}}})");
    roraravu_common::protocol::device_spec::Spec earlier;
    earlier.name = "earlier";
    DEVICE_DESCRIPTIONS.write({vuq_roraravu::roraravuservice::DeviceDescription(earlier)});
    const DeviceDescriptions before = *DEVICE_DESCRIPTIONS.read();
    Writes writes;
    auto w = worker();
    DEVICE_QUERY_TRIGGER.emit();
    ASSERT_TRUE(vuq_ui_test::run_until([&] {
        return FrontEnd::get().read_log().find("WARN [vuq_roraravu::ui::devices_worker] The device monitor is broken\n") !=
               std::string::npos;
    }));
    vuq_ui_test::run_for(std::chrono::milliseconds(200));
    EXPECT_EQ(writes.count(), 0u);
    EXPECT_EQ(*DEVICE_DESCRIPTIONS.read(), before);
    EXPECT_FALSE(w.model().querying());
    EXPECT_FALSE(w.model().retry_pending());
}

// ---------------------------------------------------------------------------------------------
// The source chooser with the real devices.

struct Chooser {
    ui::Controller<sc::model::SourceChooserDialog> controller;
    std::vector<sc::SourceChooserDialogOutput> outputs;

    Chooser() {
        controller = ui::launch<sc::model::SourceChooserDialog>({}).connect(
            [this](sc::SourceChooserDialogOutput&& out) { outputs.push_back(std::move(out)); });
    }
    const sc::model::SourceChooserDialog& m() const { return controller.model(); }
    // The row of the screen of that display (":N"), if shown. The provider offers the display of
    // DISPLAY (this test's own) once, as the device without a display name, which ximagesrc
    // reads as "use DISPLAY".
    const sc::model::SourceChooserDialog::DeviceRow* screen(const std::string& display) const {
        const auto name = display == vuq_ui_test::private_display_name() ? std::optional<std::string>()
                                                                           : std::optional<std::string>(display);
        for (const auto& row : m().device_rows()) {
            const auto* value = row.device.spec().element_properties.find("display-name");
            if (value != nullptr && *value == v4::property::Property::string(name)) return &row;
        }
        return nullptr;
    }
};

TEST(SourceChooserDevices, ListsThisDisplaysScreenKeepsItsRowAndFollowsADisplayThatComesAndGoes) {
    FrontEnd::get();
    ELEMENT_DESCRIPTIONS.write(vuq_roraravu_test::reported_elements());
    auto w = worker();
    Writes writes;
    Chooser chooser;
    const std::string display = vuq_ui_test::private_display_name();
    chooser.controller.emit(sc::SourceChooserDialogMsg::Show{});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return chooser.screen(display) != nullptr; }, std::chrono::seconds(60)));
    const auto* row = chooser.screen(display);
    EXPECT_EQ(row->group, chooser.m().widgets().device_groups[0]);
    EXPECT_FALSE(chooser.m().searching());
    // Held, so that a rebuilt row cannot come back at the same address.
    vuq_roraravu_test::HeldWidget held(row->row.get());
    GtkWidget* row_widget = held.get();

    // Polling goes on; the row of the unchanged screen stays the same row.
    const std::size_t writes_then = writes.count();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return writes.count() >= writes_then + 2; }, std::chrono::seconds(60)));
    ASSERT_NE(chooser.screen(display), nullptr);
    EXPECT_EQ(chooser.screen(display)->row.get(), row_widget);

    // A second display appears on the page and goes with its server. Its number lies above those
    // that parallel tests' servers take as the first free one: such a server could take the
    // number as soon as it is free and show a display of that name again.
    std::optional<vuq_gst_test::Xvfb> second = vuq_gst_test::Xvfb::start_in(30, 49, {"800x600x24"});
    ASSERT_TRUE(second.has_value());
    const std::string second_display = second->display();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return chooser.screen(second_display) != nullptr; },
                                       std::chrono::seconds(60)));
    second.reset();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return chooser.screen(second_display) == nullptr; },
                                       std::chrono::seconds(60)));
    EXPECT_EQ(chooser.screen(display)->row.get(), row_widget);

    // Choosing the screen gives its element's source with the device's values, and the device.
    adw_action_row_activate(ADW_ACTION_ROW(chooser.screen(display)->row.get()));
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !chooser.outputs.empty(); }));
    // What the choice sent on (the chooser closes) has been handled.
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    const auto* ok = chooser.outputs[0].get_if<sc::SourceChooserDialogOutput::Ok>();
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->device.has_value());
    EXPECT_EQ(ok->source.key, "ximagesrc");
    EXPECT_EQ(ok->source.properties, ok->device->spec().element_properties);
    EXPECT_EQ(*ok->source.properties.find("display-name"), v4::property::Property::string(std::nullopt));
    ASSERT_EQ(ok->source.pads.size(), 1u);
    EXPECT_EQ(ok->source.pads[0].encoder->key, "vp8enc");
    EXPECT_FALSE(gtk_widget_get_visible(chooser.controller.widget()));
    EXPECT_TRUE(chooser.m().device_rows().empty());
}

}  // namespace
