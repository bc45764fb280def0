/*
 * Serializes values to JSON text by appending to out_. Every value method and key call
 * before_value first, which adds the comma and, in pretty layout, the newline and indentation that
 * the preceding output requires. has_entries_ holds one flag per open object or array saying
 * whether it already has an entry, and after_key_ keeps a value on its key's line. Floats go
 * through float_text, which splits fmt's shortest round-trip text into digits and a point position
 * and then lays it out again; strings go through append_quoted.
 */
#include <cmath>
#include <fmt/format.h>

#include "vuq_base/json.hpp"

namespace vuq_base::json {

namespace {

// Splits fmt's shortest text of a finite value in its own width (Dragonbox), e.g. "1.5e-07",
// "123456", "0.001", into its digits and the place of the decimal point.
ShortestDigits split_shortest(std::string_view shortest) {
    ShortestDigits out;
    if (!shortest.empty() && shortest.front() == '-') {
        out.negative = true;
        shortest.remove_prefix(1);
    }
    int exponent_part = 0;
    if (auto e = shortest.find_first_of("eE"); e != std::string_view::npos) {
        exponent_part = std::stoi(std::string(shortest.substr(e + 1)));
        shortest = shortest.substr(0, e);
    }
    // Digits without the point, and where the point stood.
    int point = static_cast<int>(shortest.size());
    for (std::size_t i = 0; i < shortest.size(); ++i) {
        if (shortest[i] == '.') {
            point = static_cast<int>(i);
        } else {
            out.digits += shortest[i];
        }
    }
    // No nonzero digit means the value is zero, which the other functions recognise by empty
    // digits.
    const std::size_t leading = out.digits.find_first_not_of('0');
    if (leading == std::string::npos) {
        out.digits.clear();
        return out;
    }
    out.digits.erase(0, leading);
    // The point shifts by the exponent and moves left once for each stripped leading zero:
    // "1.5e-07" gives digits "15" and point 1-7 = -6, while "0.001" gives digits "1" and point 1-3
    // = -2.
    out.point = point + exponent_part - static_cast<int>(leading);
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

// Lays out the shortest round-trip digits of a finite value: positionally while the decimal
// exponent lies within [min_exponent, limit] (a whole value with ".0"), otherwise with an exponent.
std::string lay_out(const ShortestDigits& value, int limit, int min_exponent) {
    const std::string& digits = value.digits;
    if (digits.empty()) return value.negative ? "-0.0" : "0.0";
    const int E = value.point;
    const int n = static_cast<int>(digits.size());
    // Digits "123456" with point 6 lie in range and the point reaches the end, so the result is
    // "123456.0".
    if (E >= min_exponent && E <= limit) return positional_text(value) + (E >= n ? ".0" : "");
    std::string out = value.negative ? "-" : "";
    out += digits[0];
    if (n > 1) {
        out += '.';
        out += digits.substr(1);
    }
    // The exponent is point minus one because the point follows the first digit: "15" with point
    // -6 gives "1.5e-7".
    out += fmt::format("e{}", E - 1);
    return out;
}

}  // namespace

// A point past the digits pads zeros ("123", 6 → "123000"). A point inside them splits them ("15",
// 1 → "1.5"). A point at or before the start prefixes "0." and -point zeros ("1", -2 → "0.001").
std::string positional_text(const ShortestDigits& value) {
    std::string out = value.negative ? "-" : "";
    const std::string& digits = value.digits;
    if (digits.empty()) return out + "0";
    const int n = static_cast<int>(digits.size());
    if (value.point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(value.point - n), '0');
    } else if (value.point > 0) {
        out += digits.substr(0, static_cast<std::size_t>(value.point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(value.point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-value.point), '0');
        out += digits;
    }
    return out;
}

ShortestDigits shortest_digits(double value) { return split_shortest(fmt::format("{}", value)); }
ShortestDigits shortest_digits(float value) { return split_shortest(fmt::format("{}", value)); }

std::string float_text(double value) {
    // JSON has no NaN or infinity, so those become null. Zero is answered directly so that -0.0
    // keeps its sign.
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    return lay_out(shortest_digits(value), 16, -4);
}

std::string float_text(float value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Formatting the float itself, not a widened double, gives the shortest digits that round-trip
    // at float precision.
    return lay_out(shortest_digits(value), 13, -5);
}

// Bytes from 0x20 up, non-ASCII included, are copied in runs; run marks the first byte not yet
// copied.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        default:
            if (c >= 0x20) continue;
        }
        out.append(text.substr(run, i - run));
        run = i + 1;
        if (escape != nullptr) {
            out += escape;
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

void Writer::newline_and_indent() {
    if (layout_ == Layout::Compact) return;
    out_ += '\n';
    out_.append(has_entries_.size() * 2, ' ');
}

// A value that follows a key needs no separator. Inside a container every entry but the first gets
// a comma, and in pretty layout each entry starts on its own line.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_entries_.empty()) return;
    if (has_entries_.back()) out_ += ',';
    has_entries_.back() = true;
    newline_and_indent();
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    has_entries_.push_back(false);
    return *this;
}

// Popping first puts the closing brace at the enclosing indent, and an empty object stays "{}". A
// matching begin call must still be open, since this reads the stack's back.
Writer& Writer::end_object() {
    bool had_entries = has_entries_.back();
    has_entries_.pop_back();
    if (had_entries) newline_and_indent();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    has_entries_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    bool had_entries = has_entries_.back();
    has_entries_.pop_back();
    if (had_entries) newline_and_indent();
    out_ += ']';
    return *this;
}

// The key counts as the entry for comma purposes; after_key_ stops its value from adding another
// comma.
Writer& Writer::key(std::string_view key) {
    before_value();
    append_quoted(out_, key);
    out_ += layout_ == Layout::Pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::integer(std::int64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
}

Writer& Writer::f64(double value) {
    before_value();
    out_ += float_text(value);
    return *this;
}

Writer& Writer::f32(float value) {
    before_value();
    out_ += float_text(value);
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace vuq_base::json
