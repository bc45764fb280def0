/*
 * Builds one libadwaita row per element property and moves values between the rows and Property
 * values. build_prop_widget picks a row kind from the property spec's type. Each kind starts from
 * the spec's default; set_value overwrites what it shows with a Property of the matching kind, and
 * value reads the shown value back as a Property. PropertiesPreferencesGroup keeps the built rows
 * in rows_, in description order, and adds each row widget to its group: CreateModel replaces them
 * all, ChangeProperties updates rows by key and Clear removes them.
 */
#include "ui/properties_preferences_group/model.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <concepts>
#include <string>
#include <type_traits>

#include "localization/localization.hpp"
#include "ui/choice_list/choice_list.hpp"
#include "ui/widget_helpers/number_widgets.hpp"
#include "ui/widget_helpers/owned_widget.hpp"
#include "vuq_base/logging.hpp"

namespace vuq_roraravu::ui::properties_preferences_group::model {

namespace {

using configuration::element_description::PropertyDescription;
using v4::property::Property;
using vuq_base::DebugNode;
using widget_helpers::OwnedWidget;
namespace ps = v4::property_spec;
namespace numbers = number_widgets;

// Section of the localization texts that every label in this file comes from.
constexpr const char* kTexts = "edit-properties-page";
// Shown in a string entry whose value is NULL, while the entry is made insensitive.
constexpr const char* kNullText = "<NULL>";

std::string markup_escaped(std::string_view text) {
    // The explicit length means the view need not end in a NUL; the GLib result is freed once
    // copied into the std::string.
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

// Title and subtitle of a row, as markup.
struct Header {
    std::string title;
    std::string subtitle;
    // Whether the spec has the WRITABLE flag; the row is made sensitive only when it does.
    bool writable;
};

Header header_of(const PropertyDescription& property) {
    const auto& spec = property.spec;
    const auto* desc = property.desc;
    // Each of name, nick and blurb comes from the description when it has that field and otherwise
    // from the spec; a blurb missing on both sides gives an empty text.
    const std::string name(desc != nullptr && desc->name ? *desc->name : std::string_view(spec.key.as_str()));
    const std::string nick(desc != nullptr && desc->nick ? *desc->nick : std::string_view(spec.nick));
    const std::string blurb(desc != nullptr && desc->blurb ? *desc->blurb
                                                           : std::string_view(spec.blurb ? *spec.blurb : ""));
    const auto& texts = localization::language_loader();
    Header header;
    header.title = texts.get_attr(kTexts, "fmt-property-title",
                                  {{"name", markup_escaped(name)}, {"nick", markup_escaped(nick)}});
    header.writable = spec.flags.intersects(ps::ParamFlags::WRITABLE);
    // Notes are joined with ", ": a read-only deprecated property gets both texts, a writable
    // current one none, and then the subtitle is the escaped blurb alone.
    std::string notes;
    if (!header.writable) notes = texts.get_attr(kTexts, "flag-read-only");
    if (spec.flags.intersects(ps::ParamFlags::DEPRECATED)) {
        if (!notes.empty()) notes += ", ";
        notes += texts.get_attr(kTexts, "flag-deprecated");
    }
    header.subtitle = markup_escaped(blurb);
    if (!notes.empty()) header.subtitle += " " + texts.get_attr(kTexts, "fmt-flags", {{"flags", notes}});
    return header;
}

// What every row kind shares: its key, its row widget with the title, subtitle and sensitivity of
// the description, and the warning for a value of another kind.
class Row : public PropWidget {
public:
    std::string key() const override { return key_; }
    GtkWidget* widget() const override { return row_.get(); }
    DebugNode debug() const override {
        return DebugNode::record(kind_, {{"key", DebugNode::quoted(key_)},
                                         {"row", DebugNode::atom(G_OBJECT_TYPE_NAME(row_.get()))}});
    }

protected:
    // `activatable`: the row passes a click on it to its value widget.
    Row(const char* kind, const PropertyDescription& property, GtkWidget* row, bool activatable)
        : kind_(kind), key_(property.spec.key.as_str()), row_(row) {
        const Header header = header_of(property);
        // Title and subtitle are markup built by header_of, with the property texts escaped, so
        // markup must be on for them to show as meant.
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), TRUE);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), header.title.c_str());
        // Expander rows have their own subtitle; every other kind built here is an action row or a
        // combo row, which libadwaita derives from the action row.
        if (ADW_IS_EXPANDER_ROW(row)) {
            adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(row), header.subtitle.c_str());
        } else {
            adw_action_row_set_subtitle(ADW_ACTION_ROW(row), header.subtitle.c_str());
        }
        // Read-only properties are greyed out, yet their values are still read back.
        gtk_widget_set_sensitive(row, header.writable);
        if (activatable) gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    }

    // The shown value is left as it was; only a warning with the value's debug text is logged.
    void mismatch(const Property& value) const {
        VUQ_WARN(kLogTarget, "Property '{}' mismatch value type {}", key_, debug_node(value).text());
    }
    // Valid only for the kinds built on an action row; PropWidgetFlags, built on an expander row,
    // never calls these helpers.
    AdwActionRow* action_row() const { return ADW_ACTION_ROW(row_.get()); }
    void add_suffix(GtkWidget* widget) const { adw_action_row_add_suffix(action_row(), widget); }
    void set_activatable_widget(GtkWidget* widget) const { adw_action_row_set_activatable_widget(action_row(), widget); }

