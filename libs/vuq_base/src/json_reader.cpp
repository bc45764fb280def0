/*
 * Reads JSON text held by a Reader, whose pos_ moves forward through text_ and whose budget_
 * bounds nesting. Scanning steps such as string_raw, number and literal consume tokens. The typed
 * readers peek past whitespace, check the kind of the next token and call those steps. list_with,
 * map, record, alternative and tuple call a caller's callback once per element or member; the
 * callback must read exactly one value, since the next step expects a separator or closing
 * bracket. Errors start as plain messages and get a line and column from error_here, error_at_next
 * or attach_position, while skip_value discards unwanted values without recursion.
 */
#include "vuq_base/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <fmt/format.h>
#include <locale.h>

#include "text.hpp"
#include "utf8.hpp"

namespace vuq_base::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives the value of one hex digit in either case, or -1 so callers can tell a bad digit apart.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Made on the first call and kept for the life of the process. The C locale always uses '.' as the
// decimal point, so "1.5" parses the same whatever locale the process has set.
locale_t c_locale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// Decimal text to double independent of the process locale.
double parse_double(const std::string& text) { return strtod_l(text.c_str(), nullptr, c_locale()); }

// Decimal text straight to float: rounding to a double first would round twice, and a text just
// beside the midpoint of two floats could end on the wrong one.
float parse_float(const std::string& text) { return strtof_l(text.c_str(), nullptr, c_locale()); }

// Characters shown as \u{X} in the description of a string: controls, invisible format characters
// and combining marks, which would otherwise be unreadable inside a message.
bool shown_escaped(std::uint32_t cp) {
    // Each test is an inclusive range of code points; a code point that matches none is appended
    // by describe_string as plain UTF-8.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp == 0xAD || cp == 0xFEFF || cp == 0x034F) return true;
    if (cp >= 0x300 && cp <= 0x36F) return true;
    if (cp >= 0x1AB0 && cp <= 0x1AFF) return true;
    if (cp >= 0x1DC0 && cp <= 0x1DFF) return true;
    if (cp >= 0x200B && cp <= 0x200F) return true;
    if (cp >= 0x2028 && cp <= 0x202E) return true;
    if (cp >= 0x2060 && cp <= 0x206F) return true;
    if (cp >= 0x20D0 && cp <= 0x20FF) return true;
    if (cp >= 0xFE00 && cp <= 0xFE0F) return true;
    if (cp >= 0xFE20 && cp <= 0xFE2F) return true;
    if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
    if (cp >= 0xE000 && cp <= 0xF8FF) return true;
    return false;
}

}  // namespace

// --- Errors -------------------------------------------------------------------------------------

std::string ReadError::text() const {
    // A zero line means the error has no position yet, so the message is shown alone.
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Counts the newlines before point to get a 1-based line; the column is point minus the start of
// that line, in bytes. For text "ab\ncd" and point 4, the line is 2 and the column is 1.
static ReadError positioned(std::string message, std::string_view text, std::size_t point) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < point; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return ReadError{std::move(message), line, point - line_start};
}

// Used after the offending character has been consumed: pos_ is one past it, so the column is that
// character's 1-based column.
ReadError Reader::error_here(std::string message) const {
    return positioned(std::move(message), text_, std::min(pos_, text_.size()));
}

// Used before the offending character is consumed: adding one gives the 1-based column of the
// character at pos_, the same column error_here gives once it is read. Both clamp to the end of
// the text.
ReadError Reader::error_at_next(std::string message) const {
    return positioned(std::move(message), text_, std::min(pos_ + 1, text_.size()));
}

void Reader::attach_position(ReadError& error) const {
    // An error that already has a position keeps it. Otherwise the current pos_ is used, so errors
    // built by the helpers below, which carry only a message, get the place where reading stopped.
    if (!error.has_position()) error = error_here(std::move(error.message));
}

std::string describe_string(std::string_view decoded) {
    std::string out = "string \"";
    for (char32_t cp : detail::decode_utf8(decoded)) {
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (shown_escaped(cp)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            } else {
                detail::append_utf8(out, cp);
            }
        }
    }
    out += '"';
    return out;
}

