// The shared widget operations on real widgets: the Escape key of a dialog, opening a file with
// the desktop's default application, the check buttons and the location row that report to their
// component, the rows of a flags property, the capability field selection; and the operations on
// property values and sources that the editors and the main window share.

#include "ui/shared_state.hpp"
#include "ui/simple_caps/simple_caps_field.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/keys.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

namespace helpers = vuq_roraravu::ui::widget_helpers;
namespace v4 = roraravu_common::configuration::version4;
namespace vc = vuq_ui_components;
using vuq_roraravu::configuration::element_description::ElementDescription;

// The queue behind a component's sender, read directly: what the widgets sent, as text.
template <class M>
class Inbox {
public:
    // The sender wraps this same mailbox, so what a widget sends lands in this queue. The mailbox
    // is built with an empty weak pointer to a dispatcher.
    vc::Sender<M> sender() const { return vc::Sender<M>(mailbox_); }
    // Pops every queued message, oldest first, and turns each into its debug text; a second call
    // returns nothing until something new is sent.
    std::vector<std::string> take() {
        std::vector<std::string> texts;
        while (auto message = mailbox_->pop()) texts.push_back(debug_node(*message).text());
        return texts;
    }

private:
    std::shared_ptr<vc::detail::Mailbox<M>> mailbox_ =
        std::make_shared<vc::detail::Mailbox<M>>(std::weak_ptr<vc::detail::Dispatcher>());
};

// Owns a floating widget for the test's length.
struct Owned {
    // g_object_ref_sink takes over the floating reference of a widget that no window holds, so it
    // lives until the destructor's unref.
    explicit Owned(GtkWidget* w) : widget(g_object_ref_sink(w)) {}
    ~Owned() { g_object_unref(widget); }
    GtkWidget* widget;
};

using vuq_roraravu_test::press;

}  // namespace

// press returns whether the key was handled. Only Escape is handled and runs the callback, once
// per press; a and Return come back unhandled, so they can go on to other widgets.
TEST(WidgetHelpers, EscapeReachesTheDialogAndOtherKeysGoOnToTheWidgets) {
    vuq_roraravu_test::FrontEnd::get();
    GtkWidget* window = gtk_window_new();
    g_object_ref_sink(window);
    int escapes = 0;
    vuq_roraravu::ui::widget_helpers::add_escape_handler(window, [&] { ++escapes; });

    EXPECT_FALSE(press(window, GDK_KEY_a));
    EXPECT_FALSE(press(window, GDK_KEY_Return));
    EXPECT_EQ(escapes, 0);
    EXPECT_TRUE(press(window, GDK_KEY_Escape));
    EXPECT_EQ(escapes, 1);

    // Destroying the window and then dropping the test's own reference releases both holds on it.
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(window);
}

// The remove button starts active before its forwarding is connected. A programmatic
// set_active(FALSE) and then an activation each send the new state, giving false and then true.
// The advanced button starts inactive, and two activations give true and then false.
TEST(WidgetHelpers, CheckButtonsSendTheirStateAfterEachToggle) {
    vuq_roraravu_test::FrontEnd::get();
    Inbox<vuq_roraravu::ui::test_dialog::TestDialogMsg> test_dialog;
    Owned remove(gtk_check_button_new());
    // Set before the forwarding is connected, so this first state sends no message.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(remove.widget), TRUE);
    helpers::forward_remove_recorded_toggled(GTK_CHECK_BUTTON(remove.widget), test_dialog.sender());
    Inbox<vuq_roraravu::ui::capabilities_preferences_group::CapabilitiesPreferencesGroupMsg> caps_group;
    Owned advanced(gtk_check_button_new());
    helpers::forward_advanced_toggled(GTK_CHECK_BUTTON(advanced.widget), caps_group.sender());

    gtk_check_button_set_active(GTK_CHECK_BUTTON(remove.widget), FALSE);
    gtk_widget_activate(remove.widget);  // as a click does
    EXPECT_EQ(test_dialog.take(), (std::vector<std::string>{"PrivateMessage(RemoveRecordedToggled(false))",
                                                            "PrivateMessage(RemoveRecordedToggled(true))"}));
    gtk_widget_activate(advanced.widget);
    gtk_widget_activate(advanced.widget);
    EXPECT_EQ(caps_group.take(), (std::vector<std::string>{"PrivateMessage(AdvacedToggled(true))",
                                                           "PrivateMessage(AdvacedToggled(false))"}));
}

