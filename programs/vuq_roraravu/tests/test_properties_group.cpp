// The property editor group on real widgets: rows built from the descriptions the real service
// reports and from small hand-made ones, every kind's values read back unchanged (the 64-bit
// limits, fractions, a float that GTK's default of no decimals would round), the warning for a
// value of another kind, the texts of the row headers and the NULL button of text properties.

#include "ui/properties_preferences_group/model.hpp"

#include <vuq_roraravu_test/elements.hpp>
#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_ui_test/display.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cfloat>
#include <cstdint>
#include <limits>

namespace {

namespace v4 = roraravu_common::configuration::version4;
namespace ps = v4::property_spec;
namespace vc = vuq_ui_components;
namespace pg = vuq_roraravu::ui::properties_preferences_group;
using pg::model::PropertiesPreferencesGroup;
using v4::property::Properties;
using v4::property::Property;
using vuq_roraravu::configuration::element_description::ElementDescription;
using Type = ps::Type;

// Builds one property description with the key converted to the spec's key type. Unless given, the
// flags are READWRITE, there is no blurb and the nick is "Nick". The row-header test relies on
// these defaults for its titles and notes.
ps::Spec spec(const char* key, Type type, ps::ParamFlags flags = ps::ParamFlags::READWRITE,
              std::optional<std::string> blurb = std::nullopt, std::string nick = "Nick") {
    return ps::Spec{decltype(ps::Spec::key)(key), std::move(nick), std::move(blurb), flags, std::move(type)};
}

// Wraps the given property specs in one element spec with key "handmadesrc", then builds the
// description through from_spec, the same path a reported element takes. The vector is taken by
// value so each spec can be moved in.
ElementDescription element_of(std::vector<ps::Spec> properties) {
    v4::element_spec::Spec element;
    element.key = v4::element_spec::Key("handmadesrc");
    element.longname = "Hand-made";
    for (auto& p : properties) element.properties.push_back(std::move(p));
    return ElementDescription::from_spec(std::move(element));
}

// Chooses the Type alternative from T at compile time: int32_t gives I32, int64_t gives I64,
// uint32_t gives U32, uint64_t gives U64, float gives F32, and any other T gives F64. A call such
// as bounded<double>(0.5, 0, 10) therefore builds an F64 with default 0.5 and range 0 to 10.
template <class T>
Type bounded(T value, T minimum, T maximum) {
    using Kind = std::conditional_t<
        std::is_same_v<T, std::int32_t>, Type::I32,
        std::conditional_t<
            std::is_same_v<T, std::int64_t>, Type::I64,
            std::conditional_t<
                std::is_same_v<T, std::uint32_t>, Type::U32,
                std::conditional_t<std::is_same_v<T, std::uint64_t>, Type::U64,
                                   std::conditional_t<std::is_same_v<T, float>, Type::F32, Type::F64>>>>>;
    // The alternative is default-constructed and its three fields are filled in; the return
    // converts it into the Type variant.
    Kind kind;
    kind.default_value = value;
    kind.minimum = minimum;
    kind.maximum = maximum;
    return kind;
}

// Same as bounded, for the FractionI32 alternative, which has no integer template to choose from.
Type fraction(v4::fraction::FractionI32 value, v4::fraction::FractionI32 minimum, v4::fraction::FractionI32 maximum) {
    Type::FractionI32 kind;
    kind.default_value = value;
    kind.minimum = minimum;
    kind.maximum = maximum;
    return kind;
}

// The group launched on its own, with the number of `Created` it sent.
struct Group {
    // The shared front end is fetched first so the display exists before any widget is made.
    Group() {
        vuq_roraravu_test::FrontEnd::get();
        // Every output the group emits, whatever its kind, adds one to created. create() waits on
        // that counter.
        controller = vc::launch<PropertiesPreferencesGroup>(nullptr).connect([this](pg::PropertiesPreferencesGroupOutput&&) {
            ++created;
        });
    }
    // Builds the rows and waits for their report.
    void create(const ElementDescription& element, Properties values = {}) {
        // The count is taken before emitting, so a report left over from an earlier create is not
        // mistaken for this one.
        const int before = created;
        controller.emit(pg::PropertiesPreferencesGroupMsg::CreateModel{element, std::move(values)});
        // run_until gives false when it runs out of time. ASSERT_TRUE then returns from create,
        // and the test body goes on, so callers read whatever rows exist.
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return created > before; }));
    }
    // Sends a message and waits until the group has handled it.
    void send(pg::PropertiesPreferencesGroupMsg msg) {
        controller.emit(std::move(msg));
        ASSERT_TRUE(vuq_ui_test::run_until_settled()) << "the main loop stayed busy";
    }
    void change(Properties values) { send(pg::PropertiesPreferencesGroupMsg::ChangeProperties{std::move(values)}); }
    // The values as the group reads them back from its rows now, not the values it was last sent.
    Properties read() const { return controller.model().properties(); }
    // Linear search by key. A reference has to be returned, so a missing key records a failure and
    // aborts the test program instead of returning.
    const pg::model::PropWidget& row(std::string_view key) const {
        for (const auto& row : controller.model().rows()) {
            if (row->key() == key) return *row;
        }
        ADD_FAILURE() << "no row " << key;
        std::abort();
    }
    GtkWidget* row_widget(std::string_view key) const { return row(key).widget(); }

    vc::Controller<PropertiesPreferencesGroup> controller;
    int created = 0;
};