std::string describe_float(double value) { return fmt::format("floating point `{}`", float_text(value)); }
std::string describe_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

ReadError invalid_type_error(std::string_view found, std::string_view expecting) {
    return ReadError{fmt::format("invalid type: {}, expected {}", found, expecting)};
}

ReadError invalid_value_error(std::string_view found, std::string_view expecting) {
    return ReadError{fmt::format("invalid value: {}, expected {}", found, expecting)};
}

// Lists the accepted names. One name gives `a`, and two give `a` or `b`. Three or more give one of
// `a`, `b`, `c`, and with no names the list is just "one of ".
ReadError unknown_variant_error(std::string_view name, std::span<const std::string_view> names) {
    std::string list;
    if (names.size() == 1) {
        list = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        list = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        list = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i != 0) list += ", ";
            list += fmt::format("`{}`", names[i]);
        }
    }
    return ReadError{fmt::format("unknown variant `{}`, expected {}", name, list)};
}

ReadError missing_field_error(std::string_view key) { return ReadError{fmt::format("missing field `{}`", key)}; }
ReadError duplicate_field_error(std::string_view key) { return ReadError{fmt::format("duplicate field `{}`", key)}; }

// found is the count of elements present, e.g. "invalid length 1, expected Point with 2 elements".
ReadError invalid_length_error(std::size_t found, std::string_view count_text) {
    return ReadError{fmt::format("invalid length {}, expected {}", found, count_text)};
}

// --- Scanning -----------------------------------------------------------------------------------

void Reader::skip_whitespace() {
    // Only the four JSON whitespace characters are skipped; any other byte, including the start of
    // other Unicode spaces, stops here.
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Checks the rest of a keyword after the caller has consumed its first letter. A mismatch is
// reported at the wrong character, which is already consumed, and running out of text reports EOF.
Read<void> Reader::literal(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return std::unexpected(error_at_next("EOF while parsing a value"));
        char c = text_[pos_++];
        if (c != expected) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// Consumes a null if one comes next and returns true. Any other value is left unread and false is
// returned, so the caller can read it normally.
Read<bool> Reader::null_ahead() {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != 'n') return false;
    ++pos_;
    auto rest = literal("ull");
    if (!rest) return std::unexpected(std::move(rest.error()));
    return true;
}

// Expects pos_ on the opening quote and returns the decoded content, leaving pos_ after the
// closing quote. Bytes of 0x20 and above, other than quote and backslash, are copied unchanged. A
// raw control byte ends the string with an error.
Read<std::string> Reader::string_raw() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
        // Copy the run of plain bytes in one go.
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        out.append(text_.substr(start, pos_ - start));
        if (at_end()) return std::unexpected(error_at_next("EOF while parsing a string"));
        char c = text_[pos_++];
        if (c == '"') return out;
        if (c != '\\') return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        if (at_end()) return std::unexpected(error_at_next("EOF while parsing a string"));
        char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; continue;
        case '\\': out += '\\'; continue;
        case '/': out += '/'; continue;
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'u': break;
        default: return std::unexpected(error_here("invalid escape"));
        }
        // All four digits are consumed before a bad one is reported, so the error points at the
        // last of them. With fewer than four left, pos_ moves to the end and EOF is reported.
        auto hex4 = [&]() -> Read<std::uint32_t> {
            if (text_.size() - pos_ < 4) {
                pos_ = text_.size();
                return std::unexpected(error_at_next("EOF while parsing a string"));
            }
            std::uint32_t value = 0;
            bool ok = true;
            for (int k = 0; k < 4; ++k) {
                int h = hex_value(text_[pos_ + k]);
                if (h < 0) ok = false;
                value = value * 16 + static_cast<std::uint32_t>(std::max(h, 0));
            }
            pos_ += 4;
            if (!ok) return std::unexpected(error_here("invalid escape"));
            return value;
        };
        auto first = hex4();
        if (!first) return std::unexpected(std::move(first.error()));
        std::uint32_t cp = *first;
        // A low surrogate cannot start a pair, so it is refused before any pairing is tried.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
                if (at_end()) return std::unexpected(error_at_next("EOF while parsing a string"));
                if (text_[pos_++] != expected) {
                    return std::unexpected(error_here("unexpected end of hex escape"));
                }
            }
            auto second = hex4();
            if (!second) return std::unexpected(std::move(second.error()));
            if (*second < 0xDC00 || *second > 0xDFFF) {
                return std::unexpected(error_here("lone leading surrogate in hex escape"));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        detail::append_utf8(out, static_cast<char32_t>(cp));
    }
}

