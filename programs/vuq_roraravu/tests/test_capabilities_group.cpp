// The capability editor group on real widgets: pad templates the real service reports and small
// hand-made ones turned into rows and back into the caps filter of the configuration, in advanced
// and simple mode, with fields switched off and on; the field rows and the simple rows alone.

#include "ui/capabilities_preferences_group/model.hpp"
#include "ui/simple_caps/simple_caps_row.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/display.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <limits>

#include "roraravu_common/configuration/version4/debug_text.hpp"

namespace {

namespace v4 = roraravu_common::configuration::version4;
namespace cs = v4::capability_spec;
namespace vc = vuq_ui_components;
namespace cg = vuq_roraravu::ui::capabilities_preferences_group;
using cg::model::CapabilitiesPreferencesGroup;
using v4::capability::Capability;
using v4::capability::CapabilityStruct;
using v4::fraction::FractionI32;
using v4::property::Properties;
using v4::property::Property;
using PT = cs::PropertyType;

// Upper end of the frame-rate range built below, and the value the numerator spin button's upper
// limit is checked against in RowsShowAndGiveTheirValues.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Renders a filter through its debug node so a failed comparison prints readable text instead of
// bytes.
std::string text_of(const Capability& capability) { return debug_node(capability).text(); }
// An empty optional prints "none", so a missing field value and a present one never print alike.
std::string text_of(const std::optional<Property>& value) { return value ? debug_node(*value).text() : "none"; }

// Equal filters (properties compare without regard to order), shown as text when they differ.
#define EXPECT_SAME_FILTER(got, expected)                                                    \
    do {                                                                                     \
        const Capability got_ = (got);                                                       \
        const Capability expected_ = (expected);                                             \
        EXPECT_TRUE(got_ == expected_) << text_of(got_) << "\n  expected " << text_of(expected_); \
    } while (false)

// The type is taken by value and moved, so callers can pass temporaries such as int_range(...)
// without a copy.
cs::PropertySpec field(const char* key, PT type) { return cs::PropertySpec{key, std::move(type)}; }

// From 0/1 to kMax/1. Two structures using this same range count as equal fields in
// EqualFieldsShareOneSimpleRow and share one simple row.
PT framerate_range() { return PT::RangeFractionI32{FractionI32(0, 1), FractionI32(kMax, 1)}; }
// The triple braces build a RangeI32 holding one {min, max, step} entry; step defaults to 1, and a
// step of 0 is tried in the no_step case.
PT int_range(std::int32_t min, std::int32_t max, std::int32_t step = 1) { return PT::RangeI32{{{min, max, step}}}; }
// One PT::String per name, in the order given. A list is not a range, so the simple rate row
// refuses it in the last check of TheSimpleRateRow.
PT formats(std::vector<const char*> names) {
    PT::List list;
    for (const char* name : names) list.values.push_back(PT::String{name});
    return list;
}

// The feature defaults to memory:SystemMemory, which is why the header row is titled "video/x-raw
// - memory:SystemMemory".
cs::SpecData structure(const char* media_type, std::vector<cs::PropertySpec> fields,
                       const char* feature = "memory:SystemMemory") {
    return cs::SpecData{cs::Key{cs::MediaType(media_type), cs::Feature(feature)}, std::move(fields)};
}

// Spec::Some is the case in which the group builds structure rows; Spec::Any gives a text entry
// and Spec::Empty gives nothing.
cs::Spec some(std::vector<cs::SpecData> structures) { return cs::Spec::Some{std::move(structures)}; }

// Pairs are inserted in the order listed; EXPECT_SAME_FILTER compares without regard to that
// order.
Properties props(std::vector<std::pair<const char*, Property>> entries) {
    Properties values;
    for (auto& [key, value] : entries) values.insert(key, std::move(value));
    return values;
}

// Keyed like structure(), so a configured structure can only match a template with both the same
// media type and the same feature (see other_feature).
CapabilityStruct configured(const char* media_type, Properties values, const char* feature = "memory:SystemMemory") {
    return CapabilityStruct{cs::Key{cs::MediaType(media_type), cs::Feature(feature)}, std::move(values)};
}

// The group launched on its own, counting its reports.
struct Group {
    // The front end is fetched before launching the group. Every output the group emits bumps
    // `reports`, whatever its content.
    Group() {
        vuq_roraravu_test::FrontEnd::get();
        controller = vc::launch<CapabilitiesPreferencesGroup>(std::monostate{}).connect(
            [this](cg::CapabilitiesPreferencesGroupOutput&&) { ++reports; });
    }
    // Remembers the count before emitting and waits for at least one new report, so every
    // CreateModel must answer with a report; three creates in AnyCapsTakeATextAndNoCapsNothing
    // give exactly 3. A failed ASSERT returns from create only, not from the test.
    void create(cs::Spec spec, Capability capability) {
        const int before = reports;
        controller.emit(cg::CapabilitiesPreferencesGroupMsg::CreateModel{std::move(spec), std::move(capability)});
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return reports > before; }));
    }
    // What a click on "Advanced" does.
    void click_advanced() {
        // Emits "activate" on the check button, as a click does, then settles the main loop so the
        // mode switch is finished before read() or shown_titles().
        g_signal_emit_by_name(advanced(), "activate");
        ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy";
    }
    // The check button that switches between advanced and simple mode; active means advanced.
    GtkCheckButton* advanced() const { return controller.model().advanced_btn(); }
    bool advanced_on() const { return gtk_check_button_get_active(advanced()); }
    Capability read() const { return controller.model().capability(); }
    // std::get throws if the state is not Structures, as it is not after a Spec::Any or
    // Spec::Empty create.
    const cg::model::CapabilitiesGroupState::Structures& structures() const {
        return std::get<cg::model::CapabilitiesGroupState::Structures>(controller.model().state().value);
    }
    // The rows the group shows now, by title.
    std::vector<std::string> shown_titles() const {
        // Titles in widget-tree order, depth first; visibility is not checked.
        std::vector<std::string> titles;
        collect(controller.widget(), titles);
        return titles;
    }

    vc::Controller<CapabilitiesPreferencesGroup> controller;
    int reports = 0;