private:
    const char* kind_;
    std::string key_;
    OwnedWidget row_;
};

class PropWidgetBool final : public Row {
public:
    PropWidgetBool(const PropertyDescription& property, bool v)
        : Row("PropWidgetBool", property, adw_action_row_new(), true) {
        value_widget_ = GTK_SWITCH(gtk_switch_new());
        // State and active are both set so the switch's position and its state agree from the
        // start; value reads the state.
        gtk_switch_set_state(value_widget_, v);
        gtk_switch_set_active(value_widget_, v);
        gtk_widget_set_valign(GTK_WIDGET(value_widget_), GTK_ALIGN_CENTER);
        add_suffix(GTK_WIDGET(value_widget_));
        set_activatable_widget(GTK_WIDGET(value_widget_));
    }
    void set_value(const Property& value) override {
        if (auto v = v4::property::try_into<bool>(value)) {
            gtk_switch_set_state(value_widget_, *v);
            gtk_switch_set_active(value_widget_, *v);
        } else {
            mismatch(value);
        }
    }
    std::optional<Property> value() const override {
        return Property::boolean(gtk_switch_get_state(value_widget_) != FALSE);
    }

private:
    GtkSwitch* value_widget_;
};

class PropWidgetString final : public Row {
public:
    PropWidgetString(const PropertyDescription& property, std::optional<std::string> v)
        : Row("PropWidgetString", property, adw_action_row_new(), true) {
        value_widget_ = gtk_entry_new();
        gtk_widget_set_halign(value_widget_, GTK_ALIGN_END);
        gtk_widget_set_valign(value_widget_, GTK_ALIGN_CENTER);
        add_suffix(value_widget_);
        // A toggle beside the entry marks the value as NULL; while it is active the entry shows
        // kNullText and value gives a NULL string.
        btn_is_null_ = gtk_toggle_button_new();
        gtk_button_set_icon_name(GTK_BUTTON(btn_is_null_), "circle-regular");
        gtk_widget_set_valign(btn_is_null_, GTK_ALIGN_CENTER);
        gtk_widget_set_has_tooltip(btn_is_null_, TRUE);
        gtk_widget_set_tooltip_text(btn_is_null_,
                                    localization::language_loader().get_attr(kTexts, "btn-special-tooltip").c_str());
        add_suffix(btn_is_null_);
        show(v);
        // Switching NULL off goes back to the description's text, not to a text typed before.
        auto* clicked = new Clicked{value_widget_, action_row(), std::move(v)};
        g_signal_connect_data(
            btn_is_null_, "clicked", G_CALLBACK(on_clicked), clicked,
            [](gpointer data, GClosure*) { delete static_cast<Clicked*>(data); }, GConnectFlags{});
    }
    void set_value(const Property& value) override {
        if (auto v = v4::property::try_into<std::optional<std::string>>(value)) {
            show(*v);
        } else {
            mismatch(value);
        }
    }
    std::optional<Property> value() const override {
        // The toggle is checked first, so the kNullText shown in the entry is never returned as a
        // text.
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(btn_is_null_))) return Property::string(std::nullopt);
        return Property::string(std::string(gtk_editable_get_text(GTK_EDITABLE(value_widget_))));
    }

