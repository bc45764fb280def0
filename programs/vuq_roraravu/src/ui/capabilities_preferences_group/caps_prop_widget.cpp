/*
 * Builds one editor row per caps field description. Each row combines a check button, which
 * decides whether the field goes into the filter, with a widget suited to the field's kind: a
 * fixed value as a label, a range as spin buttons, a list as a combo row, or a bare row for kinds
 * that cannot be set. FieldRow holds the shared parts; field_value reads the check button first
 * and only then asks the subclass for its own value. Stored values are pushed in with the change
 * handlers blocked, so only edits made by hand switch a field on.
 */
#include "ui/capabilities_preferences_group/caps_prop_widget.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "localization/localization.hpp"
#include "roraravu_common/configuration/version4/debug_text.hpp"
#include "roraravu_common/configuration/version4/description_debug_text.hpp"
#include "ui/choice_list/choice_list.hpp"
#include "ui/widget_helpers/number_widgets.hpp"
#include "ui/widget_helpers/owned_widget.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_ui_components/message.hpp"

namespace vuq_roraravu::ui::capabilities_preferences_group::model {

namespace {

using v4::capability_spec::PropertySpec;
using v4::capability_spec::PropertyType;
using v4::property::Property;
using vuq_base::DebugNode;
using widget_helpers::OwnedWidget;
namespace numbers = number_widgets;

// The localization section that holds this file's tooltips and subtitles.
constexpr const char* kTexts = "capabilities-dialog";

// The field name in the form the logs give property keys: Key("format").
std::string key_text(const PropertySpec& spec) { return "Key(" + DebugNode::quoted(spec.key).text() + ")"; }

// Only logs; the row keeps showing whatever it showed before.
void warn_mismatch(const PropertySpec& spec) {
    VUQ_WARN(kLogTarget, "Ignore mismatched value type of property {}", key_text(spec));
}

// What the rows share: the copy of the field description, the row titled with the field name and
// the check button in front of it.
class FieldRow : public CapsPropWidget {
public:
    // kind_ names the concrete row type, so log output tells the rows apart.
    DebugNode debug() const override { return DebugNode::record(kind_, {{"spec", debug_node(spec_)}}); }
    const PropertySpec& field_spec() const override { return spec_; }
    void set_filter_visible(bool visible) override { gtk_widget_set_visible(GTK_WIDGET(chk_btn_), visible); }
    void set_filter_active(bool active) override { gtk_check_button_set_active(chk_btn_, active); }
    // A row whose check button is off contributes nothing to the filter, whatever its widget
    // shows.
    std::optional<Property> field_value() const override {
        if (!gtk_check_button_get_active(chk_btn_)) return std::nullopt;
        return own_value();
    }
    GtkWidget* row_widget() const override { return row_.get(); }

protected:
    // A list row's check button is no activatable widget: a click on the row opens the list.
    FieldRow(const char* kind, const PropertySpec& spec, GtkWidget* row, bool click_toggles)
        : kind_(kind), spec_(spec), row_(row) {
        // Field names are shown as they are, never read as markup.
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), spec.key.c_str());
        // Rows are activatable so a click reaches either the check button or, for a combo row, the
        // list.
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
        chk_btn_ = GTK_CHECK_BUTTON(gtk_check_button_new());
        gtk_widget_set_tooltip_text(
            GTK_WIDGET(chk_btn_),
            localization::language_loader().get_attr(kTexts, "enable-disable-filter-tooltip").c_str());
        adw_action_row_add_prefix(action_row(), GTK_WIDGET(chk_btn_));
        // With click_toggles, clicking anywhere on the row flips the check button.
        if (click_toggles) adw_action_row_set_activatable_widget(action_row(), GTK_WIDGET(chk_btn_));
    }

    virtual std::optional<Property> own_value() const = 0;
    AdwActionRow* action_row() const { return ADW_ACTION_ROW(row_.get()); }
    GtkCheckButton* chk_btn() const { return chk_btn_; }

    // Changing the number by hand switches the filter on; a stored value pushed in does not.
    gulong enable_on_change(GtkSpinButton* spin) const {
        // The unary plus turns the capture-less lambda into a plain function pointer for
        // G_CALLBACK. The swapped connection passes the check button as the first argument. The
        // handler id is returned so set_value can block it.
        return g_signal_connect_swapped(spin, "value-changed", G_CALLBACK(+[](GtkCheckButton* button) {
                                            gtk_check_button_set_active(button, TRUE);
                                        }),
                                        chk_btn_);
    }

private:
    // Points at a string literal, either from fixed_kind or from a subclass constructor.
    const char* kind_;
    PropertySpec spec_;
    // The row widget the group adds to and removes from its preferences group through
    // row_widget().
    OwnedWidget row_;
    GtkCheckButton* chk_btn_;
};