private:
    // Stops at each preferences row and does not look below it, so rows nested inside another row
    // are not listed.
    static void collect(GtkWidget* widget, std::vector<std::string>& titles) {
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            if (ADW_IS_PREFERENCES_ROW(child)) {
                titles.emplace_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(child)));
            } else {
                collect(child, titles);
            }
        }
    }
};

// The first widget of `type` below `widget`, depth first.
GtkWidget* first_below(GtkWidget* widget, GType type) {
    // Pre-order: a child is tested before its own children, and those before its next sibling.
    // Returns nullptr when nothing matches.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) return child;
        if (GtkWidget* below = first_below(child, type)) return below;
    }
    return nullptr;
}

// For a fraction row the first spin button found is the numerator, the one
// RowsShowAndGiveTheirValues sets.
GtkSpinButton* spin_of(const cg::model::CapsPropWidget& row) {
    return GTK_SPIN_BUTTON(first_below(row.row_widget(), GTK_TYPE_SPIN_BUTTON));
}

// A click on a row's check button.
void click_check(const cg::model::CapsPropWidget& row) {
    // A failing ASSERT_NE returns from click_check only, so the calling test carries on.
    GtkWidget* button = first_below(row.row_widget(), GTK_TYPE_CHECK_BUTTON);
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "activate");
}

// Takes the first sink pad that has a caps spec, from the element the real service reported.
const cs::Spec& sink_caps(const char* factory) {
    for (const auto& pad : vuq_roraravu_test::reported_element(factory)->spec.pads) {
        if (pad.direction == v4::element_spec::PadDirection::Sink && pad.get_caps_spec() != nullptr) {
            return *pad.get_caps_spec();
        }
    }
    // The function must return a reference, so after recording the failure it aborts the process
    // instead of returning nothing.
    ADD_FAILURE() << factory << " has no sink caps";
    std::abort();
}

}  // namespace