// The widgets of `type` below `widget`, depth first.
std::vector<GtkWidget*> descendants(GtkWidget* widget, GType type) {
    // Collects in pre-order: a matching child comes before any matches below it, and all siblings
    // are walked.
    std::vector<GtkWidget*> found;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        // G_TYPE_CHECK_INSTANCE_TYPE also matches subtypes of `type`, not only widgets of exactly
        // that type.
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) found.push_back(child);
        // Recurses whether or not the child matched, so a match nested inside another match is
        // also found.
        auto below = descendants(child, type);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// Properties holding a single key, the form most tests send through CreateModel or
// ChangeProperties.
Properties one(std::string_view key, Property value) {
    Properties values;
    values.insert(key, std::move(value));
    return values;
}

// Comparing debug texts checks the kind as well as the value. For example, I32(3) and I64(3)
// differ, so a row that kept the number but changed its kind would fail.
std::string text_of(const Property& value) { return debug_node(value).text(); }

// A catalogue text without the marks that isolate its arguments (U+2068, U+2069).
std::string plain(const char* text) {
    // A null text from GTK becomes the empty string.
    std::string out(text != nullptr ? text : "");
    for (const char* mark : {"\u2068", "\u2069"}) {
        // Each mark is three bytes in UTF-8, hence erase(at, 3). Every search starts again from
        // the beginning, since erasing moves the later bytes.
        for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark)) out.erase(at, 3);
    }
    return out;
}

}  // namespace