private:
    struct Clicked {
        GtkWidget* entry;
        AdwActionRow* row;
        std::optional<std::string> v;
    };

    static void show_null(GtkWidget* entry, AdwActionRow* row, GtkWidget* button) {
        gtk_editable_set_text(GTK_EDITABLE(entry), kNullText);
        gtk_widget_set_sensitive(entry, FALSE);
        // While NULL, a click on the row goes to the toggle, since the entry is insensitive.
        adw_action_row_set_activatable_widget(row, button);
    }
    static void show_text(GtkWidget* entry, AdwActionRow* row, const std::string& text) {
        gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
        gtk_widget_set_sensitive(entry, TRUE);
        adw_action_row_set_activatable_widget(row, entry);
    }
    // Keeps the toggle, the entry's text and sensitivity and the row's click target in step for
    // one value.
    void show(const std::optional<std::string>& v) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(btn_is_null_), !v.has_value());
        if (v) {
            show_text(value_widget_, action_row(), *v);
        } else {
            show_null(value_widget_, action_row(), btn_is_null_);
        }
    }
    static void on_clicked(GtkToggleButton* button, gpointer data) {
        const auto* clicked = static_cast<const Clicked*>(data);
        if (gtk_toggle_button_get_active(button)) {
            show_null(clicked->entry, clicked->row, GTK_WIDGET(button));
        } else {
            show_text(clicked->entry, clicked->row, clicked->v.value_or(""));
            // Gives the entry the focus so the text can be typed at once.
            gtk_widget_mnemonic_activate(clicked->entry, FALSE);
        }
    }

    GtkWidget* value_widget_;
    GtkWidget* btn_is_null_;
};

class PropWidgetEnum final : public Row {
public:
    PropWidgetEnum(const PropertyDescription& property, const ps::Type::Enum& type)
        : Row("PropWidgetEnum", property, adw_combo_row_new(), true) {
        const auto& choices = type.choices.value;
        GListStore* model = choice_list::enum_choices(choices);
        adw_combo_row_set_model(combo(), G_LIST_MODEL(model));
        // The combo row keeps its own reference to the model, so the one from enum_choices is
        // released.
        g_object_unref(model);
        choice_list::set_enum_factories(combo());
        guint selected = 0;
        // Picks the last choice equal to the default; with no match the first choice, index 0,
        // stays selected.
        for (guint i = 0; i < choices.size(); ++i) {
            if (choices[i].value == type.default_value.value) selected = i;
        }
        // An empty list has no index to select, so the row is left without a selection.
        if (!choices.empty()) adw_combo_row_set_selected(combo(), selected);
    }
    void set_value(const Property& value) override {
        auto v = v4::property::try_into<v4::enums::EnumValue>(value);
        if (!v) return mismatch(value);
        GListModel* model = adw_combo_row_get_model(combo());
        for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
            // g_list_model_get_item returns a new reference, released before the loop goes on or
            // returns.
            gpointer item = g_list_model_get_item(model, i);
            const auto* element = choice_list::enum_choice(item);
            const bool found = element != nullptr && element->value == v->value;
            g_object_unref(item);
            // The first choice with the value is selected; a value that is not among the choices
            // leaves the selection as it was.
            if (found) return adw_combo_row_set_selected(combo(), i);
        }
    }
    std::optional<Property> value() const override {
        // No choices, nothing selected: the element has no value to give.
        const auto* element = choice_list::enum_choice(adw_combo_row_get_selected_item(combo()));
        if (element == nullptr) return std::nullopt;
        return Property::enumeration(v4::enums::EnumValue(element->value));
    }

