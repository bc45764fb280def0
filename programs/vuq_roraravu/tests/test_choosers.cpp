// The encoder chooser and the source chooser as a user meets them: real windows on the private
// display, rows activated, keys pressed. The element lists are the real service's descriptions,
// with hand-made ones where a case needs an element this machine lacks (NVIDIA encoders, elements
// of odd media flags). The Devices page is fed hand-made device lists here; the real devices, found
// through the device worker, are in test_devices.cpp.

#include "ui/encoder_chooser_dialog/model.hpp"
#include "ui/shared_state.hpp"
#include "ui/source_chooser_dialog/model.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/held_widget.hpp>
#include <vuq_roraravu_test/keys.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <set>

namespace {

namespace ui = vuq_ui_components;
namespace v4 = roraravu_common::configuration::version4;
namespace ec = vuq_roraravu::ui::encoder_chooser_dialog;
namespace sc = vuq_roraravu::ui::source_chooser_dialog;
using v4::element_spec::MediaType;
using vuq_roraravu::ui::DEVICE_DESCRIPTIONS;
using vuq_roraravu::ui::DeviceDescriptions;
using vuq_roraravu::ui::ELEMENT_DESCRIPTIONS;
using vuq_roraravu::ui::ElementDescriptions;
using vuq_roraravu_test::described;
using vuq_roraravu_test::ElementDescription;
using vuq_roraravu_test::reported_element;
using vuq_roraravu_test::reported_elements;

const MediaType kVideoEncoder = MediaType::ENCODER | MediaType::MEDIA_VIDEO;
const MediaType kAudioEncoder = MediaType::ENCODER | MediaType::MEDIA_AUDIO;

bool visible(GtkWidget* widget) { return gtk_widget_get_visible(widget) != FALSE; }
bool visible(AdwPreferencesGroup* group) { return visible(GTK_WIDGET(group)); }

std::string title_of(GtkWidget* row) { return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)); }

// The text without the isolation marks that the catalogue puts around inserted names.
std::string plain(std::string text) {
    for (const char* mark : {"\u2068", "\u2069"}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 3);
    }
    return text;
}

bool starred(GtkWidget* row) {
    for (GtkWidget* w = row; w != nullptr;) {
        if (GTK_IS_IMAGE(w) && gtk_image_get_icon_name(GTK_IMAGE(w)) != nullptr &&
            std::string(gtk_image_get_icon_name(GTK_IMAGE(w))) == "star-large") {
            return gtk_widget_get_tooltip_text(w) != nullptr &&
                   std::string(gtk_widget_get_tooltip_text(w)) == "Quality levels available for easy configuration";
        }
        // Depth first through the row's widgets.
        if (GtkWidget* child = gtk_widget_get_first_child(w)) {
            w = child;
            continue;
        }
        while (w != nullptr && w != row && gtk_widget_get_next_sibling(w) == nullptr) w = gtk_widget_get_parent(w);
        if (w == nullptr || w == row) break;
        w = gtk_widget_get_next_sibling(w);
    }
    return false;
}

// Runs the main loop until queued messages (and the messages their handling sends on) are handled.
void settle() { ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy"; }

// The reported elements and a few hand-made ones.
ElementDescriptions available_with(std::vector<ElementDescription> extra) {
    ElementDescriptions all = reported_elements();
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

class Choosers : public ::testing::Test {
protected:
    void SetUp() override { vuq_roraravu_test::FrontEnd::get(); }
};

// ---------------------------------------------------------------------------------------------
// Encoder chooser.

struct EncoderChooser {
    ui::Controller<ec::model::EncoderChooserDialog> controller;
    std::vector<ec::EncoderChooserDialogOutput> outputs;

    explicit EncoderChooser(MediaType filter) {
        controller = ui::launch<ec::model::EncoderChooserDialog>(filter).connect(
            [this](ec::EncoderChooserDialogOutput&& out) { outputs.push_back(std::move(out)); });
    }
    const ec::model::EncoderChooserDialog& m() const { return controller.model(); }
    GtkWidget* window() const { return controller.widget(); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& row : m().rows()) out.push_back(row.element->spec.key.as_str());
        return out;
    }
    const ec::model::EncoderChooserDialog::Row* row(const std::string& key) const {
        for (const auto& row : m().rows()) {
            if (row.element->spec.key.as_str() == key) return &row;
        }
        return nullptr;
    }
    void show() {
        controller.emit(ec::EncoderChooserDialogMsg::Show{});
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(window()); }));
    }
};

