// The front end's preferences file: what loads (both versions, defaults, unknown keys) and what
// fails with which chain, the exact text a save writes, that a failed save keeps the old file, and
// that applying only reports a change when a debug value really changed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ui/preferences_window/data/version_manager.hpp"
#include "vuq_base/misc.hpp"
#include "run_support_fixtures.hpp"

namespace fs = std::filesystem;
namespace data = vuq_roraravu::ui::preferences_window::data;
namespace version_manager = data::version_manager;
using data::PreferencesData;
using vuq_roraravu::misc::ServiceDebugSettings;

namespace {

using vuq_test::read_file;
using vuq_test::write_file;

// Joins the messages of the error chain with " / " and puts no separator before the first; a chain
// of "A" and "B" gives "A / B".
std::string chain_text(const vuq_base::Error& error) {
    std::string out;
    for (const auto& message : error.chain()) out += (out.empty() ? "" : " / ") + message;
    return out;
}

// Values that differ from every default, to see that a failed load leaves them alone.
PreferencesData sentinel() { return PreferencesData{"gst", "g", "msg", {1, 2}}; }

// Each test gets its own temporary folder, with the preferences file path inside it that is not
// created yet.
class PreferencesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vuq_preferences_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern then holds the real folder
        // name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "vuq_roraravu.json";
        // Empty service debug settings at the start, so a load or apply can be compared with a
        // known state.
        vuq_roraravu::misc::set_service_debug_settings({});
    }
    void TearDown() override {
        std::error_code ec;
        // The owner's permissions come back first, because one test leaves the folder at 0555 and
        // remove_all could not delete from it. Errors go into ec, so teardown never throws.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    fs::path path_;
};

TEST_F(PreferencesFileTest, FilesThatLoad) {
    struct Case {
        std::string_view text;
        PreferencesData expected;
    };
    const Case cases[] = {
        // The older record: its expert mode is dropped, missing values take their defaults.
        {R"({"version1": {"expertMode": true, "gstDebug": "3"}})", {"3", "", "", {1000, 800}}},
        {R"({"version1": {"windowSize": {"height": 5, "width": 7}, "gDebug": "fatal-warnings"}})",
         {"", "fatal-warnings", "", {7, 5}}},
        {R"({"version2": {}})", {"", "", "", {1000, 800}}},
        // Unknown keys are ignored, keys come in any order.
        {R"({"version2": {"expertMode": true, "gDebugMessage": "all", "other": [1, {"x": null}], "gstDebug": "*:2"}})",
         {"*:2", "", "all", {1000, 800}}},
        // Sizes are taken as stored.
        {R"({"version2": {"windowSize": {"width": -640, "height": 0}}})", {"", "", "", {-640, 0}}},
        {"  {\"version2\":{\"gstDebug\":\"\\u00e9\"}}\n", {"\u00e9", "", "", {1000, 800}}},
    };
    // Each case starts from the sentinel, so a value the file lacks must become its default and
    // not keep the sentinel's: the first case expects g_debug "" and not "g".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(path_, c.text);
        PreferencesData preferences = sentinel();
        auto loaded = version_manager::load_file(path_, preferences);
        // Stops this case with the failure chain shown.
        ASSERT_TRUE(loaded) << chain_text(loaded.error());
        EXPECT_EQ(preferences, c.expected);
        // What loaded is handed to the service children.
        EXPECT_EQ(vuq_roraravu::misc::service_debug_settings(),
                  (ServiceDebugSettings{c.expected.gst_debug, c.expected.g_debug, c.expected.g_debug_message}));
    }
}