// The x264 encoder's sink template, as the service reports it: no filter opens in advanced mode
// with nothing switched on and gives no filter back; the simple mode gives the simple rows'
// defaults for any media type; a configured structure with a format and a frame rate comes back as
// it was, and a field switched off and on again leaves and rejoins it.
TEST(CapabilitiesGroup, TheEncoderTemplateRoundTripsItsFilter) {
    Group group;
    const cs::Spec& caps = sink_caps("x264enc");
    // Opened with an "any" filter: advanced mode, no structure switched on, and the filter reads
    // back as any.
    group.create(caps, Capability::any());
    EXPECT_TRUE(group.advanced_on());
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(group.advanced())));
    for (const auto& s : group.structures().structs) EXPECT_FALSE(gtk_check_button_get_active(s.chk_btn));
    EXPECT_SAME_FILTER(group.read(), (Capability::any()));

    // In simple mode only the Framerate row shows, and its default 25/1 applies to any media type
    // and feature.
    group.click_advanced();
    EXPECT_FALSE(group.advanced_on());
    EXPECT_EQ(group.shown_titles(), std::vector<std::string>{"Framerate"});
    EXPECT_SAME_FILTER(group.read(), (Capability::any_media_type_and_feature(props({{"framerate", Property::fraction_i32({25, 1})}}))));

    const Capability filter = Capability::structs({configured(
        "video/x-raw", props({{"format", Property::string("I420")}, {"framerate", Property::fraction_i32({30, 1})}}))});
    // A second create on the same group replaces the model; the I420 / 30/1 structure fills the
    // first structure's rows.
    group.create(caps, filter);
    EXPECT_TRUE(group.advanced_on());
    EXPECT_SAME_FILTER(group.read(), (filter));

    const auto& first = group.structures().structs.front();
    EXPECT_TRUE(gtk_check_button_get_active(first.chk_btn));
    const cg::model::CapsPropWidget* format = nullptr;
    for (const auto& row : first.rows) {
        if (row->field_spec().key == "format") format = row.get();
    }
    ASSERT_NE(format, nullptr);
    // First click drops the format, leaving only the frame rate; the second click brings back
    // I420.
    click_check(*format);
    EXPECT_SAME_FILTER(group.read(), (Capability::structs({configured(
                                          "video/x-raw", props({{"framerate", Property::fraction_i32({30, 1})}}))})));
    click_check(*format);
    EXPECT_SAME_FILTER(group.read(), (filter));
}

TEST(CapabilitiesGroup, AFilterForAnyMediaTypeOpensInSimpleMode) {
    Group group;
    const cs::Spec caps = some({structure("video/x-raw", {field("format", formats({"BGRx"})), field("framerate", framerate_range())})});
    const Capability filter = Capability::any_media_type_and_feature(props({{"framerate", Property::fraction_i32({30, 1})}}));
    // A filter for any media type and feature is what makes the group open in simple mode.
    group.create(caps, filter);
    EXPECT_FALSE(group.advanced_on());
    EXPECT_EQ(group.shown_titles(), std::vector<std::string>{"Framerate"});
    EXPECT_SAME_FILTER(group.read(), (filter));
    // Back to advanced: the structure rows show, none switched on.
    group.click_advanced();
    EXPECT_EQ(group.shown_titles(),
              (std::vector<std::string>{"video/x-raw - memory:SystemMemory", "format", "framerate"}));
    EXPECT_SAME_FILTER(group.read(), (Capability::any()));
}

// The configured structure that fits the allowed one best fills its rows: one that contradicts a
// fixed field never does, and of two that fit equally the later one wins.
TEST(CapabilitiesGroup, TheBestFittingConfiguredStructureFillsTheRows) {
    // The template fixes format to BGRx and allows width 1..4096.
    const cs::SpecData allowed =
        structure("video/x-raw", {field("format", PT::String{"BGRx"}), field("width", int_range(1, 4096))});
    const auto nv12 = configured("video/x-raw", props({{"format", Property::string("NV12")}, {"width", Property::i32(640)}}));
    const auto bgrx = configured("video/x-raw", props({{"format", Property::string("BGRx")}}));
    const auto bare = configured("video/x-raw", props({{"width", Property::i32(800)}}));
    const auto bare_later = configured("video/x-raw", props({{"width", Property::i32(1024)}}));
    const auto other_feature = configured("video/x-raw", props({{"format", Property::string("BGRx")}}), "memory:CUDAMemory");
    // NV12 contradicts the fixed format, so no index comes back even though width 640 fits.
    EXPECT_EQ(cg::model::current_structure(allowed, {nv12}), std::nullopt);
    // Same properties as bgrx, but a different feature, so no index comes back.
    EXPECT_EQ(cg::model::current_structure(allowed, {other_feature}), std::nullopt);
    // bgrx at index 0 beats the later bare, so matching the fixed format outranks matching only
    // the width.
    EXPECT_EQ(cg::model::current_structure(allowed, {bgrx, bare}), 0u);
    // Both only fit the width range, so they fit equally and the later one, index 1, wins.
    EXPECT_EQ(cg::model::current_structure(allowed, {bare, bare_later}), 1u);

    Group group;
    group.create(some({allowed}), Capability::structs({bare, bare_later}));
    // Only the chosen structure comes back; the earlier bare is dropped from the filter.
    EXPECT_SAME_FILTER(group.read(), (Capability::structs({bare_later})));
    // Contradicting the template: not shown, and dropped unless the user switches something on.
    group.create(some({allowed}), Capability::structs({nv12}));
    EXPECT_SAME_FILTER(group.read(), (Capability::any()));
    // Switching on the first row, format, takes its value from the template's fixed BGRx.
    click_check(*group.structures().structs.front().rows.front());
    EXPECT_SAME_FILTER(group.read(), (Capability::structs({configured("video/x-raw", props({{"format", Property::string("BGRx")}}))})));
}