private:
    AdwComboRow* combo() const { return ADW_COMBO_ROW(widget()); }
};

class PropWidgetFlags final : public Row {
public:
    PropWidgetFlags(const PropertyDescription& property, const ps::Type::Flags& type)
        : Row("PropWidgetFlags", property, adw_expander_row_new(), false), flags_(type.choices.value) {
        widget_helpers::build_flags_rows(flags_, type.default_value.bits(), ADW_EXPANDER_ROW(widget()), value_widgets_);
    }
    void set_value(const Property& value) override {
        auto v = v4::property::try_into<v4::flags::FlagsValue>(value);
        if (!v) return mismatch(value);
        for (std::size_t i = 0; i < flags_.size(); ++i) {
            // A check is on when its flag shares any bit with the value: a flag of 0x6 is on for
            // bits 0x2.
            gtk_check_button_set_active(value_widgets_[i], (flags_[i].value & v->bits()) != 0);
        }
    }
    std::optional<Property> value() const override {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < flags_.size(); ++i) {
            // The result is the OR of the checked flags: with the checks of 0x1 and 0x4 on, the
            // bits are 0x5.
            if (gtk_check_button_get_active(value_widgets_[i])) bits |= flags_[i].value;
        }
        return Property::flags(v4::flags::FlagsValue(bits));
    }

private:
    std::vector<ps::FlagElement> flags_;
    std::vector<GtkCheckButton*> value_widgets_;
};

// Picks the Property constructor for each of the six number types at compile time;
// PropWidgetNumber is instantiated only with these.
template <class T>
Property property_of(T value) {
    if constexpr (std::is_same_v<T, std::int32_t>) return Property::i32(value);
    if constexpr (std::is_same_v<T, std::int64_t>) return Property::i64(value);
    if constexpr (std::is_same_v<T, std::uint32_t>) return Property::u32(value);
    if constexpr (std::is_same_v<T, std::uint64_t>) return Property::u64(value);
    if constexpr (std::is_same_v<T, float>) return Property::f32(value);
    if constexpr (std::is_same_v<T, double>) return Property::f64(value);
}

// The debug kind name of each number type, in the same form as the class names used for the other
// kinds.
template <class T>
constexpr const char* number_kind() {
    if constexpr (std::is_same_v<T, std::int32_t>) return "PropWidgetI32";
    if constexpr (std::is_same_v<T, std::int64_t>) return "PropWidgetI64";
    if constexpr (std::is_same_v<T, std::uint32_t>) return "PropWidgetU32";
    if constexpr (std::is_same_v<T, std::uint64_t>) return "PropWidgetU64";
    if constexpr (std::is_same_v<T, float>) return "PropWidgetF32";
    if constexpr (std::is_same_v<T, double>) return "PropWidgetF64";
}

struct NoExact {};
template <class T>
struct ExactFor {
    using type = NoExact;
};
// Eight-byte integers get the exact holder; every other type gets the empty NoExact, so exact_
// holds nothing for them.
template <std::integral T>
    requires(sizeof(T) == 8)
struct ExactFor<T> {
    using type = numbers::ExactInteger<T>;
};
// 64-bit integers keep the value last put in, which a double may not hold exactly.
template <class T>
using ExactOf = typename ExactFor<T>::type;