// One row of every kind; every value goes in through CreateModel and through ChangeProperties and
// comes back unchanged.
TEST(PropertiesGroup, EveryKindReadsBackTheValueItWasGiven) {
    using F = v4::fraction::FractionI32;
    // Instances are made only so min() and max() read briefly below.
    constexpr auto i32 = std::numeric_limits<std::int32_t>{};
    constexpr auto i64 = std::numeric_limits<std::int64_t>{};
    constexpr auto u32 = std::numeric_limits<std::uint32_t>{};
    constexpr auto u64 = std::numeric_limits<std::uint64_t>{};
    Type::Enum choices;
    choices.default_value = v4::enums::EnumValue(0);
    // The values 0, 1 and 5 leave a gap, so setting 5 only reads back if choices are matched by
    // value, not by position.
    choices.choices.value = {{"GST_NONE", "none", 0}, {"GST_FAST", "fast", 1}, {"GST_BEST", "best", 5}};
    Type::Flags flag_choices;
    // Single bits, so the case 0x5 is "a" and "c" together, and 0 is none of them.
    flag_choices.choices.value = {{"GST_A", "a", 0x1}, {"GST_B", "b", 0x2}, {"GST_C", "c", 0x4}};
    // Every integer and float range is the type's full range, so each extreme value in the cases
    // lies inside its row's bounds.
    const ElementDescription element = element_of({
        spec("bool", Type::Bool{false}),
        spec("string", Type::String{"default"}),
        spec("enum", choices),
        spec("flags", flag_choices),
        spec("i32", bounded<std::int32_t>(0, i32.min(), i32.max())),
        spec("i64", bounded<std::int64_t>(0, i64.min(), i64.max())),
        spec("u32", bounded<std::uint32_t>(0, 0, u32.max())),
        spec("u64", bounded<std::uint64_t>(0, 0, u64.max())),
        spec("f32", bounded<float>(0, -FLT_MAX, FLT_MAX)),
        spec("f64", bounded<double>(0, -DBL_MAX, DBL_MAX)),
        spec("fraction-open", fraction(F(30, 1), F(0, 1), F(i32.max(), i32.max()))),
        spec("fraction-fixed-denominator", fraction(F(30, 1), F(0, 1), F(i32.max(), 1))),
        spec("fraction-fixed-numerator", fraction(F(1, 25), F(1, 1), F(1, 1000))),
    });
    // Keys repeat, and each pair is run on freshly created rows. Two cases matter most. u64 max
    // minus 1 cannot survive a trip through double: both it and the max round to
    // 18446744073709551616.0, so it only reads back if the row keeps 64-bit integers. 1e-7 needs
    // many decimals.
    const std::vector<std::pair<const char*, Property>> cases = {
        {"bool", Property::boolean(true)},
        {"bool", Property::boolean(false)},
        {"string", Property::string("a text & <markup>")},
        {"string", Property::string("")},
        {"string", Property::string(std::nullopt)},
        {"enum", Property::enumeration(v4::enums::EnumValue(5))},
        {"enum", Property::enumeration(v4::enums::EnumValue(0))},
        {"flags", Property::flags(v4::flags::FlagsValue(0x5))},
        {"flags", Property::flags(v4::flags::FlagsValue(0))},
        {"i32", Property::i32(i32.min())},
        {"i32", Property::i32(i32.max())},
        {"i64", Property::i64(i64.min())},
        {"i64", Property::i64(i64.max())},
        {"i64", Property::i64(-1)},
        {"u32", Property::u32(0)},
        {"u32", Property::u32(u32.max())},
        {"u64", Property::u64(0)},
        {"u64", Property::u64(u64.max())},
        {"u64", Property::u64(u64.max() - 1)},
        {"f32", Property::f32(-FLT_MAX)},
        {"f32", Property::f32(FLT_MAX)},
        {"f32", Property::f32(0.25f)},
        {"f64", Property::f64(0.5)},
        {"f64", Property::f64(-DBL_MAX)},
        {"f64", Property::f64(DBL_MAX)},
        {"f64", Property::f64(1e-7)},
        {"fraction-open", Property::fraction_i32(F(60000, 1001))},
        {"fraction-open", Property::fraction_i32(F(i32.max(), i32.max()))},
        {"fraction-fixed-denominator", Property::fraction_i32(F(25, 1))},
        {"fraction-fixed-numerator", Property::fraction_i32(F(1, 1000))},
    };
    Group group;
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + text_of(value));
        // First path: the value arrives as a stored configuration value through CreateModel.
        group.create(element, one(key, value));
        const Properties created_values = group.read();
        const auto* created = created_values.find(key);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(text_of(*created), text_of(value));
        // Recreated with no values, so the rows hold their defaults before the change. The second
        // path then really replaces a different value, for example bool true replacing the default
        // false.
        group.create(element);
        group.change(one(key, value));
        const Properties changed_values = group.read();
        const auto* changed = changed_values.find(key);
        ASSERT_NE(changed, nullptr);
        EXPECT_EQ(text_of(*changed), text_of(value));
    }
}