// Checks a string by the same rules as string_raw but builds nothing, for values being discarded.
Read<void> Reader::skip_string() {
    ++pos_;
    while (true) {
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (at_end()) return std::unexpected(error_at_next("EOF while parsing a string"));
        char c = text_[pos_++];
        if (c == '"') return {};
        if (c != '\\') return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        if (at_end()) return std::unexpected(error_at_next("EOF while parsing a string"));
        char e = text_[pos_++];
        switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': continue;
        case 'u': break;
        default: return std::unexpected(error_here("invalid escape"));
        }
        // Skipped strings need only well-formed escapes; surrogates need not pair.
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return std::unexpected(error_at_next("EOF while parsing a string"));
        }
        bool ok = true;
        for (int k = 0; k < 4; ++k) ok = ok && hex_value(text_[pos_ + k]) >= 0;
        pos_ += 4;
        if (!ok) return std::unexpected(error_here("invalid escape"));
    }
}

// Follows the JSON number grammar: an optional minus, then a lone 0 or digits not starting with 0,
// then an optional fraction and exponent, each with at least one digit; so "01", "1." and "1e"
// fail. A plain integer becomes Unsigned, or Negative when it fits int64. Everything else,
// including integers too large for 64 bits, is parsed as a double.
Read<Reader::Number> Reader::number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    auto digit_due = [&]() -> Read<void> {
        if (at_end()) return std::unexpected(error_at_next("EOF while parsing a value"));
        if (!is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
        return {};
    };
    if (auto due = digit_due(); !due) return std::unexpected(std::move(due.error()));
    if (peek() == '0') {
        ++pos_;
        if (is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
    } else {
        while (is_digit(peek())) ++pos_;
    }
    const std::size_t integer_end = pos_;
    bool is_float = false;
    if (peek() == '.') {
        ++pos_;
        if (auto due = digit_due(); !due) return std::unexpected(std::move(due.error()));
        while (is_digit(peek())) ++pos_;
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (auto due = digit_due(); !due) return std::unexpected(std::move(due.error()));
        while (is_digit(peek())) ++pos_;
        is_float = true;
    }
    if (!is_float) {
        std::uint64_t magnitude = 0;
        bool overflow = false;
        // The check keeps magnitude * 10 + d within UINT64_MAX. For magnitude 1844674407370955161,
        // d = 5 still fits and gives UINT64_MAX, while d = 6 overflows.
        for (std::size_t i = start + (negative ? 1 : 0); i < integer_end; ++i) {
            auto d = static_cast<std::uint64_t>(text_[i] - '0');
            if (magnitude > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + d;
        }
        if (!overflow) {
            if (!negative) return Number{Number::Kind::Unsigned, magnitude, 0, 0, {}};
            // A negative magnitude up to 2^63 fits int64. Exactly 2^63 is INT64_MIN, which is not
            // the negation of any positive int64. "-0" has magnitude 0, so it falls through to the
            // double path as negative zero.
            if (magnitude >= 1 && magnitude <= (std::uint64_t{1} << 63)) {
                auto value = magnitude == (std::uint64_t{1} << 63)
                                 ? INT64_MIN
                                 : -static_cast<std::int64_t>(magnitude);
                return Number{Number::Kind::Negative, 0, value, 0, {}};
            }
        }
    }
    const std::string_view text = text_.substr(start, pos_ - start);
    // text is a view into text_ holding the exact source digits; it stays valid only while that
    // text lives, and f32 parses it again.
    double value = parse_double(std::string(text));
    // Text too large for a double, such as 1e400, parses to infinity and is refused here.
    if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
    return Number{Number::Kind::Float, 0, 0, value, text};
}

// Same grammar as number without computing a value. A missing digit is always reported as invalid
// number, with no separate EOF message.
Read<void> Reader::skip_number() {
    auto invalid = [&]() { return std::unexpected(error_at_next("invalid number")); };
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
        ++pos_;
        if (is_digit(peek())) return invalid();
    } else if (is_digit(peek())) {
        while (is_digit(peek())) ++pos_;
    } else {
        return invalid();
    }
    if (peek() == '.') {
        ++pos_;
        if (!is_digit(peek())) return invalid();
        while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (!is_digit(peek())) return invalid();
        while (is_digit(peek())) ++pos_;
    }
    return {};
}

// --- Shared steps -------------------------------------------------------------------------------

Read<void> Reader::enter() {
    // Each container entered lowers budget_ by one before its bracket is consumed; reaching zero
    // fails instead of nesting deeper. The readers below call leave once the body is done.
    if (--budget_ == 0) return std::unexpected(error_at_next("recursion limit exceeded"));
    return {};
}

// Decides whether another member follows. It returns false at a closing brace, which is left for
// object_end to consume, and true with pos_ on the key's opening quote. After the first member a
// comma is required, and a comma followed by } is a trailing comma.
Read<bool> Reader::member_step(bool first) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing an object"));
    if (c == '}') return false;
    if (!first) {
        if (c != ',') return std::unexpected(error_at_next("expected `,` or `}`"));
        ++pos_;
        c = peek_after_whitespace();
        if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
        if (c == '}') return std::unexpected(error_at_next("trailing comma"));
    }
    if (c != '"') return std::unexpected(error_at_next("key must be a string"));
    return true;
}

