// File naming: every date and time key at a fixed instant and zone, the format specs (fill, align, width, precision),
// unknown keys, escaped braces, malformed patterns and the directory part of a path.

#include "vuqsplitsink/location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

using vuqsplitsink::location::add_date_time_keys;
using vuqsplitsink::location::directory_part;
using vuqsplitsink::location::expand;
using vuqsplitsink::location::PlaceholderMap;

namespace {

// Friday 2025-03-07 09:05:03.042 at +01:00.
constexpr std::uint64_t sample_time = 1741334703ULL * 1'000'000'000ULL + 42'000'000ULL;

// Sets the process-wide TZ and calls tzset so that local-time conversions use it. It is global
// state, so each test picks its zone again through keys_at instead of relying on an earlier test.
// POSIX offsets are inverted: "XXX-1" means one hour east of UTC, which gives +01:00.
void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Builds a fresh map that holds only the date and time keys for one instant, after switching to
// the zone, so the zone must be chosen before add_date_time_keys reads the local time.
PlaceholderMap keys_at(std::uint64_t time_ns, const char* tz) {
    use_zone(tz);
    PlaceholderMap map;
    add_date_time_keys(map, time_ns);
    return map;
}

} // namespace

TEST(LocationDateTimeKeys, EveryKeyAtAFixedInstant) {
    // 1741334703 s is 08:05:03 UTC, so in XXX-1 the keys read 09:05:03 on Friday 7 March; the
    // extra 42 ms appear in the fraction keys.
    const PlaceholderMap map = keys_at(sample_time, "XXX-1");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Y", "2025"}, {"-Y", "2025"}, {"_Y", "2025"}, {"0Y", "2025"},
        {"C", "20"}, {"-C", "20"}, {"_C", "20"}, {"0C", "20"},
        {"y", "25"}, {"-y", "25"}, {"_y", "25"}, {"0y", "25"},
        {"m", "03"}, {"-m", "3"}, {"_m", " 3"}, {"0m", "03"},
        {"b", "Mar"}, {"B", "March"}, {"h", "Mar"},
        {"d", "07"}, {"-d", "7"}, {"_d", " 7"}, {"0d", "07"},
        {"e", " 7"}, {"-e", "7"}, {"_e", " 7"}, {"0e", "07"},
        {"a", "Fri"}, {"A", "Friday"},
        {"w", "5"}, {"-w", "5"}, {"_w", "5"}, {"0w", "5"},
        {"u", "5"}, {"-u", "5"}, {"_u", "5"}, {"0u", "5"},
        {"U", "09"}, {"-U", "9"}, {"_U", " 9"}, {"0U", "09"},
        {"W", "09"}, {"-W", "9"}, {"_W", " 9"}, {"0W", "09"},
        {"G", "2025"}, {"-G", "2025"}, {"_G", "2025"}, {"0G", "2025"},
        {"g", "25"}, {"-g", "25"}, {"_g", "25"}, {"0g", "25"},
        {"V", "10"}, {"-V", "10"}, {"_V", "10"}, {"0V", "10"},
        {"j", "066"}, {"-j", "66"}, {"_j", " 66"}, {"0j", "066"},
        {"D", "03/07/25"}, {"x", "03/07/25"}, {"F", "2025-03-07"}, {"v", " 7-Mar-2025"},
        {"H", "09"}, {"-H", "9"}, {"_H", " 9"}, {"0H", "09"},
        {"k", " 9"}, {"-k", "9"}, {"_k", " 9"}, {"0k", "09"},
        {"I", "09"}, {"-I", "9"}, {"_I", " 9"}, {"0I", "09"},
        {"l", " 9"}, {"-l", "9"}, {"_l", " 9"}, {"0l", "09"},
        {"P", "am"}, {"p", "AM"},
        {"M", "05"}, {"-M", "5"}, {"_M", " 5"}, {"0M", "05"},
        {"S", "03"}, {"-S", "3"}, {"_S", " 3"}, {"0S", "03"},
        {"f", "042000000"}, {"-f", "42000000"}, {"_f", " 42000000"}, {"0f", "042000000"},
        {".f", ".042"}, {".3f", ".042"}, {".6f", ".042000"}, {".9f", ".042000000"},
        {"3f", "042"}, {"6f", "042000"}, {"9f", "042000000"},
        {"R", "09:05"}, {"T", "09:05:03"}, {"X", "09:05:03"}, {"r", "09:05:03 AM"},
        {"Z", "+01:00"}, {"z", "+0100"}, {":z", "+01:00"}, {"::z", "+01:00:00"}, {":::z", "+01"},
        {"c", "Fri Mar  7 09:05:03 2025"}, {"+", "2025-03-07T09:05:03.042+01:00"},
        {"s", "1741334703"}, {"-s", "1741334703"}, {"_s", "1741334703"}, {"0s", "1741334703"},
    };
    // Pins the table's own length, so a dropped or duplicated row shows here. Comparing with
    // map.size() then proves the map has no keys beyond these.
    ASSERT_EQ(expected.size(), 117u);
    EXPECT_EQ(map.size(), expected.size());
    for (const auto& [key, value] : expected) {
        const auto found = map.find(key);
        ASSERT_NE(found, map.end()) << key;
        EXPECT_EQ(found->second, value) << "key " << key;
    }
}