TEST(CapabilitiesGroup, OnlyTheHeaderOnFiltersByMediaTypeAndFeature) {
    Group group;
    // Its only field, layout, gets no simple row, so the advanced button is active and
    // insensitive.
    group.create(some({structure("audio/x-raw", {field("layout", PT::String{"interleaved"})})}), Capability::any());
    // No simple fields: advanced only.
    EXPECT_TRUE(group.advanced_on());
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(group.advanced())));
    // Header on, no field rows on: the structure comes back with no properties.
    g_signal_emit_by_name(group.structures().structs.front().chk_btn, "activate");
    EXPECT_SAME_FILTER(group.read(), (Capability::structs({configured("audio/x-raw", {})})));
}

TEST(CapabilitiesGroup, AnyCapsTakeATextAndNoCapsNothing) {
    Group group;
    // Spec::Any gives a text entry, and the advanced button is hidden.
    group.create(cs::Spec::Any{}, Capability::string("  video/x-raw, format=BGRx \t"));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(group.advanced())));
    const auto& entry = std::get<cg::model::CapabilitiesGroupState::FilterString>(group.controller.model().state().value).entry;
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry.get())), "  video/x-raw, format=BGRx \t");
    // The entry keeps the text as given, but the filter is read trimmed of leading and trailing
    // spaces and the tab.
    EXPECT_SAME_FILTER(group.read(), (Capability::string("video/x-raw, format=BGRx")));
    // Ordinary spaces around an ideographic space (U+3000) trim to nothing, which reads as any.
    gtk_editable_set_text(GTK_EDITABLE(entry.get()), " \u3000 ");
    EXPECT_SAME_FILTER(group.read(), (Capability::any()));
    // A filter of structures has no text.
    group.create(cs::Spec::Any{}, Capability::structs({configured("video/x-raw", {})}));
    EXPECT_SAME_FILTER(group.read(), (Capability::any()));

    // Spec::Empty: no button, no rows, and the configured text is dropped.
    group.create(cs::Spec::Empty{}, Capability::string("video/x-raw"));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(group.advanced())));
    EXPECT_TRUE(group.shown_titles().empty());
    EXPECT_SAME_FILTER(group.read(), (Capability::any()));
    // One report for each of the three creates.
    EXPECT_EQ(group.reports, 3);
}

TEST(CapabilitiesGroup, EqualFieldsShareOneSimpleRow) {
    Group group;
    group.create(some({structure("video/x-raw", {field("framerate", framerate_range())}),
                       structure("video/x-raw", {field("framerate", framerate_range())}, "memory:GLMemory")}),
                 Capability::any_media_type_and_feature({}));
    // Equal framerate ranges under two features share one simple row.
    EXPECT_EQ(group.structures().simple_rows.size(), 1u);
    group.create(some({structure("video/x-raw", {field("framerate", framerate_range())}),
                       structure("video/x-raw", {field("framerate", PT::RangeFractionI32{FractionI32(0, 1), FractionI32(60, 1)})})}),
                 Capability::any());
    // Ranges that differ (up to kMax/1 versus up to 60/1) get a simple row each.
    EXPECT_EQ(group.structures().simple_rows.size(), 2u);
}