// GTK shows no decimals by default; 0.5 would show as 0 and a focus-out would store 0.
TEST(PropertiesGroup, AFloatKeepsItsValueWhenTheSpinButtonLosesFocus) {
    // volume keeps its default 0.5 and checks the creation path; gain is changed to -1.125, which
    // needs three decimals, and checks the change path.
    const ElementDescription element = element_of({
        spec("volume", bounded<double>(0.5, 0, 10)),
        spec("gain", bounded<float>(1, -2, 2)),
    });
    Group group;
    group.create(element);
    group.change(one("gain", Property::f32(-1.125f)));
    for (const auto& [key, expected] : {std::pair{"volume", Property::f64(0.5)}, {"gain", Property::f32(-1.125f)}}) {
        auto spins = descendants(group.row_widget(key), GTK_TYPE_SPIN_BUTTON);
        ASSERT_EQ(spins.size(), 1u);
        auto* spin = GTK_SPIN_BUTTON(spins[0]);
        gtk_spin_button_update(spin);  // what a focus-out does: the shown text becomes the value
        // With zero digits the update above would store the rounded text, 1 for volume's 0.5 or -1
        // for gain's -1.125.
        EXPECT_GE(gtk_spin_button_get_digits(spin), 1u) << key;
        EXPECT_EQ(text_of(*group.read().find(key)), text_of(expected));
    }
}

// The page step is 5 % of the range, taken exactly for the whole 64-bit range and 0 for a range of
// one value; of two choices with the same value the later is shown first, the earlier when set.
TEST(PropertiesGroup, PageStepsAndRepeatedChoices) {
    Type::Enum twins;
    twins.default_value = v4::enums::EnumValue(7);
    // Two choices share the value 7, which is also the default, so the shown entry depends on
    // which of the twins the lookup picks.
    twins.choices.value = {{"GST_X", "x", 1}, {"GST_SEVEN", "seven", 7}, {"GST_SIETE", "siete", 7}};
    const ElementDescription element = element_of({
        spec("wide", bounded<std::int64_t>(0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())),
        spec("one", bounded<std::uint32_t>(4, 4, 4)),
        spec("mode", twins),
    });
    Group group;
    group.create(element);
    auto page_of = [&](const char* key) {
        auto spins = descendants(group.row_widget(key), GTK_TYPE_SPIN_BUTTON);
        return gtk_adjustment_get_page_increment(gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spins.at(0))));
    };
    // The range is max minus min, 2^64 - 1, which is about 1.8446744073709552e19 as a double; 5 %
    // of it is about 9.223372036854776e17. EXPECT_DOUBLE_EQ allows a few units of the last place.
    EXPECT_DOUBLE_EQ(page_of("wide"), 0.05 * 18446744073709551615.0);
    // Minimum and maximum are both 4, so the range and its 5 % are 0.
    EXPECT_EQ(page_of("one"), 0.0);
    auto* combo = ADW_COMBO_ROW(group.row_widget("mode"));
    // Index 2 is "siete", the later twin, chosen for the default.
    EXPECT_EQ(adw_combo_row_get_selected(combo), 2u);
    group.change(one("mode", Property::enumeration(v4::enums::EnumValue(7))));
    // After an explicit change to 7, index 1, the earlier twin "seven", is selected.
    EXPECT_EQ(adw_combo_row_get_selected(combo), 1u);
    group.change(one("mode", Property::enumeration(v4::enums::EnumValue(99))));  // no such choice: kept
    EXPECT_EQ(adw_combo_row_get_selected(combo), 1u);
}