// Every failure must leave both the caller's preferences and the service debug settings as they
// were.
TEST_F(PreferencesFileTest, FilesThatFailKeepThePreferencesUnapplied) {
    // The chain holds two messages: the stage with the path, then the parser's own message with
    // its line and column.
    const std::string parse = "Cannot parse preferences file '" + path_.string() + "' / ";
    const std::string read = "Cannot read preferences file '" + path_.string() + "' / ";
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // 2147483648 is one above the largest i32, so the window size rejects it.
    const Case cases[] = {
        {R"({"version2":{"windowSize":{"width":640}}})", parse + "missing field `height` at line 1 column 39"},
        {R"({"version2":{"windowSize":{"height":640}}})", parse + "missing field `width` at line 1 column 40"},
        {R"({"version3": {}})",
         parse + "unknown variant `version3`, expected `version1` or `version2` at line 1 column 11"},
        {"{}", parse + "expected value at line 1 column 2"},
        {"", parse + "EOF while parsing a value at line 1 column 0"},
        {R"({"version2": {}, "version1": {}})", parse + "expected value at line 1 column 15"},
        {R"({"version2": {"gstDebug": 3}})", parse + "invalid type: integer `3`, expected a string at line 1 column 27"},
        {R"({"version2": {"gDebug": "a", "gDebug": "b"}})", parse + "duplicate field `gDebug` at line 1 column 37"},
        {R"({"version1": {"expertMode": "yes"}})", parse + "invalid type: string \"yes\", expected a boolean at line 1 column 33"},
        {R"({"version2": {"windowSize": {"width": 2147483648, "height": 1}}})",
         parse + "invalid value: integer `2147483648`, expected i32 at line 1 column 48"},
        // Bytes that are not UTF-8 fail at reading, before any parsing.
        {"{\"version2\": {\"gstDebug\": \"\xff\"}}", read + "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(path_, c.text);
        PreferencesData preferences = sentinel();
        auto loaded = version_manager::load_file(path_, preferences);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(chain_text(loaded.error()), c.expected);
        // The sentinel is unchanged, so a load writes into the caller's data only when it
        // succeeds.
        EXPECT_EQ(preferences, sentinel());
        EXPECT_EQ(vuq_roraravu::misc::service_debug_settings(), ServiceDebugSettings{});
    }
}

// A folder can be opened but not read as a file, so this fails at the reading stage with the OS
// text for error 21.
TEST_F(PreferencesFileTest, AFolderInPlaceOfTheFileFailsAtReading) {
    fs::create_directory(path_);
    PreferencesData preferences = sentinel();
    auto loaded = version_manager::load_file(path_, preferences);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(chain_text(loaded.error()),
              "Cannot read preferences file '" + path_.string() + "' / Is a directory (os error 21)");
    EXPECT_EQ(preferences, sentinel());
}

TEST_F(PreferencesFileTest, WithoutAFileTheCallersPreferencesAreAppliedAndNothingIsCreated) {
    PreferencesData preferences = sentinel();
    // A missing file counts as success even when its parent folder is also missing.
    ASSERT_TRUE(version_manager::load_file(dir_ / "missing" / "vuq_roraravu.json", preferences));
    ASSERT_TRUE(version_manager::load_file(path_, preferences));
    EXPECT_EQ(preferences, sentinel());
    // With no file, the caller's three debug texts are passed on as they stand.
    EXPECT_EQ(vuq_roraravu::misc::service_debug_settings(), (ServiceDebugSettings{"gst", "g", "msg"}));
    // Neither the missing folder nor the file was created by the loads.
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(PreferencesFileTest, SaveWritesTheCurrentRecordInItsFixedLayout) {
    // The defaults, in the pretty layout; without white space it is the compact form.
    const fs::path nested = dir_ / "a" / "b" / "vuq_roraravu.json";
    // The save creates the missing folders a and b.
    ASSERT_TRUE(version_manager::save_file(nested, PreferencesData{}));
    // Two spaces per level, the keys in the fixed order windowSize, gstDebug, gDebug,
    // gDebugMessage, and no newline at the end.
    const std::string expected =
        "{\n  \"version2\": {\n    \"windowSize\": {\n      \"width\": 1000,\n      \"height\": 800\n    },\n"
        "    \"gstDebug\": \"\",\n    \"gDebug\": \"\",\n    \"gDebugMessage\": \"\"\n  }\n}";
    EXPECT_EQ(read_file(nested), expected);
    // Every value here is empty or a number, so removing all spaces and newlines leaves only the
    // layout's structure.
    std::string compact = expected;
    std::erase_if(compact, [](char c) { return c == ' ' || c == '\n'; });
    EXPECT_EQ(compact, R"({"version2":{"windowSize":{"width":1000,"height":800},"gstDebug":"","gDebug":"","gDebugMessage":""}})");

    // A version1 file is saved again as version2, without the expert mode.
    write_file(path_, R"({"version1": {"expertMode": true, "gstDebug": "3"}})");
    PreferencesData preferences;
    ASSERT_TRUE(version_manager::load_file(path_, preferences));
    // The version1 record had no window size, so the default 1000 by 800 is used.
    EXPECT_EQ(preferences.window_size, (data::WindowSize{1000, 800}));
    ASSERT_TRUE(version_manager::save_file(path_, preferences));
    EXPECT_EQ(read_file(path_),
              "{\n  \"version2\": {\n    \"windowSize\": {\n      \"width\": 1000,\n      \"height\": 800\n    },\n"
              "    \"gstDebug\": \"3\",\n    \"gDebug\": \"\",\n    \"gDebugMessage\": \"\"\n  }\n}");

    // Texts are escaped, and what is saved loads back the same.
    PreferencesData odd{"quote \" back \\ tab \t", "\u00e9\x01", "", {-1, 2147483647}};
    // A quote, a backslash, a tab, a control byte, -1 and the largest i32 must all survive a save
    // and a load.
    ASSERT_TRUE(version_manager::save_file(path_, odd));
    PreferencesData back;
    ASSERT_TRUE(version_manager::load_file(path_, back));
    EXPECT_EQ(back, odd);
    // The folder holds only a and the file, so the saves left no other file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // a/ and the file
}

// The parent path is a regular file, so creating the folder fails. That error is reported alone,
// with no "Cannot write" message before it; 17 is the error for an existing path.
TEST_F(PreferencesFileTest, AFolderThatCannotBeCreatedIsReportedWithTheUnderlyingErrorAlone) {
    write_file(dir_ / "file", "x");
    auto saved = version_manager::save_file(dir_ / "file" / "vuq_roraravu.json", PreferencesData{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(chain_text(saved.error()), "File exists (os error 17)");
}

// Runs `save` in a child process that is not root, so that permission bits count here too; gives
// the chain of the failure, or "saved".
std::string save_as_unprivileged(const fs::path& path, const PreferencesData& preferences) {
    // The result travels back through a pipe, because the child exits through _exit and shares
    // nothing else with the parent.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group is set before the user, because after setuid the process could no longer
        // change its group. Exit code 3 marks a failed switch.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        auto saved = version_manager::save_file(path, preferences);
        std::string text = saved ? "saved" : chain_text(saved.error());
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[512];
    // Reads until end of file, which comes only after the child exits. The parent closes its own
    // write end first, or the read would never end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that crashed or could not drop root yields "child failed" and not an empty chain.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

TEST_F(PreferencesFileTest, ASaveIntoAReadOnlyFolderLeavesTheOldFileIntact) {
    // The file itself is writable: only a save in place could change it, and none is made.
    const std::string old_text = R"({"version2":{"gstDebug":"old"}})";
    write_file(path_, old_text);
    ::chmod(path_.c_str(), 0666);
    // When the test runs as root, the folder is given to uid 65534, the same user the child takes
    // on. Group -1 leaves the group as it is.
    ASSERT_EQ(::chown(dir_.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), static_cast<gid_t>(-1)), 0);
    ::chmod(dir_.c_str(), 0555);

    // The failure is at the write stage, with the OS text for error 13.
    EXPECT_EQ(save_as_unprivileged(path_, PreferencesData{"new", "", "", {}}),
              "Cannot write preferences file '" + path_.string() + "' / Permission denied (os error 13)");
    EXPECT_EQ(read_file(path_), old_text);
    // One entry left: the old file, with nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// apply compares the three debug texts with the current service settings; the window size takes no
// part.
TEST_F(PreferencesFileTest, ApplyReportsAChangeOnlyWhenADebugValueReallyChanged) {
    PreferencesData preferences;
    // SetUp reset the settings to empty, and the defaults are empty too.
    EXPECT_FALSE(version_manager::apply(preferences));  // the same empty texts as at start
    preferences.gst_debug = "3";
    EXPECT_TRUE(version_manager::apply(preferences));
    EXPECT_FALSE(version_manager::apply(preferences));  // the preferences window refilling its entries
    preferences.window_size = {640, 480};
    EXPECT_FALSE(version_manager::apply(preferences));
    preferences.g_debug_message = "all";
    EXPECT_TRUE(version_manager::apply(preferences));
    EXPECT_EQ(vuq_roraravu::misc::service_debug_settings(), (ServiceDebugSettings{"3", "", "all"}));
    preferences.gst_debug.clear();
    // Clearing a text that was set is a change as well.
    EXPECT_TRUE(version_manager::apply(preferences));
    EXPECT_EQ(vuq_roraravu::misc::service_debug_settings(), (ServiceDebugSettings{"", "", "all"}));
}

// HOME and XDG_CONFIG_HOME are set before init, so the preferences path is worked out from the
// temporary home.
TEST(PreferencesFile, LivesInTheFrontEndsConfigurationFolder) {
    std::string pattern = (fs::temp_directory_path() / "vuq_preferences_home_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu", "vuq_roraravu", "3.2.1");

    const fs::path expected = home / "config" / "vuqroraravu" / "vuq_roraravu.json";
    EXPECT_EQ(version_manager::preferences_file(), expected);
    // A fresh home: the defaults, and the first save creates the folder and the file.
    PreferencesData preferences;
    // With no file, load gives the defaults and creates nothing, not even the folder.
    ASSERT_TRUE(version_manager::load(preferences));
    EXPECT_EQ(preferences, PreferencesData{});
    EXPECT_FALSE(fs::exists(expected.parent_path()));
    preferences.window_size = {1280, 720};
    // The first save creates the folder and the file, and a second load reads the new size back.
    ASSERT_TRUE(version_manager::save(preferences));
    PreferencesData back;
    ASSERT_TRUE(version_manager::load(back));
    EXPECT_EQ(back.window_size, (data::WindowSize{1280, 720}));
    // Only the folder is removed; the environment variables stay set for the rest of the process.
    fs::remove_all(home);
}

}  // namespace