TEST_F(Choosers, EncoderChooserListsExactlyTheEncodersOfTheStreamsMediaType) {
    // A hand-made NVIDIA encoder, an image decoder (an image element that is no encoder) and an
    // encoder of both kinds.
    ELEMENT_DESCRIPTIONS.write(available_with({described("nvh264enc", kVideoEncoder),
                                               described("imagedec", MediaType::DECODER | MediaType::MEDIA_IMAGE),
                                               described("bothenc", kVideoEncoder | MediaType::MEDIA_AUDIO)}));
    EncoderChooser chooser(kAudioEncoder);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser.window())), "Choose encoder");

    std::set<std::string> audio_encoders;
    for (const auto& element : *ELEMENT_DESCRIPTIONS.read()) {
        if (element->spec.media_type.contains(kAudioEncoder)) audio_encoders.insert(element->spec.key.as_str());
    }
    const auto listed = chooser.keys();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), audio_encoders);
    ASSERT_NE(chooser.row("opusenc"), nullptr);
    ASSERT_NE(chooser.row("flacenc"), nullptr);
    EXPECT_TRUE(starred(chooser.row("opusenc")->row.get()));
    EXPECT_TRUE(starred(chooser.row("flacenc")->row.get()));
    EXPECT_EQ(chooser.row("vp8enc"), nullptr);
    EXPECT_EQ(chooser.row("opusenc")->group, chooser.m().audio_group());
    EXPECT_EQ(chooser.row("bothenc")->group, chooser.m().other_group());
    EXPECT_EQ(plain(title_of(chooser.row("opusenc")->row.get())), "Opus (libopus) aka \"opusenc\"");
    EXPECT_FALSE(visible(chooser.m().video_group()));
    EXPECT_TRUE(visible(chooser.m().audio_group()));
    // Known elements first, in the table's order.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2),
              (std::vector<std::string>{"opusenc", "flacenc"}));

    vuq_roraravu_test::HeldWidget held_both(chooser.row("bothenc")->row.get());
    GtkWidget* both_row = held_both.get();
    chooser.controller.emit(ec::EncoderChooserDialogMsg::UpdateFilter{kVideoEncoder});
    settle();
    EXPECT_EQ(chooser.row("opusenc"), nullptr);
    EXPECT_EQ(chooser.row("flacenc"), nullptr);
    ASSERT_NE(chooser.row("vp8enc"), nullptr);
    ASSERT_NE(chooser.row("vp9enc"), nullptr);
    EXPECT_TRUE(starred(chooser.row("vp8enc")->row.get()));
    EXPECT_FALSE(starred(chooser.row("vp9enc")->row.get()));
    EXPECT_NE(chooser.row("x264enc"), nullptr);
    EXPECT_NE(chooser.row("nvh264enc"), nullptr);
    // An image encoder passes a video filter; an image element that encodes nothing does not.
    ASSERT_NE(chooser.row("jpegenc"), nullptr);
    EXPECT_EQ(chooser.row("imagedec"), nullptr);
    // The encoder of both kinds passes both filters and keeps its row.
    ASSERT_NE(chooser.row("bothenc"), nullptr);
    EXPECT_EQ(chooser.row("bothenc")->row.get(), both_row);
    EXPECT_TRUE(visible(chooser.m().video_group()));
    EXPECT_FALSE(visible(chooser.m().audio_group()));
    // The known video encoders come first in their group, in the table's order.
    std::vector<std::string> video;
    for (const auto& row : chooser.m().rows()) {
        if (row.group == chooser.m().video_group()) video.push_back(row.element->spec.key.as_str());
    }
    ASSERT_GE(video.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(video.begin(), video.begin() + 3),
              (std::vector<std::string>{"nvh264enc", "vp8enc", "vp9enc"}));

    // With the encoder flag alone: every encoder, and only encoders.
    chooser.controller.emit(ec::EncoderChooserDialogMsg::UpdateFilter{MediaType::ENCODER});
    settle();
    EXPECT_NE(chooser.row("opusenc"), nullptr);
    EXPECT_NE(chooser.row("vp8enc"), nullptr);
    EXPECT_EQ(chooser.row("imagedec"), nullptr);
    for (const auto& row : chooser.m().rows()) EXPECT_TRUE(row.element->spec.media_type.contains(MediaType::ENCODER));
}