// The field rows alone: fixed values, ranges switched on by hand but not by a stored value, lists.
TEST(CapabilityFieldRows, RowsShowAndGiveTheirValues) {
    vuq_roraravu_test::FrontEnd::get();
    using cg::model::build_caps_field_widget;
    // A string field with no fixed value: its label shows the key, and it has no value until
    // switched on.
    auto null_text = build_caps_field_widget(field("name", PT::String{std::nullopt}));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(first_below(null_text->row_widget(), GTK_TYPE_LABEL))), "name");
    EXPECT_EQ(null_text->field_value(), std::nullopt);
    null_text->set_filter_active(true);
    EXPECT_EQ(null_text->field_value(), Property::string(std::nullopt));
    // A value of the wrong type is only logged; the row keeps the string it had.
    null_text->set_value(Property::i32(3));  // logged, ignored
    EXPECT_EQ(null_text->field_value(), Property::string(std::nullopt));
    EXPECT_NE(vuq_roraravu_test::FrontEnd::get().read_log().find(
                  "Ignore mismatched value type of property Key(\"name\")"),
              std::string::npos);

    auto rate = build_caps_field_widget(field("framerate", framerate_range()));
    GtkSpinButton* numerator = spin_of(*rate);
    ASSERT_NE(numerator, nullptr);
    GtkAdjustment* adjustment = gtk_spin_button_get_adjustment(numerator);
    EXPECT_EQ(gtk_adjustment_get_upper(adjustment), kMax);
    // 107374182.35 is 2147483647 / 20, a twentieth of the span 0..kMax.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_increment(adjustment), 107374182.35);
    rate->set_value(Property::fraction_i32({30, 1}));
    EXPECT_EQ(rate->field_value(), std::nullopt);  // a stored value does not switch the filter on
    gtk_spin_button_set_value(numerator, 50);      // the user does
    EXPECT_EQ(rate->field_value(), Property::fraction_i32({50, 1}));

    auto no_step = build_caps_field_widget(field("width", int_range(1, 100, 0)));
    // An int range with step 0 gets a page increment of 0.
    EXPECT_EQ(gtk_adjustment_get_page_increment(gtk_spin_button_get_adjustment(spin_of(*no_step))), 0);

    auto list = build_caps_field_widget(field("format", formats({"I420", "NV12"})));
    EXPECT_EQ(list->field_value(), std::nullopt);
    // A list row gives no value until it is switched on; a stored value then selects NV12.
    list->set_filter_active(true);
    list->set_value(Property::string("NV12"));
    EXPECT_EQ(list->field_value(), Property::string("NV12"));
    // Selecting index 0 picks the first listed format, I420.
    adw_combo_row_set_selected(ADW_COMBO_ROW(list->row_widget()), 0);  // the user's choice
    EXPECT_EQ(list->field_value(), Property::string("I420"));
    PT::List ranges;
    ranges.values = {int_range(1, 2), int_range(3, 4)};
    // A list of ranges contains no plain values, so the combo model gets no items.
    auto empty = build_caps_field_widget(field("odd", ranges));
    EXPECT_EQ(g_list_model_get_n_items(adw_combo_row_get_model(ADW_COMBO_ROW(empty->row_widget()))), 0u);
}

// The rate's simple row: a configured value under its name, else 48000, kept within the range the
// template allows. Field names are compared exactly, as everywhere else in the front end.
TEST(CapabilityFieldRows, TheSimpleRateRow) {
    vuq_roraravu_test::FrontEnd::get();
    using vuq_roraravu::ui::simple_caps::simple_caps_row;
    using vuq_roraravu::ui::simple_caps::SimpleCapsField;
    // Builds a rate field row and wraps it as the simple rate row, with an optional configured
    // property set.
    auto make = [](PT type, std::optional<Properties> configured) {
        return simple_caps_row(SimpleCapsField::Rate,
                               cg::model::build_caps_field_widget(field("rate", std::move(type))), configured);
    };
    const struct {
        std::optional<Properties> configured;
        PT range;
        std::int32_t shown;
    } cases[] = {
        {props({{"rate", Property::i32(44100)}}), int_range(1, 192000), 44100},
        {props({{"RATE", Property::i32(44100)}}), int_range(1, 192000), 48000},
        {std::nullopt, int_range(1, 192000), 48000},
        {std::nullopt, int_range(8000, 16000), 16000},
    };
    for (const auto& c : cases) {
        auto row = make(c.range, c.configured);
        ASSERT_TRUE(row.has_value());
        // Compared as text so a mismatch prints both values readably.
        EXPECT_EQ(text_of((*row)->field_value()), text_of(Property::i32(c.shown)));
    }
    EXPECT_FALSE(make(formats({"48000"}), std::nullopt).has_value());  // not a range: no simple row
}
