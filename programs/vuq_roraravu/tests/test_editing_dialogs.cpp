// The capabilities dialog and the advanced source and encoder dialogs as the user meets them: shown
// once their editors are built, closed with Escape or the close button, delivering what the rows
// show; the encoder dialog waits for both its pages and takes new values while open.

#include "ui/advanced_encoder_dialog/model.hpp"
#include "ui/advanced_source_dialog/model.hpp"
#include "ui/capabilities_dialog/model.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/display.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "roraravu_common/configuration/version4/debug_text.hpp"

namespace {

namespace v4 = roraravu_common::configuration::version4;
namespace vc = vuq_ui_components;
namespace ui = vuq_roraravu::ui;
using v4::capability::Capability;
using v4::property::Properties;
using v4::property::Property;

Properties props(std::vector<std::pair<const char*, Property>> entries) {
    Properties values;
    for (auto& [key, value] : entries) values.insert(key, std::move(value));
    return values;
}

// Presses a key on the window's key controllers, as GTK does.
void press(GtkWidget* window, guint keyval) {
    // gtk_widget_observe_controllers hands back a list model the caller owns, released after the
    // loop; each g_list_model_get_item also returns a new reference, dropped at the end of every
    // pass whether or not the item is a key controller.
    GListModel* controllers = gtk_widget_observe_controllers(window);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
            gboolean handled = FALSE;
            // The signal goes straight to each key controller with keycode 0 and no modifiers. The
            // handled result is not read, so the loop goes on to the remaining controllers even
            // after one has taken the key.
            g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, GdkModifierType{}, &handled);
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
}

bool visible(GtkWidget* window) { return gtk_widget_get_visible(window) != FALSE; }

// Runs the loop until `done`, then until nothing else queued on it is pending.
void settle(const std::function<bool()>& done = [] { return true; }) {
    // With the default `done`, which is true at once, settle() only drains the work already
    // queued. A failing ASSERT here ends settle alone; gtest still marks the calling test failed,
    // but the test runs on.
    ASSERT_TRUE(vuq_ui_test::run_until(done)) << "the dialog did not get there";
    ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy";
}

// Launches a Dialog from its Init and collects every Out it emits, in order of arrival. The
// callback captures `this`, so a Launched must stay where it was built for as long as outputs can
// arrive: a copy or move would leave the callback filling the old object.
template <class Dialog, class Out>
struct Launched {
    explicit Launched(typename Dialog::Init init) {
        vuq_roraravu_test::FrontEnd::get();
        controller = vc::launch<Dialog>(std::move(init)).connect([this](Out&& out) { outputs.push_back(std::move(out)); });
    }
    GtkWidget* window() const { return controller.widget(); }
    vc::Controller<Dialog> controller;
    std::vector<Out> outputs;
};

}  // namespace