TEST_F(Choosers, EncoderChooserAnswersTheActivatedEncoderAndCancelsOnce) {
    ELEMENT_DESCRIPTIONS.write(available_with({described("nvh264enc", kVideoEncoder)}));
    EncoderChooser chooser(kVideoEncoder);
    chooser.show();
    adw_action_row_activate(ADW_ACTION_ROW(chooser.row("nvh264enc")->row.get()));
    settle();
    ASSERT_EQ(chooser.outputs.size(), 1u);
    ASSERT_TRUE(chooser.outputs[0].is<ec::EncoderChooserDialogOutput::Ok>());
    EXPECT_EQ(chooser.outputs[0].get_if<ec::EncoderChooserDialogOutput::Ok>()->key.as_str(), "nvh264enc");
    EXPECT_FALSE(visible(chooser.window()));

    chooser.show();
    EXPECT_FALSE(vuq_roraravu_test::press(chooser.window(), GDK_KEY_a));
    settle();
    EXPECT_TRUE(visible(chooser.window()));
    EXPECT_EQ(chooser.outputs.size(), 1u);
    EXPECT_TRUE(vuq_roraravu_test::press(chooser.window(), GDK_KEY_Escape));
    vuq_roraravu_test::press(chooser.window(), GDK_KEY_Escape);
    settle();
    ASSERT_EQ(chooser.outputs.size(), 2u);
    EXPECT_TRUE(chooser.outputs[1].is<ec::EncoderChooserDialogOutput::Cancel>());
    EXPECT_FALSE(visible(chooser.window()));

    // The close button cancels too, and the window stays for the next showing.
    chooser.show();
    gtk_window_close(GTK_WINDOW(chooser.window()));
    settle();
    ASSERT_EQ(chooser.outputs.size(), 3u);
    EXPECT_TRUE(chooser.outputs[2].is<ec::EncoderChooserDialogOutput::Cancel>());
    EXPECT_FALSE(visible(chooser.window()));
    chooser.show();
    EXPECT_TRUE(visible(chooser.window()));
}

// ---------------------------------------------------------------------------------------------
// Source chooser.

struct SourceChooser {
    ui::Controller<sc::model::SourceChooserDialog> controller;
    std::vector<sc::SourceChooserDialogOutput> outputs;

    SourceChooser() {
        controller = ui::launch<sc::model::SourceChooserDialog>({}).connect(
            [this](sc::SourceChooserDialogOutput&& out) { outputs.push_back(std::move(out)); });
    }
    const sc::model::SourceChooserDialog& m() const { return controller.model(); }
    GtkWidget* window() const { return controller.widget(); }
    std::vector<std::string> element_keys() const {
        std::vector<std::string> out;
        for (const auto& row : m().element_rows()) out.push_back(row.element->spec.key.as_str());
        return out;
    }
    const sc::model::SourceChooserDialog::ElementRow* element_row(const std::string& key) const {
        for (const auto& row : m().element_rows()) {
            if (row.element->spec.key.as_str() == key) return &row;
        }
        return nullptr;
    }
    const sc::model::SourceChooserDialog::DeviceRow* device_row(const std::string& name) const {
        for (const auto& row : m().device_rows()) {
            if (row.device.spec().name == name) return &row;
        }
        return nullptr;
    }
    void show() {
        controller.emit(sc::SourceChooserDialogMsg::Show{});
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return visible(window()); }));
    }
    bool on_devices_page() const {
        return adw_preferences_window_get_visible_page(ADW_PREFERENCES_WINDOW(window())) ==
               ADW_PREFERENCES_PAGE(m().widgets().devices_page);
    }
};

roraravu_common::protocol::device_spec::Spec device(const char* name, const ElementDescription& element,
                                                    const char* value) {
    roraravu_common::protocol::device_spec::Spec spec;
    spec.name = name;
    spec.longname = std::string("Device ") + name;
    spec.classname = "Source/Video";
    spec.element_spec = element->spec;
    spec.element_properties.insert("device", v4::property::Property::string(std::string(value)));
    return spec;
}

DeviceDescriptions devices(std::vector<roraravu_common::protocol::device_spec::Spec> specs) {
    DeviceDescriptions out;
    for (auto& spec : specs) out.emplace_back(std::move(spec));
    return out;
}