// The integer kinds, and F32 and F64 with as many decimal places as their value needs.
template <class T>
class PropWidgetNumber final : public Row {
public:
    PropWidgetNumber(const PropertyDescription& property, const ps::Type::Bounded<T>& type)
        : Row(number_kind<T>(), property, adw_action_row_new(), true) {
        // The spin button works in double, so the default and bounds are converted, with a further
        // value taken as five percent of the span from minimum to maximum.
        value_widget_ = numbers::spin_button(static_cast<double>(type.default_value), static_cast<double>(type.minimum),
                                             static_cast<double>(type.maximum),
                                             numbers::five_percent_of_span(type.minimum, type.maximum));
        // Records the default just as set_value records a value, so the shown decimals or the
        // exact copy match from the start.
        remember(type.default_value);
        if constexpr (std::floating_point<T>) {
            // A value typed with more places than shown must not be rounded at the next focus-out.
            g_signal_connect(value_widget_, "value-changed", G_CALLBACK(+[](GtkSpinButton* spin, gpointer) {
                                 gtk_spin_button_set_digits(
                                     spin, numbers::decimals_for(static_cast<T>(gtk_spin_button_get_value(spin))));
                             }),
                             nullptr);
        }
        add_suffix(GTK_WIDGET(value_widget_));
        set_activatable_widget(GTK_WIDGET(value_widget_));
    }
    void set_value(const Property& value) override {
        auto v = v4::property::try_into<T>(value);
        if (!v) return mismatch(value);
        // Remembered before the spin button takes the value, so the digits are set before it shows
        // and a 64-bit value has its exact copy ready for value.
        remember(*v);
        gtk_spin_button_set_value(value_widget_, static_cast<double>(*v));
    }
    std::optional<Property> value() const override {
        // Every kind starts from the double shown; how it goes back to T depends on the kind.
        const double shown = gtk_spin_button_get_value(value_widget_);
        if constexpr (std::floating_point<T>) {
            return property_of(static_cast<T>(shown));
        } else if constexpr (sizeof(T) == 8) {
            return property_of(exact_.read(shown));
        } else {
            // 32-bit integers are turned back from the double with saturate.
            return property_of(numbers::saturate<T>(shown));
        }
    }

private:
    void remember(T v) {
        if constexpr (std::floating_point<T>) {
            gtk_spin_button_set_digits(value_widget_, numbers::decimals_for(v));
        } else if constexpr (sizeof(T) == 8) {
            exact_.remember(v);
        }
    }

    GtkSpinButton* value_widget_;
    ExactOf<T> exact_;
};

class PropWidgetFractionI32 final : public Row {
public:
    PropWidgetFractionI32(const PropertyDescription& property, const ps::Type::FractionI32& type)
        : Row("PropWidgetFractionI32", property, adw_action_row_new(), true),
          widgets_(numbers::fraction_widgets(type.minimum, type.maximum, type.default_value, type.default_value)) {
        add_suffix(GTK_WIDGET(widgets_.numerator));
        add_suffix(widgets_.label);
        add_suffix(GTK_WIDGET(widgets_.denominator));
        // A click on the row goes to the numerator when it is shown and otherwise to the
        // denominator.
        set_activatable_widget(GTK_WIDGET(widgets_.numerator_shown ? widgets_.numerator : widgets_.denominator));
    }
    void set_value(const Property& value) override {
        auto v = v4::property::try_into<v4::fraction::FractionI32>(value);
        if (!v) return mismatch(value);
        numbers::set_fraction(widgets_, *v);
    }
    std::optional<Property> value() const override {
        return Property::fraction_i32(numbers::fraction_value(widgets_));
    }

private:
    numbers::FractionWidgets widgets_;
};