TEST(WidgetHelpers, TheLocationRowSendsEveryEditUnchangedButNotItsOwnRefills) {
    vuq_roraravu_test::FrontEnd::get();
    Inbox<vuq_roraravu::ui::output_element::OutputElementMsg> output;
    Owned row(adw_entry_row_new());
    GtkEditable* editable = GTK_EDITABLE(row.widget);
    // The component's order: first text, then the forwarding.
    gtk_editable_set_text(editable, "{VIDEO}/recording_{Y}.mkv");
    // The text is set before the forwarding, so the initial fill sends nothing. The returned
    // handler is what set_text_unnoticed later needs.
    const auto handler = helpers::forward_location_changed(ADW_ENTRY_ROW(row.widget), output.sender());
    EXPECT_TRUE(output.take().empty());

    // The text is sent exactly as typed, with its leading and trailing spaces kept. Deleting from
    // 0 to an end of -1 clears the whole text, and the empty text is sent as well.
    gtk_editable_set_text(editable, "  /tmp/a b.mkv ");
    int end = -1;
    gtk_editable_delete_text(editable, 0, end);
    EXPECT_EQ(output.take(), (std::vector<std::string>{"PrivateMessage(LocationChanged(\"  /tmp/a b.mkv \"))",
                                                       "PrivateMessage(LocationChanged(\"\"))"}));

    // The component showing the record-file properties again sends nothing, and its row shows them.
    helpers::set_text_unnoticed(editable, handler, "{VIDEO}/other.mkv");
    EXPECT_STREQ(gtk_editable_get_text(editable), "{VIDEO}/other.mkv");
    EXPECT_TRUE(output.take().empty());
    // Later edits are sent again.
    int position = 17;  // after the text
    // Position 17 is the length of "{VIDEO}/other.mkv", so the x is appended, and the whole new
    // text is sent.
    gtk_editable_insert_text(editable, "x", 1, &position);
    EXPECT_EQ(output.take(), (std::vector<std::string>{"PrivateMessage(LocationChanged(\"{VIDEO}/other.mkvx\"))"}));
}

// A flag is checked when it shares at least one bit with the value, so the zero flag never is. For
// example, with 0x2: 0x2 & 0x1 is 0 and 0x2 & 0x6 is 0x2, so only cd is checked. With 0x7 or with
// all bits set, a and cd are checked.
TEST(WidgetHelpers, FlagRowsShowTheFlagsThatShareABitWithTheValue) {
    vuq_roraravu_test::FrontEnd::get();
    const std::vector<v4::property_spec::FlagElement> flags = {
        {"GST_NONE", "none", 0x0},
        {"GST_A", "a & <b>", 0x1},
        {"GST_CD", "cd", 0x6},
    };
    struct Case {
        std::uint32_t value;
        std::vector<bool> active;
    };
    for (const Case& c : {Case{0x0, {false, false, false}}, Case{0x2, {false, false, true}},
                          Case{0x7, {false, true, true}}, Case{0xffffffff, {false, true, true}}}) {
        Owned expander(adw_expander_row_new());
        std::vector<GtkCheckButton*> buttons;
        // One check button per flag is appended to buttons, in the order of the flags.
        helpers::build_flags_rows(flags, c.value, ADW_EXPANDER_ROW(expander.widget), buttons);
        ASSERT_EQ(buttons.size(), flags.size());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(gtk_check_button_get_active(buttons[i]) != FALSE, c.active[i]) << c.value << " flag " << i;
        }
    }

    Owned expander(adw_expander_row_new());
    std::vector<GtkCheckButton*> buttons;
    helpers::build_flags_rows(flags, 0x2, ADW_EXPANDER_ROW(expander.widget), buttons);
    GtkWidget* row = gtk_widget_get_ancestor(GTK_WIDGET(buttons[1]), ADW_TYPE_ACTION_ROW);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(row, expander.widget));
    // The row uses markup, so the flag's nick is escaped and "a & <b>" shows literally. The flag's
    // name is the subtitle.
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), "a &amp; &lt;b&gt;");
    EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), "GST_A");
    EXPECT_TRUE(adw_preferences_row_get_use_markup(ADW_PREFERENCES_ROW(row)));
    EXPECT_TRUE(gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row)));
    // Activating the row toggles its button.
    adw_action_row_activate(ADW_ACTION_ROW(row));
    EXPECT_TRUE(gtk_check_button_get_active(buttons[1]));
    adw_action_row_activate(ADW_ACTION_ROW(row));
    EXPECT_FALSE(gtk_check_button_get_active(buttons[1]));
}

