#pragma once
// The three capability fields that the summary of a stream and the simple rows of the capability
// editor know by name.
//
//   switch (SimpleCapsField::from_name(field)) { case SimpleCapsField::Framerate: ... }

#include <optional>
#include <string_view>

namespace vuq_roraravu::ui::simple_caps {

class SimpleCapsField {
public:
    enum Value { Framerate, Rate, Channels, Other };

    constexpr SimpleCapsField(Value value) : value_(value) {}  // NOLINT: implicit, like the enumerators
    constexpr operator Value() const { return value_; }

    // "framerate", "rate" and "channels", compared exactly (case and punctuation count); Other
    // for every other name.
    static SimpleCapsField from_name(std::string_view name);

    // The attribute of the "capabilities-dialog" message that labels the field; none for Other.
    std::optional<std::string_view> title_attribute() const;

private:
    Value value_;
};

}  // namespace vuq_roraravu::ui::simple_caps
