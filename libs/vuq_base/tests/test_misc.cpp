// Program identity and the per-user folders.

#include "run_support_fixtures.hpp"
#include "vuq_base/about.hpp"
#include "vuq_base/misc.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

using vuq_test::child_expect_eq;

namespace {

TEST(FolderName, JoinsLowerCasePiecesBetweenWhiteSpace) {
    struct Case {
        const char* app_name;
        const char* folder;
    };
    const Case cases[] = {
        {"VUQ Roraravu Service", "vuqroraravuservice"},
        {"  VUQ\tRoraravu  ", "vuqroraravu"},
        {"VUQ\u00A0Ro\u3000Ra\nVu", "vuqroravu"},  // no-break and ideographic space, line feed
        {"\u00C4rger \u00DCber", "\u00E4rger\u00FCber"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vuq_base::misc::folder_name_for(c.app_name), c.folder) << c.app_name;
    }
}

// Runs `body` in a fresh child with the environment set up by `env`, after init.
template <class Env, class Body>
void in_child(Env env, Body body) {
    EXPECT_EXIT(
        {
            env();
            vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu Service", "vuq_roraravu_service",
                                 "3.2.1");
            body();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProjectDirs, XdgVariablesThatAreAbsoluteReplaceTheDefaults) {
    in_child(
        [] {
            setenv("HOME", "/home/tester", 1);
            setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
            setenv("XDG_CACHE_HOME", "/tmp/cache", 1);
            setenv("XDG_DATA_HOME", "/tmp/data", 1);
        },
        [] {
            const auto& dirs = vuq_base::misc::project_dirs();
            child_expect_eq(dirs.folder_name, "vuqroraravuservice", "folder name");
            child_expect_eq(dirs.config_folder, "/tmp/cfg/vuqroraravuservice", "config");
            child_expect_eq(dirs.cache_folder, "/tmp/cache/vuqroraravuservice", "cache");
            child_expect_eq(dirs.data_local_folder, "/tmp/data/vuqroraravuservice", "data");
        });
}

TEST(ProjectDirs, RelativeXdgVariablesAreIgnored) {
    in_child(
        [] {
            setenv("HOME", "/home/tester", 1);
            setenv("XDG_CONFIG_HOME", "relative/dir", 1);
            setenv("XDG_CACHE_HOME", "", 1);
            unsetenv("XDG_DATA_HOME");
        },
        [] {
            const auto& dirs = vuq_base::misc::project_dirs();
            child_expect_eq(dirs.config_folder, "/home/tester/.config/vuqroraravuservice", "config");
            child_expect_eq(dirs.cache_folder, "/home/tester/.cache/vuqroraravuservice", "cache");
            child_expect_eq(dirs.data_local_folder, "/home/tester/.local/share/vuqroraravuservice",
                            "data");
        });
}

TEST(ProjectDirs, EmptyHomeFallsBackToTheUserDatabase) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    in_child(
        [] {
            setenv("HOME", "", 1);
            unsetenv("XDG_CONFIG_HOME");
        },
        [&] {
            child_expect_eq(vuq_base::misc::project_dirs().config_folder,
                            (std::filesystem::path(home) / ".config/vuqroraravuservice").string(),
                            "config");
        });
}

TEST(ProjectDirs, AreFixedByTheFirstCall) {
    in_child([] { setenv("XDG_DATA_HOME", "/tmp/first", 1); },
             [] {
                 const auto& first = vuq_base::misc::project_dirs();
                 setenv("XDG_DATA_HOME", "/tmp/second", 1);
                 const auto& second = vuq_base::misc::project_dirs();
                 child_expect_eq(second.data_local_folder, "/tmp/first/vuqroraravuservice", "data");
                 child_expect_eq(std::to_string(&first == &second), "1", "same record");
             });
}

TEST(About, HoldsTheIdentityGivenToInit) {
    in_child([] {},
             [] {
                 const auto& me = vuq_base::about::about();
                 child_expect_eq(me.qualifier + "|" + me.organization + "|" + me.app_name + "|" +
                                     me.binary_name + "|" + me.version,
                                 "com|Tarvelo|VUQ Roraravu Service|vuq_roraravu_service|3.2.1",
                                 "identity");
             });
}

TEST(MiscDeathTest, ProjectDirsBeforeInitPanics) {
    EXPECT_EXIT(vuq_base::misc::project_dirs(), ::testing::ExitedWithCode(101), "Initialize first");
}

TEST(MiscDeathTest, SecondInitPanicsNamingTheRejectedRecord) {
    EXPECT_EXIT(
        {
            vuq_base::misc::init("com", "Tarvelo", "First", "first", "1");
            vuq_base::misc::init("com", "Tarvelo", "Second", "second", "2");
        },
        ::testing::ExitedWithCode(101), "Already initialized.*Second");
}

TEST(MiscDeathTest, NoHomeDirectoryAtAllPanics) {
    // Only an unknown user id has no entry in the user database.
    if (getpwuid(65533) != nullptr || geteuid() != 0) GTEST_SKIP() << "needs root and a free uid";
    EXPECT_EXIT(
        {
            vuq_base::misc::init("com", "Tarvelo", "App", "app", "1");
            unsetenv("HOME");
            if (setuid(65533) != 0) _exit(2);
            vuq_base::misc::project_dirs();
        },
        ::testing::ExitedWithCode(101), "Cannot determine project directories");
}

} // namespace