// The log name of a fixed row follows the kind of its value: a fixed Bool gives "PropWidgetBool",
// and any kind not listed gives "PropWidgetFixed".
const char* fixed_kind(v4::property::Kind kind) {
    using K = v4::property::Kind;
    switch (kind) {
    case K::Bool: return "PropWidgetBool";
    case K::String: return "PropWidgetString";
    case K::I32: return "PropWidgetI32";
    case K::I64: return "PropWidgetI64";
    case K::U32: return "PropWidgetU32";
    case K::U64: return "PropWidgetU64";
    case K::F32: return "PropWidgetF32";
    case K::F64: return "PropWidgetF64";
    case K::FractionI32: return "PropWidgetFractionI32";
    default: return "PropWidgetFixed";
    }
}

// A field the template fixes to one value: the value as a label, given back when switched on.
class PropWidgetFixed final : public FieldRow {
public:
    PropWidgetFixed(const PropertySpec& spec, Property fixed_value)
        : FieldRow(fixed_kind(fixed_value.kind()), spec, adw_action_row_new(), true),
          fixed_value_(std::move(fixed_value)) {
        // A value with no text form is shown as "<NULL>".
        const std::string text = v4::property::get_val_as_string(fixed_value_).value_or("<NULL>");
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
        adw_action_row_add_suffix(action_row(), label);
    }
    // The label never changes. A value of another kind is warned about, and a differing value of
    // the same kind is only debug-logged.
    void set_value(const Property& value) override {
        if (value.kind() != fixed_value_.kind()) {
            warn_mismatch(field_spec());
        } else if (!(value == fixed_value_)) {
            VUQ_DEBUG(kLogTarget, "property {} fixed value {} does not correspond expected value {}",
                      key_text(field_spec()), debug_node(fixed_value_).text(), debug_node(value).text());
        }
    }

protected:
    // The template's value is given back regardless of what set_value received.
    std::optional<Property> own_value() const override { return fixed_value_; }

private:
    Property fixed_value_;
};

// Instantiated only with std::int32_t and std::int64_t; the 4-byte case selects the I32 log name
// and the i32 property.
template <class T>
class PropWidgetRange final : public FieldRow {
public:
    PropWidgetRange(const PropertySpec& spec, const v4::range::Range<T>& range)
        : FieldRow(sizeof(T) == 4 ? "PropWidgetRangeI32" : "PropWidgetRangeI64", spec, adw_action_row_new(), true) {
        // A negative step would make no sense as a page: taken as none.
        const double page = range.step > 0 ? static_cast<double>(range.step) : 0.0;
        // The spin button starts at the minimum and is bounded by min and max.
        value_widget_ = numbers::spin_button(static_cast<double>(range.min), static_cast<double>(range.min),
                                             static_cast<double>(range.max), page);
        // exact_ is given every integer shown, and read turns the spin button's double back into T
        // through it.
        exact_.remember(range.min);
        adw_action_row_add_suffix(action_row(), GTK_WIDGET(value_widget_));
        value_changed_handle_ = enable_on_change(value_widget_);
    }
    void set_value(const Property& value) override {
        auto v = v4::property::try_into<T>(value);
        if (!v) return warn_mismatch(field_spec());
        exact_.remember(*v);
        // Blocking the handler keeps a stored value from switching the filter on.
        g_signal_handler_block(value_widget_, value_changed_handle_);
        gtk_spin_button_set_value(value_widget_, static_cast<double>(*v));
        g_signal_handler_unblock(value_widget_, value_changed_handle_);
    }

protected:
    std::optional<Property> own_value() const override {
        // Reads the spin button's current double and converts it to T through exact_.
        const T value = exact_.read(gtk_spin_button_get_value(value_widget_));
        if constexpr (sizeof(T) == 4) {
            return Property::i32(value);
        } else {
            return Property::i64(value);
        }
    }

private:
    GtkSpinButton* value_widget_;
    gulong value_changed_handle_;
    numbers::ExactInteger<T> exact_;
};

class PropWidgetRangeFractionI32 final : public FieldRow {
public:
    PropWidgetRangeFractionI32(const PropertySpec& spec, const PropertyType::RangeFractionI32& range)
        : FieldRow("PropWidgetRangeFractionI32", spec, adw_action_row_new(), true),
          widgets_(numbers::fraction_widgets(range.min, range.max, range.min, range.max)) {
        adw_action_row_add_suffix(action_row(), GTK_WIDGET(widgets_.numerator));
        adw_action_row_add_suffix(action_row(), widgets_.label);
        adw_action_row_add_suffix(action_row(), GTK_WIDGET(widgets_.denominator));
        // Either spin button changed by hand switches the filter on.
        numerator_changed_handle_ = enable_on_change(widgets_.numerator);
        denominator_changed_handle_ = enable_on_change(widgets_.denominator);
    }
    void set_value(const Property& value) override {
        auto v = v4::property::try_into<v4::fraction::FractionI32>(value);
        if (!v) return warn_mismatch(field_spec());
        // Both handlers stay blocked until set_fraction has written both numbers.
        g_signal_handler_block(widgets_.numerator, numerator_changed_handle_);
        g_signal_handler_block(widgets_.denominator, denominator_changed_handle_);
        numbers::set_fraction(widgets_, *v);
        g_signal_handler_unblock(widgets_.numerator, numerator_changed_handle_);
        g_signal_handler_unblock(widgets_.denominator, denominator_changed_handle_);
    }

protected:
    std::optional<Property> own_value() const override {
        // The fraction is assembled from the two spin buttons as they are now.
        return Property::fraction_i32(numbers::fraction_value(widgets_));
    }

private:
    numbers::FractionWidgets widgets_;
    gulong numerator_changed_handle_;
    gulong denominator_changed_handle_;
};

