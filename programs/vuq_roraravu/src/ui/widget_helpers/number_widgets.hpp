#pragma once
// The spin buttons of the property and capability editors: numbers of every width shown through
// GTK's floating-point adjustments, and fractions as a numerator and a denominator.
//
//   GtkSpinButton* spin = number_widgets::spin_button(value, minimum, maximum, page);
//   std::int32_t read = number_widgets::saturate<std::int32_t>(gtk_spin_button_get_value(spin));

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>

#include "roraravu_common/configuration/version4/property.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkSpinButton GtkSpinButton;

namespace vuq_roraravu::ui::number_widgets {

namespace v4 = roraravu_common::configuration::version4;

// A spin button's value as an integer: truncated toward zero, clamped to T's range, NaN as 0.
template <std::integral T>
T saturate(double value) {
    if (std::isnan(value)) return 0;
    // The bounds as doubles: the lower one is exact, the upper one (2^63, 2^64 ...) one above T's
    // largest value for 64 bits, so `>=` catches it.
    constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double upper = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= lower) return std::numeric_limits<T>::min();
    if (value >= upper) return std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(value));
}

// 5 % of the distance between two bounds, the distance taken exactly before it becomes a double
// (the whole 64-bit span does not overflow); 0 when they are equal.
template <class T>
double five_percent_of_span(T a, T b) {
    const T larger = a < b ? b : a;
    const T smaller = a < b ? a : b;
    if constexpr (std::integral<T>) {
        const auto span = static_cast<std::uint64_t>(larger) - static_cast<std::uint64_t>(smaller);
        return 0.05 * static_cast<double>(span);
    } else {
        // Each bound scaled first: the largest doubles' distance is beyond the doubles.
        return 0.05 * static_cast<double>(larger) - 0.05 * static_cast<double>(smaller);
    }
}

// The decimal places that show the value as its shortest exact text (0.5 needs 1, 30 needs 0),
// at most the 20 GTK allows. Shown with fewer, a focus-out would round the value.
unsigned decimals_for(double value);
unsigned decimals_for(float value);

// A new spin button (floating) on an adjustment of `value`, bounds `lower` and `upper`, step 1,
// page increment `page` and page size 0; GTK's defaults otherwise (no decimal places). Aligned to
// the end and centred vertically.
GtkSpinButton* spin_button(double value, double lower, double upper, double page);

// A 64-bit integer shown in a spin button, whose double cannot hold every such number: the value
// last put in is given back unchanged while the spin button still shows it, so an untouched row
// does not change a configured number.
template <std::integral T>
class ExactInteger {
public:
    T read(double shown) const {
        if (has_exact_ && shown == static_cast<double>(exact_)) return exact_;
        return saturate<T>(shown);
    }
    void remember(T value) {
        exact_ = value;
        has_exact_ = true;
    }

private:
    T exact_{};
    bool has_exact_ = false;
};

// A fraction editor: the numerator spin button, the label and the denominator spin button, the
// suffixes of a row in that order. A part whose range spans at most 1 has no spin button shown;
// the label then carries its number ("30 /" or "/ 1").
struct FractionWidgets {
    GtkSpinButton* numerator;
    GtkWidget* label;
    GtkSpinButton* denominator;
    bool numerator_shown;
    bool denominator_shown;
};

// Spin buttons with the bounds of `minimum` and `maximum` (the smaller of each pair as the lower
// bound), holding `value`; the label shows the fixed parts of `label_value`.
FractionWidgets fraction_widgets(v4::fraction::FractionI32 minimum, v4::fraction::FractionI32 maximum,
                                 v4::fraction::FractionI32 value, v4::fraction::FractionI32 label_value);
v4::fraction::FractionI32 fraction_value(const FractionWidgets& widgets);
void set_fraction(const FractionWidgets& widgets, v4::fraction::FractionI32 value);

}  // namespace vuq_roraravu::ui::number_widgets