// The properties of real elements, each set to its minimum and to its maximum (enumerations to each
// choice, flags to all bits), read back unchanged, read-only and deprecated rows included.
TEST(PropertiesGroup, RealElementsReadBackTheirBoundsAndChoices) {
    Group group;
    for (const char* factory : {"x264enc", "videotestsrc", "opusenc"}) {
        SCOPED_TRACE(factory);
        const auto& element = vuq_roraravu_test::reported_element(factory);
        group.create(element);
        // Round 0 holds minimums, true, "x", the first choice and all flag bits. Round 1 holds
        // maximums, false, NULL, the last choice and no bits.
        std::vector<Properties> rounds(2);
        std::size_t supported = 0;
        for (const auto& property : element->property_descriptions) {
            // Properties marked disabled get no values, matching the hand-made table test where
            // such a property has no row.
            if (property.desc != nullptr && property.desc->disabled) continue;
            const std::string key = property.spec.key.as_str();
            std::visit(vc::Overloaded{
                           [&](const Type::Bool&) {
                               rounds[0].insert(key, Property::boolean(true));
                               rounds[1].insert(key, Property::boolean(false));
                           },
                           [&](const Type::String&) {
                               rounds[0].insert(key, Property::string("x"));
                               rounds[1].insert(key, Property::string(std::nullopt));
                           },
                           [&](const Type::Enum& t) {
                               // An enumeration without choices has no value to pick and is left
                               // out of both rounds.
                               if (t.choices.value.empty()) return;
                               rounds[0].insert(key, Property::enumeration(
                                                         v4::enums::EnumValue(t.choices.value.front().value)));
                               rounds[1].insert(key, Property::enumeration(
                                                         v4::enums::EnumValue(t.choices.value.back().value)));
                           },
                           [&](const Type::Flags& t) {
                               std::uint32_t all = 0;
                               // The OR of every choice's bits. For choices 0x1, 0x2 and 0x4 this
                               // gives 0x7.
                               for (const auto& f : t.choices.value) all |= f.value;
                               rounds[0].insert(key, Property::flags(v4::flags::FlagsValue(all)));
                               rounds[1].insert(key, Property::flags(v4::flags::FlagsValue(0)));
                           },
                           [&](const auto& t) {
                               if constexpr (requires { t.minimum; }) {
                                   using T = std::remove_cvref_t<decltype(t.minimum)>;
                                   auto as_property = [](T v) {
                                       if constexpr (std::is_same_v<T, std::int32_t>) return Property::i32(v);
                                       if constexpr (std::is_same_v<T, std::int64_t>) return Property::i64(v);
                                       if constexpr (std::is_same_v<T, std::uint32_t>) return Property::u32(v);
                                       if constexpr (std::is_same_v<T, std::uint64_t>) return Property::u64(v);
                                       if constexpr (std::is_same_v<T, float>) return Property::f32(v);
                                       if constexpr (std::is_same_v<T, double>) return Property::f64(v);
                                       if constexpr (std::is_same_v<T, v4::fraction::FractionI32>)
                                           return Property::fraction_i32(v);
                                   };
                                   rounds[0].insert(key, as_property(t.minimum));
                                   rounds[1].insert(key, as_property(t.maximum));
                               }
                           },
                       },
                       property.spec.type_.value);
            // Each branch inserts into both rounds or neither, so checking round 0 is enough.
            if (rounds[0].contains(key)) ++supported;
        }
        // Guards against a pass where almost nothing was checked, for example if the reported
        // descriptions carried no ranges.
        EXPECT_GT(supported, 5u);
        for (const auto& values : rounds) {
            // Round 1 is applied on top of round 0, so every value moves from one bound to the
            // other.
            group.change(values);
            const Properties read = group.read();
            for (const auto& [spec_key, value] : values) {
                // The keys of Properties are spec keys; the text form is what find takes.
                const std::string& key = spec_key.as_str();
                const auto* got = read.find(key);
                ASSERT_NE(got, nullptr) << key;
                EXPECT_EQ(text_of(*got), text_of(value)) << key;
            }
        }
    }
}

TEST(PropertiesGroup, AValueOfAnotherKindIsLoggedAndLeavesTheRowAsItIs) {
    const ElementDescription element = element_of({
        spec("count", bounded<std::int32_t>(3, 0, 10)),
        spec("name", Type::String{"a"}),
    });
    Group group;
    group.create(element);
    Properties values;
    // count is an I32 row, so a Bool for it is a value of the wrong kind.
    values.insert("count", Property::boolean(true));
    // Sent in the same change, to show one refused value does not stop the others.
    values.insert("name", Property::string("b"));
    group.change(values);
    // The row keeps its default of 3 rather than taking or converting the Bool.
    EXPECT_EQ(text_of(*group.read().find("count")), "I32(3)");
    EXPECT_EQ(text_of(*group.read().find("name")), text_of(Property::string("b")));
    EXPECT_NE(vuq_roraravu_test::FrontEnd::get().read_log().find(
                  "Property 'count' mismatch value type Bool(true)"),
              std::string::npos);
}

