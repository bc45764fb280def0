/*
 * Builds spin buttons on GTK's floating-point adjustments, and pairs of them for fractions.
 * decimals_for counts the digits after the point in the text float_text gives for a value, capped
 * at GTK's 20. fraction_widgets gives each part a spin button whose page step is 5% of that part's
 * range, hides parts whose range spans at most 1 and writes their fixed numbers into the label.
 * fraction_value reads both buttons back with saturation, and set_fraction writes both.
 */
#include "ui/widget_helpers/number_widgets.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace vuq_roraravu::ui::number_widgets {

namespace {

constexpr unsigned kMaxDigits = 20;  // GTK's limit for a spin button

// Counts the characters after the first '.', e.g. "0.125": point at index 1, size 5, so 5 - 1 - 1
// = 3; text with no point gives 0.
unsigned decimals_in(const std::string& text) {
    const auto point = text.find('.');
    if (point == std::string::npos) return 0;
    return std::min<unsigned>(static_cast<unsigned>(text.size() - point - 1), kMaxDigits);
}

// The distance of two 32-bit numbers, without overflow.
std::int64_t span_of(std::int32_t a, std::int32_t b) {
    // E.g. INT32_MIN and INT32_MAX give 4294967295, which fits in 64 bits.
    return std::max<std::int64_t>(a, b) - std::min<std::int64_t>(a, b);
}

GtkSpinButton* fraction_part(std::int32_t a, std::int32_t b, std::int32_t value) {
    const std::int64_t span = span_of(a, b);
    // A part with equal bounds gets page 0; otherwise e.g. bounds 1 and 61 give a page of 0.05 *
    // 60 = 3.
    const double page = span > 0 ? 0.05 * static_cast<double>(span) : 0.0;
    // The bounds are sorted, so a minimum above its maximum still gives a valid adjustment.
    return spin_button(value, std::min(a, b), std::max(a, b), page);
}

}  // namespace

unsigned decimals_for(double value) {
    // NaN and infinities have no decimal places, so their text is never looked at.
    if (!std::isfinite(value)) return 0;
    return decimals_in(v4::property::float_text(value));
}

unsigned decimals_for(float value) {
    if (!std::isfinite(value)) return 0;
    return decimals_in(v4::property::float_text(value));
}

GtkSpinButton* spin_button(double value, double lower, double upper, double page) {
    // The page size stays 0, because GTK clamps an adjustment's value to upper minus the page size
    // and any other page size would make the top of the range unreachable.
    GtkAdjustment* adjustment = gtk_adjustment_new(value, lower, upper, 1.0, page, 0.0);
    GtkWidget* spin = gtk_spin_button_new(adjustment, 0.0, 0);
    gtk_widget_set_halign(spin, GTK_ALIGN_END);
    gtk_widget_set_valign(spin, GTK_ALIGN_CENTER);
    return GTK_SPIN_BUTTON(spin);
}

FractionWidgets fraction_widgets(v4::fraction::FractionI32 minimum, v4::fraction::FractionI32 maximum,
                                 v4::fraction::FractionI32 value, v4::fraction::FractionI32 label_value) {
    // E.g. numerator bounds 30 and 30 (span 0), or 1 and 2 (span 1), give no numerator button.
    const bool numerator_shown = span_of(minimum.numer(), maximum.numer()) > 1;
    const bool denominator_shown = span_of(minimum.denom(), maximum.denom()) > 1;
    std::string text;
    // The label reads "30 /" when only the denominator is editable, "/ 1" when only the numerator
    // is, "/" when both are and "30 / 1" when neither is.
    if (!numerator_shown) text += std::to_string(label_value.numer()) + " ";
    text += "/";
    if (!denominator_shown) text += " " + std::to_string(label_value.denom());

    // Both spin buttons are built even when hidden, so fraction_value always reads two parts; a
    // hidden one still holds its part of value.
    FractionWidgets widgets{
        fraction_part(minimum.numer(), maximum.numer(), value.numer()),
        gtk_label_new(text.c_str()),
        fraction_part(minimum.denom(), maximum.denom(), value.denom()),
        numerator_shown,
        denominator_shown,
    };
    gtk_widget_set_visible(GTK_WIDGET(widgets.numerator), numerator_shown);
    gtk_widget_set_visible(GTK_WIDGET(widgets.denominator), denominator_shown);
    return widgets;
}

v4::fraction::FractionI32 fraction_value(const FractionWidgets& widgets) {
    // Each part is truncated toward zero and clamped into the int32 range by saturate.
    return {saturate<std::int32_t>(gtk_spin_button_get_value(widgets.numerator)),
            saturate<std::int32_t>(gtk_spin_button_get_value(widgets.denominator))};
}

void set_fraction(const FractionWidgets& widgets, v4::fraction::FractionI32 value) {
    gtk_spin_button_set_value(widgets.numerator, value.numer());
    gtk_spin_button_set_value(widgets.denominator, value.denom());
}

}  // namespace vuq_roraravu::ui::number_widgets