Read<void> Reader::colon() {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing an object"));
    if (c != ':') return std::unexpected(error_at_next("expected `:`"));
    ++pos_;
    return {};
}

// Does the same for list elements, leaving pos_ on the next element's first character; for the
// first element no comma is checked.
Read<bool> Reader::element_step(bool first) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a list"));
    if (c == ']') return false;
    if (first) return true;
    if (c != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
    ++pos_;
    c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c == ']') return std::unexpected(error_at_next("trailing comma"));
    return true;
}

// Any character other than the brace is an error here, but finish_container reports the body's own
// error in preference when there is one.
Read<void> Reader::object_end() {
    int c = peek_after_whitespace();
    if (c == '}') {
        ++pos_;
        return {};
    }
    if (c == ',') return std::unexpected(error_at_next("trailing comma"));
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing an object"));
    return std::unexpected(error_at_next("trailing characters"));
}

Read<void> Reader::array_end() {
    int c = peek_after_whitespace();
    if (c == ']') {
        ++pos_;
        return {};
    }
    // After a comma, a closing bracket means a trailing comma and anything else means more
    // elements than were read. E.g. [1,2,3] read as a two-element tuple gives trailing characters.
    if (c == ',') {
        ++pos_;
        if (peek_after_whitespace() == ']') return std::unexpected(error_at_next("trailing comma"));
        return std::unexpected(error_at_next("trailing characters"));
    }
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a list"));
    return std::unexpected(error_at_next("trailing characters"));
}

// leave runs first whatever the outcome, and the closing bracket is looked at even after a failed
// body. A body error then gets its position wherever that scan left pos_, and it wins over any
// error from the scan.
Read<void> Reader::finish_container(Read<void> body, bool object) {
    leave();
    auto end = object ? object_end() : array_end();
    if (!body) {
        ReadError error = std::move(body.error());
        attach_position(error);
        return std::unexpected(std::move(error));
    }
    return end;
}

Read<void> Reader::skip_member_value() {
    if (auto c = colon(); !c) return c;
    return skip_value();
}