TEST_F(Choosers, SourceChooserListsSourcesKnownFirstAndGroupsOddFlagsUnderOther) {
    ELEMENT_DESCRIPTIONS.write(available_with({described("bothsrc", MediaType::SOURCE | MediaType::MEDIA_VIDEO |
                                                                        MediaType::MEDIA_AUDIO),
                                               described("plainsrc", MediaType::SOURCE)}));
    SourceChooser chooser;
    const auto keys = chooser.element_keys();
    for (const auto& key : keys) {
        EXPECT_TRUE(chooser.element_row(key)->element->spec.media_type.contains(MediaType::SOURCE)) << key;
    }
    EXPECT_EQ(chooser.element_row("x264enc"), nullptr);
    // Known elements in the table's order, every other one after them in the service's order.
    auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    ASSERT_LT(at("ximagesrc"), static_cast<long>(keys.size()));
    EXPECT_EQ(at("ximagesrc"), 0);
    EXPECT_LT(at("ximagesrc"), at("pulsesrc"));
    EXPECT_LT(at("pulsesrc"), at("videotestsrc"));
    EXPECT_LT(at("videotestsrc"), at("bothsrc"));
    EXPECT_LT(at("bothsrc"), at("plainsrc"));

    const auto& w = chooser.m().widgets();
    EXPECT_EQ(chooser.element_row("ximagesrc")->group, w.source_groups[0]);
    EXPECT_EQ(chooser.element_row("pulsesrc")->group, w.source_groups[1]);
    EXPECT_EQ(chooser.element_row("bothsrc")->group, w.source_groups[2]);
    EXPECT_EQ(chooser.element_row("plainsrc")->group, w.source_groups[2]);
    EXPECT_EQ(plain(title_of(chooser.element_row("ximagesrc")->row.get())), "X11 Screen Capture aka \"ximagesrc\"");

    // A new list keeps the rows of the elements that stay and drops the others.
    vuq_roraravu_test::HeldWidget held_ximagesrc(chooser.element_row("ximagesrc")->row.get());
    GtkWidget* ximagesrc_row = held_ximagesrc.get();
    ELEMENT_DESCRIPTIONS.write(available_with({}));
    settle();
    EXPECT_EQ(chooser.element_row("ximagesrc")->row.get(), ximagesrc_row);
    EXPECT_EQ(chooser.element_row("bothsrc"), nullptr);
}

TEST_F(Choosers, ChoosingAnElementAnswersItsDefaultSourceAndTheNextShowingStartsOnTheDevicesPage) {
    ELEMENT_DESCRIPTIONS.write(available_with({}));
    SourceChooser chooser;
    chooser.show();
    EXPECT_TRUE(chooser.on_devices_page());
    EXPECT_TRUE(chooser.m().searching());
    adw_preferences_window_set_visible_page(ADW_PREFERENCES_WINDOW(chooser.window()),
                                            ADW_PREFERENCES_PAGE(chooser.m().widgets().sources_page));
    adw_action_row_activate(ADW_ACTION_ROW(chooser.element_row("ximagesrc")->row.get()));
    settle();
    ASSERT_EQ(chooser.outputs.size(), 1u);
    const auto* ok = chooser.outputs[0].get_if<sc::SourceChooserDialogOutput::Ok>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->source.key, "ximagesrc");
    EXPECT_TRUE(ok->source.properties.empty());
    EXPECT_EQ(ok->source, sc::model::default_source_for(reported_element("ximagesrc")));
    ASSERT_EQ(ok->source.pads.size(), 1u);
    EXPECT_EQ(ok->source.pads[0].encoder->key, "vp8enc");
    EXPECT_FALSE(ok->device.has_value());
    EXPECT_FALSE(visible(chooser.window()));
    EXPECT_FALSE(chooser.m().polling());

    chooser.show();
    EXPECT_TRUE(chooser.on_devices_page());
}