TEST(LocationDateTimeKeys, NamesStayEnglishWhateverTheLocale) {
    // The locale is switched back to "C" and LC_ALL is removed right after the keys are built, so
    // later tests are not affected.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    const PlaceholderMap map = keys_at(sample_time, "XXX-1");
    std::setlocale(LC_ALL, "C");
    unsetenv("LC_ALL");
    EXPECT_EQ(map.at("B"), "March");
    EXPECT_EQ(map.at("A"), "Friday");
    EXPECT_EQ(map.at("c"), "Fri Mar  7 09:05:03 2025");
}

TEST(LocationDateTimeKeys, FractionsAndOffsets) {
    struct Case {
        std::uint64_t time;
        const char* tz;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // A whole second with no nanoseconds. The cases add 42 µs or 7 ns to it to show how the
    // fraction keys trim and cut: ".f" keeps digits only up to the last non-zero one, while "3f"
    // truncates 42 µs to "000".
    const std::uint64_t whole = 1741334703ULL * 1'000'000'000ULL;
    // "XXX+5:30" lies west of UTC, so 08:05 UTC becomes 02:35 local and H is "02". "XXX-1:00:30"
    // adds 30 s, so the seconds become 03 + 30 = 33. 1735740000 s is 14:00 UTC on 1 January 2025,
    // a Wednesday. ISO week 1 began the Monday before, so V is "01", while U is "00" because no
    // Sunday has come yet.
    const std::vector<Case> cases = {
        // A whole second has no fraction in ".f" and "+".
        {whole, "XXX-1", {{".f", ""}, {"+", "2025-03-07T09:05:03+01:00"}, {"-f", "0"},
                          {"_f", "        0"}, {".3f", ".000"}}},
        {whole + 42'000, "XXX-1", {{".f", ".000042"}, {"6f", "000042"}, {"3f", "000"}}},
        {whole + 7, "XXX-1", {{".f", ".000000007"}, {"f", "000000007"}}},
        // West of Greenwich, with minutes.
        {whole, "XXX+5:30", {{"Z", "-05:30"}, {"z", "-0530"}, {":z", "-05:30"},
                             {"::z", "-05:30:00"}, {":::z", "-05"}, {"H", "02"}, {"P", "am"}}},
        // An offset with seconds shows them in "Z" and "::z" only.
        {whole, "XXX-1:00:30", {{"Z", "+01:00:30"}, {"z", "+0100"}, {":z", "+01:00"},
                                {"::z", "+01:00:30"}, {":::z", "+01"}, {"S", "33"}}},
        {whole, "UTC0", {{"Z", "+00:00"}, {"H", "08"}, {"s", "1741334703"}}},
        // Afternoon, and the first day of a year that starts its ISO year early.
        {1735740000ULL * 1'000'000'000ULL, "UTC0",
         {{"F", "2025-01-01"}, {"I", "02"}, {"p", "PM"}, {"r", "02:00:00 PM"}, {"G", "2025"},
          {"V", "01"}, {"j", "001"}, {"U", "00"}, {"e", " 1"}}},
    };
    for (const Case& c : cases) {
        const PlaceholderMap map = keys_at(c.time, c.tz);
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(map.at(key), value) << "key " << key << " in " << c.tz;
        }
    }
}

// Keys that are not in the map stay as literal text, braces included, and a format spec then
// applies to that text: "{FOO}" padded to width 7 gains two spaces. Width and precision count
// characters, not bytes, as "jör" and the "é" fill show. A width below the text's length never
// cuts it. With "^", odd fill puts the extra character on the right.
TEST(LocationExpand, Patterns) {
    PlaceholderMap map = keys_at(sample_time, "XXX-1");
    map["VIDEO"] = "/home/user1/Videos";
    map["USERNAME"] = "user1";
    map["HOSTNAME"] = "jörg-pc";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv",
         "/home/user1/Videos/recording_2025-03-07_09_05.mkv"},
        {"{{VIDEO}}/x.mkv", "{VIDEO}/x.mkv"},
        {"a}}b{{c", "a}b{c"},
        {"{FOO}.mkv", "{FOO}.mkv"},
        {"{home}", "{home}"},
        {"{FOO:>7}", "  {FOO}"},
        {"{FOO:.3}", "{FO"},
        {"{H:>3}", " 09"},
        {"{B:.3}", "Mar"},
        {"{USERNAME:_<8}", "user1___"},
        {"{USERNAME:8}", "user1   "},
        {"{H:*^7}", "**09***"},
        {"{H:^6}", "  09  "},
        {"{B:x>8.3s}", "xxxxxMar"},
        {"{B:s}", "March"},
        {"{B:}", "March"},
        {"{B:.0}", ""},
        {"{B:>2}", "March"},
        {"{H:é>4}", "éé09"},
        {"{HOSTNAME:-<9}", "jörg-pc--"},
        {"{HOSTNAME:.3}", "jör"},
        {"{-m}-{-d}", "3-7"},
        {"{s}", "1741334703"},
        {"{+}", "2025-03-07T09:05:03.042+01:00"},
        {"x.mkv", "x.mkv"},
        {"", ""},
    };
    for (const auto& [pattern, path] : cases) {
        const auto result = expand(pattern, map);
        // gtest evaluates the streamed message only when the assertion fails, so error() is read
        // only when no value exists.
        ASSERT_TRUE(result.has_value()) << pattern << ": " << result.error().full_text();
        EXPECT_EQ(*result, path) << pattern;
    }
}