// Titles and subtitles as markup with the shown texts escaped, the notes of read-only and deprecated
// properties, and the sensitivity that follows WRITABLE.
TEST(PropertiesGroup, RowHeadersShowNickNameBlurbAndNotes) {
    // from_bits_retain keeps both raw bits as given; the "old" row below expects both notes from
    // this one value.
    const auto readonly_deprecated = ps::ParamFlags::from_bits_retain(0x1 | 0x80000000u);
    const ElementDescription element = element_of({
        spec("a&b", Type::Bool{}, ps::ParamFlags::READWRITE, "less < more", "Nick & co"),
        spec("old", bounded<std::int32_t>(1, 0, 9), readonly_deprecated, "Old one"),
        spec("fixed", Type::String{std::nullopt}, ps::ParamFlags::READABLE),
        spec("list", Type::Array{Type(Type::Bool{})}),
    });
    Group group;
    group.create(element);
    auto title = [&](const char* key) { return plain(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(group.row_widget(key)))); };
    // The subtitle as shown: the markup's text.
    auto subtitle = [&](const char* key) { return plain(adw_action_row_get_subtitle(ADW_ACTION_ROW(group.row_widget(key)))); };
    // Both the nick and the key are escaped in the title, "&" becoming "&amp;", since the title is
    // markup.
    EXPECT_EQ(title("a&b"), "Nick &amp; co aka \"a&amp;b\"");
    EXPECT_EQ(subtitle("a&b"), "less < more");
    EXPECT_EQ(subtitle("old"), "Old one (readonly, deprecated)");
    // "fixed" has no blurb, so the subtitle is the note alone with its leading space.
    EXPECT_EQ(subtitle("fixed"), " (readonly)");
    EXPECT_TRUE(gtk_widget_get_sensitive(group.row_widget("a&b")));
    // "old" lacks WRITABLE, so its row is insensitive.
    EXPECT_FALSE(gtk_widget_get_sensitive(group.row_widget("old")));
    // Greyed out, yet still read back; the unsupported kind never shows and gives nothing.
    EXPECT_EQ(text_of(*group.read().find("old")), "I32(1)");
    // An array row exists but stays hidden.
    EXPECT_FALSE(gtk_widget_get_visible(group.row_widget("list")));
    EXPECT_FALSE(group.read().contains("list"));
}

// The known-element table: a disabled property gets no row and is not read back, even when the
// configuration holds it; a nick and a blurb of the table replace the reported ones.
TEST(PropertiesGroup, TheTableOfKnownElementsHidesAndRetitlesProperties) {
    const auto& ximagesrc = vuq_roraravu_test::reported_element("ximagesrc");
    Group group;
    Properties values;
    // blocksize is held by the configuration, yet the table disables it. startx is an ordinary
    // property sent alongside it.
    values.insert("blocksize", Property::u32(100));
    values.insert("startx", Property::u32(7));
    group.create(ximagesrc, values);
    // No row at all is created for the disabled property, not merely a hidden one.
    for (const auto& row : group.controller.model().rows()) EXPECT_NE(row->key(), "blocksize");
    EXPECT_FALSE(group.read().contains("blocksize"));
    EXPECT_EQ(text_of(*group.read().find("startx")), "U32(7)");
    // The nick comes from the table; the key in quotes is still the reported one.
    EXPECT_EQ(plain(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(group.row_widget("startx")))),
              "Start X aka \"startx\"");
    EXPECT_EQ(plain(adw_action_row_get_subtitle(ADW_ACTION_ROW(group.row_widget("display-name")))),
              "X Display Name (NULL for DISPLAY environment variable)");
}