class PropWidgetList final : public FieldRow {
public:
    PropWidgetList(const PropertySpec& spec, const PropertyType::List& list)
        : FieldRow("PropWidgetList", spec, adw_combo_row_new(), false) {
        // List elements whose property() gives none are left out of the choices.
        std::vector<Property> values;
        for (const auto& element : list.values) {
            if (auto value = element.property()) values.push_back(std::move(*value));
        }
        GListStore* model = choice_list::value_choices(values);
        adw_combo_row_set_model(combo(), G_LIST_MODEL(model));
        // The combo row now holds the model, so this function drops the reference it got from
        // value_choices.
        g_object_unref(model);
        choice_list::set_value_factories(combo());
        // After the model: its first selection must not switch the filter on.
        widget_helpers::connect_field_selection(combo(), chk_btn());
    }
    void set_value(const Property& value) override {
        GListModel* model = adw_combo_row_get_model(combo());
        // A linear search that selects the first choice equal to the value; if nothing matches,
        // the selection is left unchanged.
        for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
            // g_list_model_get_item returns a new reference, so it is released before the possible
            // early return.
            gpointer item = g_list_model_get_item(model, i);
            const auto* entry = choice_list::value_choice(item);
            const bool equal = entry != nullptr && *entry == value;
            g_object_unref(item);
            if (equal) return adw_combo_row_set_selected(combo(), i);
        }
    }

protected:
    std::optional<Property> own_value() const override {
        // An empty list has nothing selected: the field gives no value.
        const auto* entry = choice_list::value_choice(adw_combo_row_get_selected_item(combo()));
        if (entry == nullptr) return std::nullopt;
        return *entry;
    }

private:
    // The row created in the constructor is an AdwComboRow, so the cast holds.
    AdwComboRow* combo() const { return ADW_COMBO_ROW(row_widget()); }
};

// Arrays and unknown kinds: shown, never set.
class PropWidgetUnknown final : public CapsPropWidget {
public:
    // This row has no check button, so the filter setters do nothing and field_value is always
    // none. The field never enters the filter.
    explicit PropWidgetUnknown(const PropertySpec& spec) : spec_(spec), row_(adw_action_row_new()) {
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row_.get()), FALSE);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row_.get()), spec.key.c_str());
        adw_action_row_set_subtitle(
            ADW_ACTION_ROW(row_.get()),
            localization::language_loader().get_attr(kTexts, "unknown-property-type").c_str());
    }
    DebugNode debug() const override { return DebugNode::record("PropWidgetUnknown", {{"spec", debug_node(spec_)}}); }
    const PropertySpec& field_spec() const override { return spec_; }
    void set_filter_visible(bool) override {}
    void set_filter_active(bool) override {}
    void set_value(const Property&) override {}
    std::optional<Property> field_value() const override { return std::nullopt; }
    GtkWidget* row_widget() const override { return row_.get(); }

private:
    PropertySpec spec_;
    OwnedWidget row_;
};

}  // namespace

// Dispatches on the field's type variant. Integer ranges unwrap the range held inside
// range.value.value. Every other alternative becomes a fixed row if the type yields a single
// property, and otherwise an unknown row.
std::unique_ptr<CapsPropWidget> build_caps_field_widget(const PropertySpec& spec) {
    return std::visit(
        vuq_ui_components::Overloaded{
            [&](const PropertyType::RangeI32& range) -> std::unique_ptr<CapsPropWidget> {
                return std::make_unique<PropWidgetRange<std::int32_t>>(spec, range.value.value);
            },
            [&](const PropertyType::RangeI64& range) -> std::unique_ptr<CapsPropWidget> {
                return std::make_unique<PropWidgetRange<std::int64_t>>(spec, range.value.value);
            },
            [&](const PropertyType::RangeFractionI32& range) -> std::unique_ptr<CapsPropWidget> {
                return std::make_unique<PropWidgetRangeFractionI32>(spec, range);
            },
            [&](const PropertyType::List& list) -> std::unique_ptr<CapsPropWidget> {
                return std::make_unique<PropWidgetList>(spec, list);
            },
            [&](const auto&) -> std::unique_ptr<CapsPropWidget> {
                if (auto fixed = spec.type_.property()) return std::make_unique<PropWidgetFixed>(spec, std::move(*fixed));
                return std::make_unique<PropWidgetUnknown>(spec);
            },
        },
        spec.type_.value);
}

}  // namespace vuq_roraravu::ui::capabilities_preferences_group::model