TEST_F(Choosers, TheDevicesPageFollowsTheDeviceListWhileShown) {
    ELEMENT_DESCRIPTIONS.write(available_with({}));
    const auto both = described("bothsrc", MediaType::SOURCE | MediaType::MEDIA_VIDEO | MediaType::MEDIA_AUDIO);
    const auto screen = device("screen", reported_element("ximagesrc"), ":5");
    const auto microphone = device("microphone", reported_element("pulsesrc"), "mic");
    const auto capture_card = device("card", both, "card0");

    SourceChooser chooser;
    // Counts the queries asked for (the subscription may outlive the test's frame).
    auto asked = std::make_shared<std::size_t>(0);
    vuq_roraravu::ui::DEVICE_QUERY_TRIGGER.subscribe([asked] {
        ++*asked;
        return true;
    });
    const std::size_t& polls = *asked;
    // A list that is there before the chooser is shown shows only once a query brings it.
    DEVICE_DESCRIPTIONS.write(devices({screen}));
    chooser.show();
    EXPECT_EQ(polls, 1u);
    EXPECT_TRUE(chooser.m().searching());
    EXPECT_TRUE(chooser.m().device_rows().empty());

    DEVICE_DESCRIPTIONS.write(devices({screen, microphone, capture_card}));
    settle();
    const auto& w = chooser.m().widgets();
    ASSERT_EQ(chooser.m().device_rows().size(), 3u);
    EXPECT_FALSE(chooser.m().searching());
    EXPECT_EQ(chooser.device_row("screen")->group, w.device_groups[0]);
    EXPECT_EQ(chooser.device_row("microphone")->group, w.device_groups[1]);
    EXPECT_EQ(chooser.device_row("card")->group, w.device_groups[2]);
    EXPECT_EQ(title_of(chooser.device_row("screen")->row.get()), "Device screen");
    for (auto* group : w.device_groups) EXPECT_TRUE(visible(group));

    // The same devices again (new descriptions, equal in every field): no row is rebuilt.
    vuq_roraravu_test::HeldWidget held_screen(chooser.device_row("screen")->row.get());
    GtkWidget* screen_row = held_screen.get();
    DEVICE_DESCRIPTIONS.write(devices({screen, microphone, capture_card}));
    settle();
    EXPECT_EQ(chooser.device_row("screen")->row.get(), screen_row);
    // The chooser asks again about once a second while it is shown.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return polls >= 3; }, std::chrono::seconds(4)));

    // A device that is gone loses its row, and its group goes when it is empty; a device whose
    // details changed gets a new row.
    auto moved = screen;
    moved.element_properties.insert("device", v4::property::Property::string(std::string(":6")));
    DEVICE_DESCRIPTIONS.write(devices({moved, capture_card}));
    settle();
    EXPECT_EQ(chooser.device_row("microphone"), nullptr);
    EXPECT_FALSE(visible(w.device_groups[1]));
    ASSERT_NE(chooser.device_row("screen"), nullptr);
    EXPECT_NE(chooser.device_row("screen")->row.get(), screen_row);

    // Choosing a device answers its element's source with the device's property values.
    adw_action_row_activate(ADW_ACTION_ROW(chooser.device_row("screen")->row.get()));
    settle();
    ASSERT_EQ(chooser.outputs.size(), 1u);
    const auto* ok = chooser.outputs[0].get_if<sc::SourceChooserDialogOutput::Ok>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->source.key, "ximagesrc");
    EXPECT_EQ(ok->source.properties, moved.element_properties);
    ASSERT_TRUE(ok->device.has_value());
    EXPECT_EQ(ok->device->spec(), moved);
    EXPECT_EQ(ok->source.pads, sc::model::default_source_for(reported_element("ximagesrc")).pads);
    // Hidden: polling ends and the next showing starts searching again.
    EXPECT_FALSE(chooser.m().polling());
    EXPECT_TRUE(chooser.m().searching());
    const std::size_t polls_then = polls;
    vuq_ui_test::run_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(polls, polls_then);
    DEVICE_DESCRIPTIONS.write(devices({screen}));
    settle();
    EXPECT_TRUE(chooser.m().device_rows().empty());

    // The last device gone: "Search in progress..." is back.
    chooser.show();
    DEVICE_DESCRIPTIONS.write(devices({screen}));
    settle();
    EXPECT_FALSE(chooser.m().searching());
    DEVICE_DESCRIPTIONS.write({});
    settle();
    EXPECT_TRUE(chooser.m().searching());
    for (auto* group : w.device_groups) EXPECT_FALSE(visible(group));

    // Escape cancels once, however often it is pressed; another key does nothing.
    EXPECT_FALSE(vuq_roraravu_test::press(chooser.window(), GDK_KEY_a));
    EXPECT_TRUE(vuq_roraravu_test::press(chooser.window(), GDK_KEY_Escape));
    vuq_roraravu_test::press(chooser.window(), GDK_KEY_Escape);
    settle();
    ASSERT_EQ(chooser.outputs.size(), 2u);
    EXPECT_TRUE(chooser.outputs[1].is<sc::SourceChooserDialogOutput::Cancel>());
    EXPECT_FALSE(visible(chooser.window()));
}

}  // namespace
