// The library's message catalogue: the embedded file, its lookup, and the texts it formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "roraravu_common/localization/localization.hpp"
#include "roraravu_common/misc/misc.hpp"

using roraravu_common::localization::Localizations;

namespace {

// Runs first: in this process nothing has initialised the catalogue yet.
TEST(LocalizationDeathTest, LoaderBeforeInitIsAProgramDefect) {
    // EXPECT_EXIT runs the call in a child process, which must exit with code 101 and print text
    // matching "Localization is not initialized". It only holds while no earlier test in this
    // binary has called init.
    EXPECT_EXIT(roraravu_common::localization::language_loader(), ::testing::ExitedWithCode(101),
                "Localization is not initialized");
}

TEST(Localization, EmbeddedCatalogueAndItsLookup) {
    // The catalogue holds exactly one embedded file, listed under a forward-slash path.
    EXPECT_EQ(Localizations.paths(), std::vector<std::string_view>{"en/roraravu-common.ftl"});
    auto file = Localizations.get("en/roraravu-common.ftl");
    ASSERT_TRUE(file);
    // The byte count and trailing newline pin the embedded file, so any edit to the .ftl text must
    // update 315 here.
    EXPECT_EQ(file->size(), 315u);
    EXPECT_EQ(file->back(), '\n');
    // A backslash-separated path resolves to the same entry as the forward-slash form, so lookup
    // normalises separators.
    EXPECT_EQ(Localizations.get("en\\roraravu-common.ftl"), file);
    // Apart from separators, lookup is exact: a trailing space, a different letter case or another
    // language directory all miss.
    for (std::string_view other : {"en/roraravu-common.ftl ", "EN/roraravu-common.ftl", "de/roraravu-common.ftl"}) {
        EXPECT_FALSE(Localizations.get(other)) << other;
    }
}

TEST(Localization, InitOnceFromManyThreadsAndEnglishForEveryDesktop) {
    // A desktop asking for German alone still gets English: the fallback is always loaded.
    ::setenv("LANGUAGE", "de", 1);
    std::vector<std::thread> threads;
    // Four threads race to call init, and the main thread calls it a fifth time. The test then
    // only checks that the loader works, so repeated or concurrent init must be harmless.
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { roraravu_common::misc::init(); });
    for (auto& t : threads) t.join();
    roraravu_common::misc::init();
    ::unsetenv("LANGUAGE");

    const auto& loader = roraravu_common::localization::language_loader();
    // Each call returns the same loader object, not a fresh one.
    EXPECT_EQ(&loader, &roraravu_common::localization::language_loader());
    struct Case {
        std::string_view attribute;
        vuq_base::localization::FluentArgs args;
        std::string expected;
    } cases[] = {
        {"failed-read", {{"filename", "/a/b.json"}}, "Cannot read configuration file '\u2068/a/b.json\u2069'"},
        {"failed-parse", {{"filename", "c.json"}}, "Cannot parse configuration file '\u2068c.json\u2069'"},
        {"failed-serialize", {}, "Cannot serialize configuration"},
        {"failed-create-path", {{"path", "/a/b/"}}, "Cannot create path '\u2068/a/b/\u2069'"},
        {"failed-write", {{"filename", "x"}}, "Cannot write configuration file '\u2068x\u2069'"},
    };
    // Each attribute of the config message is formatted with its arguments. The text comes out in
    // English even though LANGUAGE named only German, and every argument is wrapped in the U+2068
    // and U+2069 isolation marks.
    for (const auto& c : cases) EXPECT_EQ(loader.get_attr("config", c.attribute, c.args), c.expected);
}

}  // namespace