Read<void> Reader::skip_value() {
    // Its own stack of open brackets, so any depth can be skipped without recursion.
    std::vector<char> open;
    while (true) {
        // A value is due here.
        int c = peek_after_whitespace();
        // value_done turns false when a container was opened with content pending; the loop then
        // goes back to read its first value instead of closing anything.
        bool value_done = true;
        switch (c) {
        case -1: return std::unexpected(error_at_next("EOF while parsing a value"));
        case '"':
            if (auto s = skip_string(); !s) return s;
            break;
        case 't':
            ++pos_;
            if (auto l = literal("rue"); !l) return l;
            break;
        case 'f':
            ++pos_;
            if (auto l = literal("alse"); !l) return l;
            break;
        case 'n':
            ++pos_;
            if (auto l = literal("ull"); !l) return l;
            break;
        case '[':
            ++pos_;
            c = peek_after_whitespace();
            // An empty container is a complete value on its own and never goes on the stack.
            if (c == ']') {
                ++pos_;
            } else if (c == -1) {
                return std::unexpected(error_at_next("EOF while parsing a list"));
            } else {
                open.push_back('[');
                value_done = false;
            }
            break;
        case '{':
            ++pos_;
            c = peek_after_whitespace();
            if (c == '}') {
                ++pos_;
            } else if (c == -1) {
                return std::unexpected(error_at_next("EOF while parsing an object"));
            } else if (c != '"') {
                return std::unexpected(error_at_next("key must be a string"));
            } else {
                // For an object, the first key and its colon are consumed before pushing, so what
                // comes next is always a value.
                if (auto s = skip_string(); !s) return s;
                if (auto k = colon(); !k) return k;
                open.push_back('{');
                value_done = false;
            }
            break;
        default:
            if (c == '-' || is_digit(c)) {
                if (auto n = skip_number(); !n) return n;
                break;
            }
            return std::unexpected(error_at_next("expected value"));
        }
        if (!value_done) continue;
        // Close what ends here, until a further element or member is due.
        bool next_due = false;
        // E.g. for [[1],2]: after 1 the inner ] pops, then the outer [ sees a comma and a further
        // value is due. After 2 the outer ] pops, the stack is empty and the whole value has been
        // skipped.
        while (!open.empty() && !next_due) {
            c = peek_after_whitespace();
            if (open.back() == '[') {
                if (c == ',') {
                    ++pos_;
                    next_due = true;
                } else if (c == ']') {
                    ++pos_;
                    open.pop_back();
                } else if (c == -1) {
                    return std::unexpected(error_at_next("EOF while parsing a list"));
                } else {
                    return std::unexpected(error_at_next("expected `,` or `]`"));
                }
            } else {
                if (c == ',') {
                    ++pos_;
                    c = peek_after_whitespace();
                    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
                    if (c != '"') return std::unexpected(error_at_next("key must be a string"));
                    if (auto s = skip_string(); !s) return s;
                    if (auto k = colon(); !k) return k;
                    next_due = true;
                } else if (c == '}') {
                    ++pos_;
                    open.pop_back();
                } else if (c == -1) {
                    return std::unexpected(error_at_next("EOF while parsing an object"));
                } else {
                    return std::unexpected(error_at_next("expected `,` or `}`"));
                }
            }
        }
        if (open.empty()) return {};
    }
}