// Arrays, objects, caps and unknown types: a row that is never shown and gives no value.
class PropWidgetUnknown final : public Row {
public:
    explicit PropWidgetUnknown(const PropertyDescription& property)
        : Row("PropWidgetUnknown", property, adw_action_row_new(), false) {
        // Hidden and insensitive, so nothing on it can be edited; the label only explains the row
        // if it is ever shown.
        gtk_widget_set_visible(widget(), FALSE);
        gtk_widget_set_sensitive(widget(), FALSE);
        GtkWidget* label =
            gtk_label_new(localization::language_loader().get_attr(kTexts, "label-not-supported").c_str());
        gtk_widget_add_css_class(label, "dim-label");
        gtk_widget_add_css_class(label, "caption");
        add_suffix(label);
    }
    // Values for such a property are ignored, and value gives none back.
    void set_value(const Property&) override {}
    std::optional<Property> value() const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<PropWidget> build_prop_widget(const PropertyDescription& property) {
    using Type = ps::Type;
    // One row kind per spec type; the generic lambda last takes every other type, so each property
    // gets a row.
    return std::visit(
        vuq_ui_components::Overloaded{
            [&](const Type::Bool& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetBool>(property, t.default_value);
            },
            [&](const Type::String& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetString>(property, t.default_value);
            },
            [&](const Type::Enum& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetEnum>(property, t);
            },
            [&](const Type::Flags& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetFlags>(property, t);
            },
            [&](const Type::I32& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetNumber<std::int32_t>>(property, t);
            },
            [&](const Type::I64& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetNumber<std::int64_t>>(property, t);
            },
            [&](const Type::U32& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetNumber<std::uint32_t>>(property, t);
            },
            [&](const Type::U64& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetNumber<std::uint64_t>>(property, t);
            },
            [&](const Type::F32& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetNumber<float>>(property, t);
            },
            [&](const Type::F64& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetNumber<double>>(property, t);
            },
            [&](const Type::FractionI32& t) -> std::unique_ptr<PropWidget> {
                return std::make_unique<PropWidgetFractionI32>(property, t);
            },
            [&](const auto&) -> std::unique_ptr<PropWidget> { return std::make_unique<PropWidgetUnknown>(property); },
        },
        property.spec.type_.value);
}

AdwPreferencesGroup* PropertiesPreferencesGroup::init_root() {
    return ADW_PREFERENCES_GROUP(adw_preferences_group_new());
}

PropertiesPreferencesGroup::PropertiesPreferencesGroup(
    GtkWidget* header_suffix, AdwPreferencesGroup* root,
    const vuq_ui_components::ComponentSender<PropertiesPreferencesGroup>&)
    : group_(root) {
    // The header suffix is optional; without one the group is left as created.
    if (header_suffix != nullptr) adw_preferences_group_set_header_suffix(root, header_suffix);
}

void PropertiesPreferencesGroup::update(PropertiesPreferencesGroupMsg msg,
                                        const vuq_ui_components::ComponentSender<PropertiesPreferencesGroup>& sender) {
    std::move(msg).visit(vuq_ui_components::Overloaded{
        [&](PropertiesPreferencesGroupMsg::CreateModel create) {
            // Rows of an earlier description are removed first, so a second CreateModel replaces
            // them instead of adding to them.
            clear();
            for (const auto& property : create.description->property_descriptions) {
                // Disabled properties get no row, so they are neither shown nor read back.
                if (property.desc != nullptr && property.desc->disabled) continue;
                auto row = build_prop_widget(property);
                // A property absent from the given values keeps the default its row was built
                // with.
                if (const auto* value = create.properties.find(property.spec.key.as_str())) row->set_value(*value);
                adw_preferences_group_add(group_, row->widget());
                rows_.push_back(std::move(row));
            }
            // Sent once all rows are in the group.
            sender.output(PropertiesPreferencesGroupOutput::Created{});
        },
        [&](PropertiesPreferencesGroupMsg::ChangeProperties change) { show_values(change.properties); },
        [&](PropertiesPreferencesGroupMsg::Clear) { clear(); },
    });
}

void PropertiesPreferencesGroup::clear() {
    // Each widget is taken out of the group before the row objects are destroyed.
    for (const auto& row : rows_) adw_preferences_group_remove(group_, row->widget());
    rows_.clear();
}

void PropertiesPreferencesGroup::show_values(const v4::property::Properties& values) {
    for (const auto& row : rows_) {
        // Keys without a row are ignored, and rows without a value keep what they show.
        if (const auto* value = values.find(row->key())) row->set_value(*value);
    }
}

}  // namespace vuq_roraravu::ui::properties_preferences_group::model