// Switching NULL off goes back to the description's text, empty for a NULL default, and gives the
// empty text, not NULL.
TEST(PropertiesGroup, TheNullButtonOfATextProperty) {
    const ElementDescription element = element_of({
        spec("device", Type::String{std::nullopt}),
        spec("label", Type::String{"default"}),
    });
    Group group;
    group.create(element);
    // The first entry and first toggle in the row; .at throws if the row has none.
    auto entry_of = [&](const char* key) { return descendants(group.row_widget(key), GTK_TYPE_ENTRY).at(0); };
    auto null_of = [&](const char* key) { return descendants(group.row_widget(key), GTK_TYPE_TOGGLE_BUTTON).at(0); };

    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry_of("device"))), "<NULL>");
    EXPECT_FALSE(gtk_widget_get_sensitive(entry_of("device")));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(null_of("device"))));
    // A toggle button's default "clicked" handler flips its active state, so this acts like the
    // user's click and switches NULL off.
    g_signal_emit_by_name(null_of("device"), "clicked");  // a click
    // A NULL default gives the empty text, and the value becomes an empty string, not NULL.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry_of("device"))), "");
    EXPECT_TRUE(gtk_widget_get_sensitive(entry_of("device")));
    EXPECT_EQ(text_of(*group.read().find("device")), text_of(Property::string("")));

    // Text that differs from the default, so the last check can tell "typed" apart from "default".
    group.change(one("label", Property::string("typed")));
    g_signal_emit_by_name(null_of("label"), "clicked");
    EXPECT_EQ(text_of(*group.read().find("label")), text_of(Property::string(std::nullopt)));
    g_signal_emit_by_name(null_of("label"), "clicked");
    // Switching NULL off again restores the description's default, not the text the row held
    // before NULL was switched on.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry_of("label"))), "default");
}

TEST(PropertiesGroup, CreateReplacesTheRowsAndClearEmptiesTheGroup) {
    Group group;
    const auto& opusenc = vuq_roraravu_test::reported_element("opusenc");
    group.create(opusenc);
    const std::size_t rows = group.controller.model().rows().size();
    // A second create for the same element: the row count below shows the rows are replaced, not
    // added to.
    group.create(opusenc, one("bitrate", Property::i32(96000)));
    EXPECT_EQ(group.created, 2);
    EXPECT_EQ(group.controller.model().rows().size(), rows);
    EXPECT_EQ(text_of(*group.read().find("bitrate")), "I32(96000)");
    group.send(pg::PropertiesPreferencesGroupMsg::Clear{});
    // A change after Clear has no rows to reach, so nothing is read back.
    group.change(one("bitrate", Property::i32(64000)));
    EXPECT_TRUE(group.read().empty());
    EXPECT_TRUE(descendants(group.controller.widget(), ADW_TYPE_ACTION_ROW).empty());
    // Neither Clear nor ChangeProperties emits an output; only the two creates counted.
    EXPECT_EQ(group.created, 2);
}

// A look at the rows in a window: set VUQ_TEST_SCREENSHOTS to a folder to keep the picture.
TEST(PropertiesGroup, ShowsInAWindow) {
    Group group;
    group.create(vuq_roraravu_test::reported_element("videotestsrc"));
    GtkWidget* window = adw_window_new();
    GtkWidget* page = adw_preferences_page_new();
    // The page takes the group widget that the controller owns.
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group.controller.widget()));
    adw_window_set_content(ADW_WINDOW(window), page);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 900);
    gtk_window_present(GTK_WINDOW(window));
    // Laid out once the window has been mapped and its frame drawn.
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_height(group.controller.widget()) > 100; }));
    // Checked again because run_until's own result only says whether the wait ended in time.
    EXPECT_GT(gtk_widget_get_height(group.controller.widget()), 100);
    // The picture is written only when the variable names a folder.
    if (const char* folder = std::getenv("VUQ_TEST_SCREENSHOTS")) {
        EXPECT_TRUE(vuq_ui_test::save_png(window, std::filesystem::path(folder) / "properties_group.png"));
    }
    // Taken out of the page before the window is destroyed, so the group widget stays with its
    // controller instead of going down with the window.
    adw_preferences_page_remove(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group.controller.widget()));
    gtk_window_destroy(GTK_WINDOW(window));
}