// Builds the invalid-type error by reading the scalar that is there so the message can show it,
// e.g. invalid type: string "x", expected a boolean. A scalar that is itself malformed yields its
// syntax error instead. Containers are named but not consumed, and the position lands after
// whatever was read.
ReadError Reader::invalid_type(std::string_view expecting) {
    int c = peek_after_whitespace();
    std::string found;
    switch (c) {
    case -1: return error_at_next("EOF while parsing a value");
    case '"': {
        auto s = string_raw();
        if (!s) return std::move(s.error());
        found = describe_string(*s);
        break;
    }
    case 't':
    case 'f':
    case 'n': {
        ++pos_;
        auto l = literal(c == 't' ? "rue" : c == 'f' ? "alse" : "ull");
        if (!l) return std::move(l.error());
        found = c == 't' ? "boolean `true`" : c == 'f' ? "boolean `false`" : "null";
        break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
        if (c == '-' || is_digit(c)) {
            auto n = number();
            if (!n) return std::move(n.error());
            switch (n->kind) {
            case Number::Kind::Unsigned: found = describe_unsigned(n->u); break;
            case Number::Kind::Negative: found = describe_integer(n->i); break;
            case Number::Kind::Float: found = describe_float(n->f); break;
            }
            break;
        }
        return error_at_next("expected value");
    }
    ReadError error = invalid_type_error(found, expecting);
    attach_position(error);
    return error;
}

// --- Value readers ------------------------------------------------------------------------------

Read<std::int64_t> Reader::integer(std::string_view expecting, std::int64_t min, std::uint64_t max) {
    // Reads an integer within min..max. Out-of-range integers are invalid values, while any number
    // with a fraction or exponent, and "-0", is an invalid type, since number gives them the Float
    // kind.
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(expecting));
    auto n = number();
    if (!n) return std::unexpected(std::move(n.error()));
    ReadError error;
    switch (n->kind) {
    case Number::Kind::Unsigned:
        // A value above INT64_MAX but within max is returned cast to int64, and u64 casts it back.
        // So 18446744073709551615 is -1 here and UINT64_MAX again in u64.
        if (n->u <= max) return static_cast<std::int64_t>(n->u);
        error = invalid_value_error(describe_unsigned(n->u), expecting);
        break;
    case Number::Kind::Negative:
        if (n->i >= min) return n->i;
        error = invalid_value_error(describe_integer(n->i), expecting);
        break;
    case Number::Kind::Float:
        error = invalid_type_error(describe_float(n->f), expecting);
        break;
    }
    attach_position(error);
    return std::unexpected(std::move(error));
}

namespace {

// GCC 12's std::expected has no transform(): convert the checked integer by hand.
template <class T>
Read<T> narrowed(Read<std::int64_t> value) {
    // integer has already checked the target's range, so this cast loses no value within it.
    if (!value) return std::unexpected(std::move(value.error()));
    return static_cast<T>(*value);
}

}  // namespace

// Unsigned values beyond the signed range come back through the same 64 bits.
Read<std::uint64_t> Reader::u64() { return narrowed<std::uint64_t>(integer("u64", 0, UINT64_MAX)); }
Read<std::int64_t> Reader::i64() { return integer("i64", INT64_MIN, INT64_MAX); }
Read<std::uint32_t> Reader::u32() { return narrowed<std::uint32_t>(integer("u32", 0, UINT32_MAX)); }
Read<std::int32_t> Reader::i32() { return narrowed<std::int32_t>(integer("i32", INT32_MIN, INT32_MAX)); }

Read<Reader::Number> Reader::float_number(std::string_view expecting) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    // With null_floats_as_nan_ set, null reads as a quiet NaN whose text is empty.
    if (c == 'n' && null_floats_as_nan_) {
        ++pos_;
        if (auto l = literal("ull"); !l) return std::unexpected(std::move(l.error()));
        return Number{Number::Kind::Float, 0, 0, std::numeric_limits<double>::quiet_NaN(), {}};
    }
    if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type(expecting));
    return number();
}

Read<double> Reader::f64() {
    auto n = float_number("f64");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
    // Integers are converted to double directly; beyond 2^53 this rounds to the nearest double.
    case Number::Kind::Unsigned: return static_cast<double>(n->u);
    case Number::Kind::Negative: return static_cast<double>(n->i);
    case Number::Kind::Float: break;
    }
    return n->f;
}

Read<float> Reader::f32() {
    auto n = float_number("f32");
    if (!n) return std::unexpected(std::move(n.error()));
    float narrowed = 0;
    switch (n->kind) {
    case Number::Kind::Unsigned: narrowed = static_cast<float>(n->u); break;
    case Number::Kind::Negative: narrowed = static_cast<float>(n->i); break;
    // Straight from the text to 32 bits, so a midpoint is not rounded twice; a null read as NaN
    // has no text.
    case Number::Kind::Float:
        narrowed = n->text.empty() ? static_cast<float>(n->f) : parse_float(std::string(n->text));
        break;
    }
    // A number beyond the 32-bit range would become infinity, which no file can hold: refuse it
    // here rather than store a value that cannot be saved and read back.
    if (std::isinf(narrowed)) {
        // The message shows the value as parsed into a double, which is finite. E.g. 1e39 fits a
        // double, becomes infinity only as a float, and is described by its double value.
        ReadError error = invalid_value_error(describe_float(n->f), "f32");
        attach_position(error);
        return std::unexpected(std::move(error));
    }
    return narrowed;
}