// Setting the model leaves the check button off. Selecting index 2 (the "6" entry) turns it on.
TEST(WidgetHelpers, ChoosingAFieldValueSwitchesTheFieldOn) {
    vuq_roraravu_test::FrontEnd::get();
    Owned combo(adw_combo_row_new());
    const char* values[] = {"1", "2", "6", nullptr};
    GtkStringList* model = gtk_string_list_new(values);
    adw_combo_row_set_model(ADW_COMBO_ROW(combo.widget), G_LIST_MODEL(model));
    // The combo row keeps the model it was given, so the test can drop its own reference here.
    g_object_unref(model);
    Owned enable(gtk_check_button_new());
    helpers::connect_field_selection(ADW_COMBO_ROW(combo.widget), GTK_CHECK_BUTTON(enable.widget));
    EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(enable.widget)));
    adw_combo_row_set_selected(ADW_COMBO_ROW(combo.widget), 2);
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(enable.widget)));
}

// async-handling is left out because it is disabled, and the array of an unknown type is left out
// because that type has no default. The other three are kept: the U64 range gives 0, and a string
// without a default still appears as a string property holding no value.
TEST(WidgetHelpers, DefaultValuesLeaveOutDisabledPropertiesAndTypesWithoutADefault) {
    auto spec = [](const char* key, v4::property_spec::Type type) {
        return v4::property_spec::Spec{v4::property_spec::Key(key), key, std::nullopt, {}, std::move(type)};
    };
    v4::element_spec::Spec sink;
    sink.key = v4::element_spec::Key("vuqsplitsink");
    sink.properties.push_back(spec("async-handling", v4::property_spec::Type::Bool{true}));  // disabled in the table
    sink.properties.push_back(spec("location", v4::property_spec::Type::String{"recording.mkv"}));
    sink.properties.push_back(spec("tags", v4::property_spec::Type::Array{v4::property_spec::Type(v4::property_spec::Type::Unknown{})}));
    sink.properties.push_back(spec("max-size-time", v4::property_spec::Type::U64{{0, 0, 100}}));
    sink.properties.push_back(spec("plain", v4::property_spec::Type::String{std::nullopt}));
    const auto element = ElementDescription::from_spec(sink);

    v4::property::Properties expected;
    expected.insert("location", v4::property::Property::string("recording.mkv"));
    expected.insert("max-size-time", v4::property::Property::u64(0));
    expected.insert("plain", v4::property::Property::string(std::nullopt));
    EXPECT_EQ(helpers::default_property_values(*element), expected);
}

// A row that holds no value adds nothing. When a key appears twice, the later row's value wins, so
// 4096 replaces 2048.
TEST(WidgetHelpers, PropertiesFromRowsKeepTheRowsThatHoldAValue) {
    struct Row : helpers::PropertyRow {
        Row(std::string k, std::optional<v4::property::Property> v) : k(std::move(k)), v(std::move(v)) {}
        std::string key() const override { return k; }
        std::optional<v4::property::Property> value() const override { return v; }
        std::string k;
        std::optional<v4::property::Property> v;
    };
    std::vector<std::unique_ptr<helpers::PropertyRow>> rows;
    rows.push_back(std::make_unique<Row>("bitrate", v4::property::Property::u32(2048)));
    rows.push_back(std::make_unique<Row>("tune", std::nullopt));
    rows.push_back(std::make_unique<Row>("bitrate", v4::property::Property::u32(4096)));
    v4::property::Properties expected;
    expected.insert("bitrate", v4::property::Property::u32(4096));
    EXPECT_EQ(helpers::properties_from_rows(rows), expected);
}