// Three rounds on one dialog. Show with is-live true, then Escape, gives one full result and
// clears the page. Two Escapes give one result. Show without values, then the close button, gives
// the element's own is-live, so nothing carries over from earlier rounds.
TEST(EditingDialogs, TheSourceDialogDeliversTheEditedPropertiesOnEscapeAndStartsFreshNextTime) {
    Launched<ui::advanced_source_dialog::model::AdvancedSourceDialog, ui::advanced_source_dialog::AdvancedSourceDialogOutput>
        dialog(nullptr);
    const auto& videotestsrc = vuq_roraravu_test::reported_element("videotestsrc");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog.window())));
    EXPECT_TRUE(gtk_window_get_hide_on_close(GTK_WINDOW(dialog.window())));
    EXPECT_FALSE(visible(dialog.window()));

    // The window is only expected to be visible after settling, because it is shown once the
    // editors for the element's properties are built.
    dialog.controller.emit({ui::advanced_source_dialog::AdvancedSourceDialogMsg::Show{videotestsrc, props({{"is-live", Property::boolean(true)}})}});
    settle([&] { return visible(dialog.window()); });
    const auto& page = dialog.controller.model().properties_page();
    EXPECT_FALSE(page.model().rows().empty());

    press(dialog.window(), GDK_KEY_Escape);
    settle([&] { return !dialog.outputs.empty(); });
    EXPECT_FALSE(visible(dialog.window()));
    ASSERT_EQ(dialog.outputs.size(), 1u);
    // std::get throws if the output is another alternative, which fails the test with an exception
    // instead of an assertion message.
    const auto& changed = std::get<ui::advanced_source_dialog::AdvancedSourceDialogOutput::PropertiesChanged>(dialog.outputs[0].value);
    ASSERT_NE(changed.properties.find("is-live"), nullptr);
    EXPECT_EQ(*changed.properties.find("is-live"), Property::boolean(true));
    EXPECT_TRUE(changed.properties.contains("pattern"));  // every supported row gives its value
    EXPECT_TRUE(page.model().rows().empty());            // cleared for the next Show

    // Escape pressed twice before the dialog handles the first: one result, not a second one read
    // from the cleared rows.
    dialog.controller.emit({ui::advanced_source_dialog::AdvancedSourceDialogMsg::Show{videotestsrc, props({{"is-live", Property::boolean(true)}})}});
    settle([&] { return visible(dialog.window()); });
    press(dialog.window(), GDK_KEY_Escape);
    press(dialog.window(), GDK_KEY_Escape);
    // The wait ends at two or more outputs, then settle drains the rest. A third result from the
    // second Escape would then be in the vector and fail the ASSERT_EQ below, instead of hiding
    // behind a wait for exactly two.
    settle([&] { return dialog.outputs.size() >= 2; });
    ASSERT_EQ(dialog.outputs.size(), 2u);
    EXPECT_EQ(*std::get<ui::advanced_source_dialog::AdvancedSourceDialogOutput::PropertiesChanged>(dialog.outputs[1].value)
                   .properties.find("is-live"),
              Property::boolean(true));
    // Dropped so that the close button's result lands at index 1 again and the wait below can look
    // for a size of exactly 2.
    dialog.outputs.pop_back();

    // The close button does the same.
    dialog.controller.emit({ui::advanced_source_dialog::AdvancedSourceDialogMsg::Show{videotestsrc, {}}});
    settle([&] { return visible(dialog.window()); });
    // The window hides on close, as checked above, so this hides it without destroying it and goes
    // the same way as Escape, delivering one result.
    gtk_window_close(GTK_WINDOW(dialog.window()));
    settle([&] { return dialog.outputs.size() == 2; });
    EXPECT_FALSE(visible(dialog.window()));
    ASSERT_EQ(dialog.outputs.size(), 2u);
    const auto& second = std::get<ui::advanced_source_dialog::AdvancedSourceDialogOutput::PropertiesChanged>(dialog.outputs[1].value);
    // This Show passed no properties, so the row starts at videotestsrc's default of false and not
    // at the true of the two earlier rounds.
    EXPECT_EQ(*second.properties.find("is-live"), Property::boolean(false));
}

TEST(EditingDialogs, TheCapabilitiesDialogGivesBackWhatItsRowsGive) {
    Launched<ui::capabilities_dialog::model::CapabilitiesDialog, ui::capabilities_dialog::CapabilitiesDialogOutput> dialog(
        std::monostate{});
    const auto& x264 = vuq_roraravu_test::reported_element("x264enc");
    // The allowed structures the dialog offers are x264enc's input caps; a null pointer means the
    // reported element gives none, and the test stops.
    const auto* caps = ui::advanced_encoder_dialog::model::encoder_input_caps(*x264);
    ASSERT_NE(caps, nullptr);
    // Structures that fit no allowed one come back as no filter.
    v4::capability::CapabilityStruct odd{{v4::capability_spec::MediaType("audio/x-raw"), v4::capability_spec::Feature("memory:SystemMemory")}, {}};
    // The current filter is one audio/x-raw structure that fits none of x264enc's allowed
    // structures. No row takes it, so Escape gives back Capability::any().
    dialog.controller.emit({ui::capabilities_dialog::CapabilitiesDialogMsg::Show{*caps, Capability::structs({odd})}});
    settle([&] { return visible(dialog.window()); });
    // Only when VUQ_TEST_SCREENSHOTS names a folder. The window gets a fixed size and the loop
    // runs for 400 ms so that the resized layout can be drawn before save_png.
    if (const char* folder = std::getenv("VUQ_TEST_SCREENSHOTS")) {
        gtk_window_set_default_size(GTK_WINDOW(dialog.window()), 700, 800);
        vuq_ui_test::run_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(vuq_ui_test::save_png(dialog.window(), std::filesystem::path(folder) / "capabilities_dialog.png"));
    }
    press(dialog.window(), GDK_KEY_Escape);
    settle([&] { return !dialog.outputs.empty(); });
    EXPECT_FALSE(visible(dialog.window()));
    ASSERT_EQ(dialog.outputs.size(), 1u);
    const auto& changed = std::get<ui::capabilities_dialog::CapabilitiesDialogOutput::CapabilitiesChanged>(dialog.outputs[0].value);
    // On a mismatch the failure message prints the returned capability as debug text.
    EXPECT_EQ(changed.capability, Capability::any()) << debug_node(changed.capability).text();
}