Read<bool> Reader::boolean() {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    // The first letter is consumed here and literal checks the rest, so "tru" at the end of the
    // text fails with EOF.
    if (c == 't' || c == 'f') {
        ++pos_;
        auto l = literal(c == 't' ? "rue" : "alse");
        if (!l) return std::unexpected(std::move(l.error()));
        return c == 't';
    }
    return std::unexpected(invalid_type("a boolean"));
}

Read<std::string> Reader::string() {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    // peek_after_whitespace leaves pos_ on the quote, which is where string_raw expects to start.
    if (c == '"') return string_raw();
    return std::unexpected(invalid_type("a string"));
}

Read<void> Reader::unit() {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    // Unit is written as null.
    if (c == 'n') {
        ++pos_;
        return literal("ull");
    }
    return std::unexpected(invalid_type("unit"));
}

// --- Structural readers -------------------------------------------------------------------------

Read<void> Reader::list_with(FunctionRef<Read<void>()> element) {
    // Calls element once per item. element must read one whole value, since element_step then
    // looks for a comma or closing bracket.
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != '[') return std::unexpected(invalid_type("a sequence"));
    // enter runs before the bracket is consumed, so an exhausted budget is reported at the bracket
    // itself.
    if (auto e = enter(); !e) return e;
    ++pos_;
    auto body = [&]() -> Read<void> {
        for (bool first = true;; first = false) {
            auto more = element_step(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            if (auto value = element(); !value) return value;
        }
    }();
    return finish_container(std::move(body), false);
}

// Each key is decoded and handed by value to entry after its colon, and entry must read the value.
// Repeated keys are passed on as they come.
Read<void> Reader::map(std::string_view expecting, FunctionRef<Read<void>(std::string)> entry) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != '{') return std::unexpected(invalid_type(expecting));
    if (auto e = enter(); !e) return e;
    ++pos_;
    auto body = [&]() -> Read<void> {
        for (bool first = true;; first = false) {
            auto more = member_step(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            auto name = string_raw();
            if (!name) return std::unexpected(std::move(name.error()));
            if (auto k = colon(); !k) return k;
            if (auto value = entry(std::move(*name)); !value) return value;
        }
    }();
    return finish_container(std::move(body), true);
}

// Reads a struct either as an object keyed by member names or as a list in member order.
Read<void> Reader::record(std::string_view name, std::span<const Member> members,
                          FunctionRef<Read<void>(std::size_t)> member) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != '{' && c != '[') return std::unexpected(invalid_type(name));
    if (auto e = enter(); !e) return e;
    ++pos_;
    if (c == '{') {
        // filled marks the members already read, so duplicates are refused and omitted required
        // members found.
        std::vector<bool> filled(members.size(), false);
        auto body = [&]() -> Read<void> {
            for (bool first = true;; first = false) {
                auto more = member_step(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                auto key = string_raw();
                if (!key) return std::unexpected(std::move(key.error()));
                auto found = std::find_if(members.begin(), members.end(),
                                          [&](const Member& m) { return m.key == *key; });
                // Keys not among members are skipped together with their value, so extra fields
                // are allowed. A duplicate is caught only for known keys, and before its colon.
                if (found == members.end()) {
                    if (auto skipped = skip_member_value(); !skipped) return skipped;
                    continue;
                }
                auto index = static_cast<std::size_t>(found - members.begin());
                if (filled[index]) return std::unexpected(duplicate_field_error(*key));
                if (auto k = colon(); !k) return k;
                if (auto value = member(index); !value) return value;
                // Set only after member succeeds; on failure the body ends anyway.
                filled[index] = true;
            }
            // Runs once the closing brace is seen. The missing-field error has no position yet, so
            // finish_container places it at that brace.
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (!filled[i] && members[i].presence == Presence::Required) {
                    return std::unexpected(missing_field_error(members[i].key));
                }
            }
            return {};
        }();
        return finish_container(std::move(body), true);
    }
    // In list form, members are read in order, and when the list ends early only Defaulted members
    // may be left out. E.g. with a Required and b Defaulted, [1] is accepted but [] fails with
    // invalid length 0. Elements beyond the members are refused by array_end as trailing
    // characters.
    auto body = [&]() -> Read<void> {
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto more = element_step(i == 0);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) {
                if (auto value = member(i); !value) return value;
            } else if (members[i].presence != Presence::Defaulted) {
                return std::unexpected(invalid_length_error(
                    i, fmt::format("{} with {} elements", name, members.size())));
            }
        }
        return {};
    }();
    return finish_container(std::move(body), false);
}