// from_name matches only the exact lower-case names. Other capitalisation, hyphens, trailing
// spaces, near spellings and the empty string all give Other. Of these kinds, Rate has a title
// attribute and Other has none.
TEST(WidgetHelpers, OnlyTheThreeExactNamesGiveACapsFieldKind) {
    using vuq_roraravu::ui::simple_caps::SimpleCapsField;
    const std::vector<std::pair<std::string, SimpleCapsField>> cases = {
        {"framerate", SimpleCapsField::Framerate}, {"rate", SimpleCapsField::Rate},
        {"channels", SimpleCapsField::Channels},   {"Framerate", SimpleCapsField::Other},
        {"RATE", SimpleCapsField::Other},          {"frame-rate", SimpleCapsField::Other},
        {"rate ", SimpleCapsField::Other},         {"channel", SimpleCapsField::Other},
        {"", SimpleCapsField::Other},              {"width", SimpleCapsField::Other},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(SimpleCapsField::from_name(name), kind) << '"' << name << '"';
    EXPECT_EQ(SimpleCapsField(SimpleCapsField::Rate).title_attribute(), "cap-rate-title");
    EXPECT_EQ(SimpleCapsField(SimpleCapsField::Other).title_attribute(), std::nullopt);
}

// ximagesrc goes because x264enc is a video encoder. av goes too: a pad without an encoder (raw)
// and opusenc (pulsesrc) each leave a source in place, so av's pngenc image encoder is what
// removes it. The unknown encoder stays. twice stays because its first description, an audio
// encoder, is the one used.
TEST(WidgetHelpers, RemovingVideoSourcesKeepsTheOthersInOrder) {
    using vuq_roraravu::configuration::source::PadModel;
    using vuq_roraravu::configuration::source::SourceModel;
    using MediaType = v4::element_spec::MediaType;
    const auto element = vuq_roraravu_test::described;
    // For a key named twice, the first description counts.
    vuq_roraravu::ui::ELEMENT_DESCRIPTIONS.write({
        element("x264enc", MediaType::ENCODER | MediaType::MEDIA_VIDEO),
        element("opusenc", MediaType::ENCODER | MediaType::MEDIA_AUDIO),
        element("pngenc", MediaType::ENCODER | MediaType::MEDIA_IMAGE),
        element("twice", MediaType::ENCODER | MediaType::MEDIA_AUDIO),
        element("twice", MediaType::ENCODER | MediaType::MEDIA_VIDEO),
    });
    // Each entry becomes one pad; nullptr gives a pad without an encoder.
    auto source = [](const char* key, std::vector<const char*> encoders) {
        auto made = std::make_shared<SourceModel>();
        made->key = key;
        for (const char* encoder : encoders) {
            PadModel pad;
            if (encoder != nullptr) pad.encoder = v4::encoder::Encoder{encoder, {}, {}};
            made->pads.push_back(std::move(pad));
        }
        return made;
    };
    vuq_roraravu::configuration::cnf::SourceList sources = {
        source("pulsesrc", {"opusenc"}),         source("ximagesrc", {"x264enc"}),
        source("unknown", {"nosuchenc"}),        source("twice", {"twice"}),
        source("av", {nullptr, "opusenc", "pngenc"}), source("raw", {nullptr}),
    };
    // A shared_ptr copy taken before the removal, so the removed source object stays intact for
    // the test to check.
    const auto removed = sources[1];
    helpers::remove_video_sources(sources);
    std::vector<std::string> kept;
    for (const auto& s : sources) kept.push_back(s->key);
    EXPECT_EQ(kept, (std::vector<std::string>{"pulsesrc", "unknown", "twice", "raw"}));
    EXPECT_EQ(removed->key, "ximagesrc");  // still whole for whoever holds it
}