TEST(EditingDialogs, TheEncoderDialogShowsWhenBothPagesAreBuiltAndTakesChangesWhileOpen) {
    Launched<ui::advanced_encoder_dialog::model::AdvancedEncoderDialog, ui::advanced_encoder_dialog::AdvancedEncoderDialogOutput>
        dialog(nullptr);
    using Msg = ui::advanced_encoder_dialog::AdvancedEncoderDialogMsg;
    using Private = ui::advanced_encoder_dialog::AdvancedEncoderDialogPrivateMsg;
    const auto& x264 = vuq_roraravu_test::reported_element("x264enc");

    // An element without caps at a sink pad: nothing happens.
    dialog.controller.emit({Msg::Show{vuq_roraravu_test::reported_element("videotestsrc"), {}, Capability::any()}});
    settle();
    EXPECT_FALSE(visible(dialog.window()));
    EXPECT_TRUE(dialog.controller.model().properties_page().model().rows().empty());

    // One page's report alone leaves the window hidden; a close request of a hidden dialog delivers
    // nothing.
    dialog.controller.emit({Msg::PrivateMessage{Private::EditPropertiesPageMsg{ui::properties_preferences_group::PropertiesPreferencesGroupOutput::Created{}}}});
    dialog.controller.emit({Msg::PrivateMessage{Private::Hide{}}});
    settle();
    EXPECT_FALSE(visible(dialog.window()));
    EXPECT_TRUE(dialog.outputs.empty());

    // Fixes framerate to 30/1 for any media type and feature. Each round expects this filter back
    // unchanged.
    const Capability filter = Capability::any_media_type_and_feature(props({{"framerate", Property::fraction_i32({30, 1})}}));
    // The same Show, Change and Escape are run twice, so the second round checks that the dialog
    // starts fresh after closing and can be opened again.
    for (int round = 0; round < 2; ++round) {
        dialog.controller.emit({Msg::Show{x264, props({{"bitrate", Property::u32(4000)}}), filter}});
        settle([&] { return visible(dialog.window()); });
        EXPECT_EQ(*dialog.controller.model().properties_page().model().properties().find("bitrate"), Property::u32(4000));
        // Sent while the dialog is open. bitrate 6000 replaces the 4000 from Show, and "no-such",
        // a key x264enc lacks, must be dropped from the result.
        dialog.controller.emit({Msg::Change{props({{"bitrate", Property::u32(6000)}, {"no-such", Property::i32(1)}})}});
        settle();
        EXPECT_TRUE(visible(dialog.window()));
        if (round == 0) {
            if (const char* folder = std::getenv("VUQ_TEST_SCREENSHOTS")) {
                gtk_window_set_default_size(GTK_WINDOW(dialog.window()), 700, 800);
                vuq_ui_test::run_for(std::chrono::milliseconds(400));
                EXPECT_TRUE(vuq_ui_test::save_png(dialog.window(), std::filesystem::path(folder) / "encoder_dialog.png"));
            }
        }
        press(dialog.window(), GDK_KEY_Escape);
        // Waits for one output after the first round and two after the second, counting across
        // both rounds.
        settle([&] { return dialog.outputs.size() == static_cast<std::size_t>(round) + 1; });
        EXPECT_FALSE(visible(dialog.window()));
        ASSERT_EQ(dialog.outputs.size(), static_cast<std::size_t>(round) + 1);
        const auto& changed = std::get<ui::advanced_encoder_dialog::AdvancedEncoderDialogOutput::EncoderChanged>(dialog.outputs.back().value);
        EXPECT_EQ(*changed.properties.find("bitrate"), Property::u32(6000));
        EXPECT_FALSE(changed.properties.contains("no-such"));
        EXPECT_EQ(changed.capability, filter) << debug_node(changed.capability).text();
        // The rows are cleared after every close, so the next round's values come only from its
        // Show and Change.
        EXPECT_TRUE(dialog.controller.model().properties_page().model().rows().empty());
    }
}