// Matches the decoded name exactly, case included, and returns its index; an unknown name gets an
// error listing every accepted name.
Read<std::size_t> Reader::variant_name(std::span<const std::string_view> names) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != '"') return std::unexpected(invalid_type("variant identifier"));
    auto name = string_raw();
    if (!name) return std::unexpected(std::move(name.error()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name) return i;
    }
    ReadError error = unknown_variant_error(*name, names);
    attach_position(error);
    return std::unexpected(std::move(error));
}

Read<std::size_t> Reader::variant_name(std::span<const Alternative> alternatives) {
    std::vector<std::string_view> names;
    names.reserve(alternatives.size());
    for (const auto& a : alternatives) names.push_back(a.name);
    return variant_name(names);
}

// Reads an enum value in one of two forms: a bare string naming a variant without data, or an
// object whose one key is the variant name and whose value is the payload. payload is called in
// both forms with the variant's index.
Read<void> Reader::alternative(std::span<const Alternative> alternatives,
                               FunctionRef<Read<void>(std::size_t)> payload) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c == '"') {
        auto index = variant_name(alternatives);
        if (!index) return std::unexpected(std::move(index.error()));
        switch (alternatives[*index].payload) {
        case Payload::None: return payload(*index);
        // A bare string names a variant without data, so a variant that needs data is refused in
        // that form.
        case Payload::One: return read_failure("invalid type: unit variant, expected newtype variant");
        case Payload::Several: return read_failure("invalid type: unit variant, expected tuple variant");
        }
    }
    if (c != '{') return std::unexpected(error_at_next("expected value"));
    if (auto e = enter(); !e) return e;
    ++pos_;
    auto body = [&]() -> Read<void> {
        auto index = variant_name(alternatives);
        if (!index) return std::unexpected(std::move(index.error()));
        if (auto k = colon(); !k) return k;
        // In object form, a variant without payload must have null as its value, which is read
        // before payload is called.
        if (alternatives[*index].payload == Payload::None) {
            if (auto u = unit(); !u) return u;
        }
        return payload(*index);
    }();
    // The closing brace is handled here rather than by finish_container, so leave runs here. A
    // second key after the first is refused as expected value.
    leave();
    if (!body) return body;
    c = peek_after_whitespace();
    if (c == '}') {
        ++pos_;
        return {};
    }
    if (c == -1) return std::unexpected(error_here("EOF while parsing an object"));
    return std::unexpected(error_here("expected value"));
}

// Requires exactly count elements. Fewer fail with invalid length from the body, and more fail at
// array_end as trailing characters.
Read<void> Reader::tuple(std::string_view expecting, std::size_t count,
                         FunctionRef<Read<void>(std::size_t)> element) {
    int c = peek_after_whitespace();
    if (c == -1) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (c != '[') return std::unexpected(invalid_type(expecting));
    if (auto e = enter(); !e) return e;
    ++pos_;
    auto body = [&]() -> Read<void> {
        for (std::size_t i = 0; i < count; ++i) {
            auto more = element_step(i == 0);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                return std::unexpected(
                    invalid_length_error(i, fmt::format("{} with {} elements", expecting, count)));
            }
            if (auto value = element(i); !value) return value;
        }
        return {};
    }();
    return finish_container(std::move(body), false);
}

// Walks the bytes one UTF-8 step at a time and stops at the first invalid sequence; an empty input
// counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        auto step = detail::utf8_step(bytes, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

}  // namespace vuq_base::json
