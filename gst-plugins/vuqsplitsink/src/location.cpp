/*
 * Turns a file time and a location pattern into a file name. add_date_time_keys breaks the
 * nanosecond time into local broken-down time once, and fills the map from C-locale strftime_l
 * output plus keys built by hand for fractions, UTC offsets and epoch seconds. expand walks the
 * pattern left to right: doubled braces become literal braces, and each placeholder is split into
 * a key and a spec. parse_spec validates the spec, the key is looked up in the map, and shape
 * truncates and pads the value, counting UTF-8 code points. check_pattern is expand run against an
 * empty map. directory_part and numbered_path work on the path as a plain string and never touch
 * the file system.
 */
#include "vuqsplitsink/location.hpp"

#include <fmt/format.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <optional>

namespace vuqsplitsink::location {

namespace {

constexpr std::uint64_t nanos_per_second = 1'000'000'000;

// Keys passed to strftime as they are; the rest are built below because strftime has no
// equivalent (fractions, offsets with colons, "v", "Z" as an offset, "s" from the exact value).
constexpr std::string_view strftime_keys[] = {
    "Y",  "-Y", "_Y", "0Y", "C",  "-C", "_C", "0C", "y",  "-y", "_y", "0y", "m",  "-m", "_m",
    "0m", "b",  "B",  "h",  "d",  "-d", "_d", "0d", "e",  "-e", "_e", "0e", "a",  "A",  "w",
    "-w", "_w", "0w", "u",  "-u", "_u", "0u", "U",  "-U", "_U", "0U", "W",  "-W", "_W", "0W",
    "G",  "-G", "_G", "0G", "g",  "-g", "_g", "0g", "V",  "-V", "_V", "0V", "j",  "-j", "_j",
    "0j", "D",  "x",  "F",
};
// Time-of-day keys handed to strftime_l unchanged, the same way as the date keys above.
constexpr std::string_view strftime_time_keys[] = {
    "H",  "-H", "_H", "0H", "k",  "-k", "_k", "0k", "I",  "-I", "_I", "0I",
    "l",  "-l", "_l", "0l", "P",  "p",  "M",  "-M", "_M", "0M", "S",  "-S",
    "_S", "0S",
};

locale_t c_locale() {
    // Created once on the first call and shared by every later format_tm call. The C locale keeps
    // month and day names the same whatever the process locale is.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string format_tm(const std::tm& tm, std::string_view key) {
    // The key becomes the whole conversion, flag included; for example "-d" turns into "%-d".
    const std::string format = fmt::format("%{}", key);
    char buffer[128];
    // strftime_l returns 0 when the result does not fit in the 128-byte buffer, so such a key gets
    // an empty value.
    const std::size_t n = strftime_l(buffer, sizeof buffer, format.c_str(), &tm, c_locale());
    return std::string(buffer, n);
}

// The fraction is truncated, never rounded. For nanos 123456789, 3 digits give "123", 6 give
// "123456", and any other digit count gives all nine.
std::string fraction(std::uint32_t nanos, int digits) {
    switch (digits) {
    case 3:
        return fmt::format("{:03}", nanos / 1'000'000);
    case 6:
        return fmt::format("{:06}", nanos / 1'000);
    default:
        return fmt::format("{:09}", nanos);
    }
}

// A point and as few of 3, 6 or 9 digits as represent the fraction exactly; nothing for a
// whole second.
std::string shortest_fraction(std::uint32_t nanos) {
    if (nanos == 0) {
        return {};
    }
    // 500000000 divides by 1000000, giving ".500". 1500000 does not divide by 1000000 but does by
    // 1000, giving ".001500". 123 gives ".000000123".
    const int digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    return "." + fraction(nanos, digits);
}

struct Offset {
    char sign;
    long hours;
    long minutes;
    long seconds;
};

// The parts come from the absolute value and the sign is kept apart. For example, -19800 gives
// '-', 5, 30, 0.
Offset split_offset(long gmtoff) {
    const long a = gmtoff < 0 ? -gmtoff : gmtoff;
    return {gmtoff < 0 ? '-' : '+', a / 3600, (a / 60) % 60, a % 60};
}

} // namespace

void add_date_time_keys(PlaceholderMap& map, std::uint64_t file_time_ns) {
    // The time splits into whole seconds and leftover nanoseconds. For example,
    // 1700000000123000000 gives 1700000000 seconds and 123000000 nanoseconds.
    const auto seconds = static_cast<std::time_t>(file_time_ns / nanos_per_second);
    const auto nanos = static_cast<std::uint32_t>(file_time_ns % nanos_per_second);
    std::tm tm{};
    // localtime_r also fills tm_gmtoff, the local offset from UTC in seconds, which every offset
    // key below is built from.
    localtime_r(&seconds, &tm);
    const Offset off = split_offset(tm.tm_gmtoff);
    // Hours and minutes of the offset with a colon, for example "+05:30".
    const std::string colon_offset = fmt::format("{}{:02}:{:02}", off.sign, off.hours, off.minutes);

    for (std::string_view key : strftime_keys) {
        map.insert_or_assign(std::string(key), format_tm(tm, key));
    }
    // Built from three separate strftime_l calls joined with hyphens. %e pads a one-digit day with
    // a space.
    map.insert_or_assign("v", format_tm(tm, "e") + "-" + format_tm(tm, "b") + "-" +
                                  format_tm(tm, "Y"));
    for (std::string_view key : strftime_time_keys) {
        map.insert_or_assign(std::string(key), format_tm(tm, key));
    }
    map.insert_or_assign("f", fraction(nanos, 9));
    // The flag variants of "f": "-f" has no padding and "_f" pads with spaces to nine places. For
    // nanos 1500 that gives "1500", "     1500", and "000001500" for "f" and "0f".
    map.insert_or_assign("-f", fmt::format("{}", nanos));
    map.insert_or_assign("_f", fmt::format("{:9}", nanos));
    map.insert_or_assign("0f", fraction(nanos, 9));
    // Empty on a whole second, unlike ".3f", ".6f" and ".9f", which always have a point and
    // digits.
    map.insert_or_assign(".f", shortest_fraction(nanos));
    for (int digits : {3, 6, 9}) {
        map.insert_or_assign(fmt::format(".{}f", digits), "." + fraction(nanos, digits));
    }
    for (int digits : {3, 6, 9}) {
        map.insert_or_assign(fmt::format("{}f", digits), fraction(nanos, digits));
    }
    for (std::string_view key : {"R", "T", "X", "r"}) {
        map.insert_or_assign(std::string(key), format_tm(tm, key));
    }
    // "Z" adds seconds only when the offset has them, whereas "::z" always shows them, for example
    // "+05:30:00".
    map.insert_or_assign("Z", off.seconds == 0 ? colon_offset
                                               : fmt::format("{}:{:02}", colon_offset, off.seconds));
    map.insert_or_assign("z", fmt::format("{}{:02}{:02}", off.sign, off.hours, off.minutes));
    map.insert_or_assign(":z", colon_offset);
    map.insert_or_assign("::z", fmt::format("{}:{:02}", colon_offset, off.seconds));
    // Sign and hours only, for example "+05".
    map.insert_or_assign(":::z", fmt::format("{}{:02}", off.sign, off.hours));
    map.insert_or_assign("c", format_tm(tm, "c"));
    // Date, "T", time, shortest fraction and colon offset run together. A whole second therefore
    // has no fractional part.
    map.insert_or_assign("+", format_tm(tm, "F") + "T" + format_tm(tm, "T") +
                                  shortest_fraction(nanos) + colon_offset);
    // Taken from the exact time rather than from tm. All four flag variants get the same unpadded
    // number.
    const std::string epoch_seconds = fmt::format("{}", file_time_ns / nanos_per_second);
    for (std::string_view key : {"s", "-s", "_s", "0s"}) {
        map.insert_or_assign(std::string(key), epoch_seconds);
    }
}

namespace {

// Largest width or precision a pattern may ask for: no path component can be longer, and a
// larger number would only make the service allocate without bound.
constexpr std::size_t max_width = 4096;

// The defaults leave a value as it is: width 0 adds no padding and no precision truncates nothing.
struct Spec {
    std::string fill = " ";
    char align = '<';
    std::size_t width = 0;
    std::optional<std::size_t> precision;
};

// Counts every byte that is not a continuation byte (10xxxxxx), which gives code points. "é" is
// two bytes and counts as one.
std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

// Byte length of the code point that starts text.
std::size_t utf8_char_size(std::string_view text) {
    // Stops at the end of the text, so a truncated sequence at the end yields only the bytes that
    // are there.
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

std::string utf8_prefix(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    // Asking for more characters than the text has returns the whole text.
    for (std::size_t i = 0; i < chars && pos < text.size(); ++i) {
        pos += utf8_char_size(text.substr(pos));
    }
    return std::string(text.substr(0, pos));
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_align(char c) {
    return c == '<' || c == '>' || c == '^';
}

vuq_base::Result<std::size_t> parse_number(std::string_view spec, std::size_t& pos,
                                           std::string_view what) {
    // The limit is checked after every digit, so the value never grows past 4096 far enough to
    // overflow. "4097" fails on its last digit, and leading zeros are accepted.
    std::size_t value = 0;
    while (pos < spec.size() && spec[pos] >= '0' && spec[pos] <= '9') {
        value = value * 10 + static_cast<std::size_t>(spec[pos] - '0');
        if (value > max_width) {
            return vuq_base::fail(fmt::format("The {} is too large", what));
        }
        ++pos;
    }
    return value;
}

vuq_base::Result<Spec> parse_spec(std::string_view spec) {
    Spec result;
    std::size_t pos = 0;
    bool aligned = false;
    if (!spec.empty()) {
        // A fill must be followed by an alignment sign. The fill may be any single code point:
        // "*>10" gives fill "*", align '>' and width 10. If the second character is no alignment,
        // the first may be one, as in ">10".
        const std::size_t first = utf8_char_size(spec);
        if (first < spec.size() && (is_align(spec[first]) || spec[first] == '=')) {
            if (spec[first] == '=') {
                return vuq_base::fail("The alignment '=' is not supported");
            }
            result.fill = std::string(spec.substr(0, first));
            result.align = spec[first];
            pos = first + 1;
            aligned = true;
        } else if (is_align(spec[0])) {
            result.align = spec[0];
            pos = 1;
            aligned = true;
        } else if (spec[0] == '=') {
            return vuq_base::fail("The alignment '=' is not supported");
        }
    }
    if (pos < spec.size() && (spec[pos] == '+' || spec[pos] == '-')) {
        return vuq_base::fail("A sign is not supported");
    }
    if (pos < spec.size() && spec[pos] == '#') {
        return vuq_base::fail("The alternate form '#' is not supported");
    }
    // A leading '0' without an alignment is zero padding and is refused. After an alignment it is
    // read as part of the width, so "<05" means width 5.
    if (pos < spec.size() && spec[pos] == '0' && !aligned) {
        return vuq_base::fail("Zero padding is not supported");
    }
    auto width = parse_number(spec, pos, "width");
    if (!width) {
        return std::unexpected(width.error());
    }
    result.width = *width;
    if (pos < spec.size() && spec[pos] == ',') {
        return vuq_base::fail("Thousands separators are not supported");
    }
    if (pos < spec.size() && spec[pos] == '.') {
        ++pos;
        // A '.' with no digits after it, as in "10.", is refused rather than read as precision 0.
        if (pos == spec.size() || spec[pos] < '0' || spec[pos] > '9') {
            return vuq_base::fail("A '.' must be followed by a precision");
        }
        auto precision = parse_number(spec, pos, "precision");
        if (!precision) {
            return std::unexpected(precision.error());
        }
        result.precision = *precision;
    }
    // The only type allowed is an optional 's'. Another letter or '?' is reported as an
    // unsupported type, and anything else left over as unexpected text.
    if (pos < spec.size() && spec[pos] == 's') {
        ++pos;
    } else if (pos < spec.size() && (is_ascii_letter(spec[pos]) || spec[pos] == '?')) {
        return vuq_base::fail(fmt::format("Unsupported type '{}': only 's' is allowed", spec[pos]));
    }
    if (pos < spec.size()) {
        return vuq_base::fail(fmt::format("Unexpected '{}' in the format spec",
                                          spec.substr(pos)));
    }
    return result;
}

std::string shape(std::string_view value, const Spec& spec) {
    // Precision truncates first, by code points, and width then pads what remains. "recording"
    // with "*^7.3" becomes "rec", and its 4 padding characters split 2 before and 2 after to give
    // "**rec**".
    std::string text = spec.precision ? utf8_prefix(value, *spec.precision) : std::string(value);
    const std::size_t length = utf8_length(text);
    if (length >= spec.width) {
        return text;
    }
    const std::size_t padding = spec.width - length;
    std::size_t before = 0;
    if (spec.align == '>') {
        before = padding;
    } else if (spec.align == '^') {
        // With an odd padding the extra fill goes after the text: a padding of 3 puts 1 fill
        // before and 2 after.
        before = padding / 2;
    }
    std::string out;
    for (std::size_t i = 0; i < before; ++i) {
        out += spec.fill;
    }
    out += text;
    // This loop appends the rest of the padding, padding minus before fills. A multi-byte fill is
    // repeated whole each time.
    for (std::size_t i = before; i < padding; ++i) {
        out += spec.fill;
    }
    return out;
}

} // namespace

vuq_base::Result<void> check_pattern(std::string_view pattern) {
    // Unknown keys stay as they are, so an empty map reads the pattern as every map would.
    auto expanded = expand(pattern, PlaceholderMap{});
    if (!expanded) {
        return std::unexpected(std::move(expanded.error()));
    }
    return {};
}

vuq_base::Result<std::string> expand(std::string_view pattern, const PlaceholderMap& map) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // Doubled braces are tested before single ones. That is why "}}" becomes a literal brace
        // instead of failing as a lone '}'.
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            i += 2;
        } else if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            out += '}';
            i += 2;
        } else if (c == '}') {
            return vuq_base::fail(fmt::format("Single '}}' at position {}", i));
        } else if (c == '{') {
            // The first '}' after the opening brace ends the placeholder, so a spec can never
            // contain '}'.
            const std::size_t end = pattern.find('}', i + 1);
            if (end == std::string_view::npos) {
                return vuq_base::fail(fmt::format("Placeholder at position {} is not closed", i));
            }
            const std::string_view inner = pattern.substr(i + 1, end - i - 1);
            // An opening brace inside a placeholder, as in "{a{b}", is refused instead of being
            // read as part of the key.
            if (inner.find('{') != std::string_view::npos) {
                return vuq_base::fail(fmt::format("'{{' inside the placeholder at position {}", i));
            }
            // The key is everything before the first colon and the spec is the rest: "{Y:>6}"
            // gives key "Y" and spec ">6". Without a colon the spec is empty.
            const std::size_t colon = inner.find(':');
            const std::string_view key = inner.substr(0, colon);
            if (key.empty()) {
                return vuq_base::fail(fmt::format("Empty key in the placeholder at position {}", i));
            }
            auto spec = parse_spec(colon == std::string_view::npos ? std::string_view{}
                                                                   : inner.substr(colon + 1));
            if (!spec) {
                // The parse error is kept, and the placeholder text as written in the pattern is
                // added as context.
                return std::unexpected(std::move(spec.error())
                    .context(fmt::format("Invalid placeholder '{{{}}}'", inner)));
            }
            // An unknown key stays visible in the path, so that a missing value shows.
            const auto found = map.find(key);
            // An unknown key is rebuilt from its key alone, so "{X:>5}" shapes the text "{X}" to "
            // {X}".
            const std::string value =
                found != map.end() ? found->second : fmt::format("{{{}}}", key);
            out += shape(value, *spec);
            i = end + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// An empty path or one made only of slashes has no directory part.
std::string directory_part(std::string_view path) {
    if (path.find_first_not_of('/') == std::string_view::npos) {
        return {};
    }
    std::size_t end = path.size();
    // Trailing slashes are dropped so that "a/b/" is handled like "a/b" and gives "a".
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const std::size_t slash = path.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::size_t dir_end = slash;
    // Runs of separators before the last component collapse: "a//b" gives "a", and "/rec.mkv"
    // falls back to "/".
    while (dir_end > 0 && path[dir_end - 1] == '/') {
        --dir_end;
    }
    return dir_end == 0 ? std::string("/") : std::string(path.substr(0, dir_end));
}

std::string numbered_path(std::string_view path, unsigned number) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t point = path.rfind('.');
    // Only a point inside the last component marks an extension. "a.d/rec" gives "a.d/rec_2", and
    // ".hidden", whose point is its first character, gives ".hidden_2".
    if (point == std::string_view::npos || point <= name_start) {
        point = path.size();
    }
    // The number goes before the last point only, so "rec.tar.gz" with 2 gives "rec.tar_2.gz".
    return std::string(path.substr(0, point)) + "_" + std::to_string(number) +
           std::string(path.substr(point));
}

} // namespace vuqsplitsink::location