// Each pattern breaks the format: a brace that is not closed or not paired, an empty key, or a
// spec with a sign, "#", a zero flag, grouping, "=" alignment, a type other than s, trailing
// characters, or a width or precision too large. A width of 100000 is already refused.
TEST(LocationExpand, MalformedPatternsAreReported) {
    const PlaceholderMap map = keys_at(sample_time, "XXX-1");
    for (const char* pattern : {
             "{a{b}", "a}b", "}", "{Y", "rec_{", "{}", "{:z}", "{::z}", "{:::z}", "{H:+}",
             "{H:-5}", "{H:#}", "{H:05}", "{H:,}", "{H:5,}", "{H:=5}", "{H:x=5}", "{H:d}",
             "{H:5x}", "{H:.}", "{H:.x}", "{H:5sx}", "{H:99999999999999999999999}",
             "{H:.99999999999999999999999}", "{H:100000}",
         }) {
        const auto result = expand(pattern, map);
        // value_or shows the path that was wrongly produced, without throwing on the expected
        // failure.
        EXPECT_FALSE(result.has_value()) << pattern << " gave " << result.value_or("");
    }
}

// A trailing separator is ignored before the last component is dropped, so "a/b/" gives "a".
// Repeated separators are absorbed, and a file directly under the root keeps "/".
TEST(LocationDirectoryPart, Paths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/Videos/x.mkv", "/home/u/Videos"},
        {"x.mkv", ""},
        {"a/b/", "a"},
        {"a//b", "a"},
        {"/x.mkv", "/"},
        {"rel/dir/x.mkv", "rel/dir"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [path, dir] : cases) {
        EXPECT_EQ(directory_part(path), dir) << path;
    }
}

// The "_N" suffix goes before the final extension of the last component only. A dot in a directory
// name, or a name made only of a leading dot, counts as no extension; for "archive.tar.mkv" only
// ".mkv" moves past the suffix.
TEST(LocationNumberedPath, SuffixGoesBeforeTheExtensionOfTheLastComponent) {
    const std::vector<std::tuple<std::string, unsigned, std::string>> cases = {
        {"/v/recording_2025-03-07_09_05.mkv", 1, "/v/recording_2025-03-07_09_05_1.mkv"},
        {"/v/rec.mkv", 12, "/v/rec_12.mkv"},
        {"rec", 2, "rec_2"},
        {"/v.d/rec", 1, "/v.d/rec_1"},
        {"/v/.hidden", 1, "/v/.hidden_1"},
        {"/v/archive.tar.mkv", 1, "/v/archive.tar_1.mkv"},
    };
    for (const auto& [path, number, numbered] : cases) {
        EXPECT_EQ(vuqsplitsink::location::numbered_path(path, number), numbered) << path;
    }
}
