// The restore-token file: what a lookup finds and logs, and what remembering a token writes,
// for a missing, foreign, damaged or extended file.

#include "support.hpp"

#include <gstvuqxdgdesktopportal/vuqxdgscreencast/imp.hpp>

#include <vuq_gst_test/log_capture.hpp>

#include <sys/stat.h>

namespace {

using namespace xdg_test;
namespace sc = gstvuqxdgdesktopportal::vuqxdgscreencast::imp;

std::string one_entry(const std::string& key, const std::string& token) {
    return "{\n  \"tokens\": {\n    \"" + key + "\": \"" + token + "\"\n  }\n}";
}

TEST(TokenStore, LookupAndRememberAgainstTheFileOnDisk) {
    ensure_registered();
    struct Case {
        const char* name;
        std::optional<std::string> file;  // content before; none: no file
        std::optional<std::string> found; // what the lookup returns for key "A"
        std::string logged;               // a message the lookup logs; {path} is the file
        std::string after;                // the file after remembering "A" -> "T2"
    };
    const std::vector<Case> cases{
        {"no file", std::nullopt, std::nullopt,
         "Cannot read token file {path}: No such file or directory (os error 2)", one_entry("A", "T2")},
        {"other key kept", "{\"tokens\": {\"B\": \"U\"}}", std::nullopt, "",
         "{\n  \"tokens\": {\n    \"A\": \"T2\",\n    \"B\": \"U\"\n  }\n}"},
        {"token replaced", one_entry("A", "T"), "T", "", one_entry("A", "T2")},
        {"later duplicate wins", "{\"tokens\": {\"A\": \"T0\", \"A\": \"T1\"}}", "T1", "", one_entry("A", "T2")},
        {"extra member ignored and dropped", "{\"other\": [1, 2], \"tokens\": {\"A\": \"T\"}}", "T", "",
         one_entry("A", "T2")},
        {"not JSON", "tokens: A=T", std::nullopt,
         "Cannot parse token file {path}: expected ident at line 1 column 2", one_entry("A", "T2")},
        {"trailing characters", "{\"tokens\": {\"B\": \"U\"}} x", std::nullopt,
         "Cannot parse token file {path}: trailing characters at line 1 column 24",
         one_entry("A", "T2")},
        {"token no string", "{\"tokens\": {\"B\": 5}}", std::nullopt, "Cannot parse token file {path}: invalid type",
         one_entry("A", "T2")},
        {"no tokens member", "{\"other\": {}}", std::nullopt,
         "Cannot parse token file {path}: missing field `tokens`", one_entry("A", "T2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataHome home;
        if (c.file) {
            std::filesystem::create_directories(home.token_folder());
            std::ofstream(home.token_file()) << *c.file;
        }
        test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_LOG);
        sc::TokenManager tokens;
        EXPECT_EQ(sc::lookup_restore_token("A", tokens), c.found);
        if (!c.logged.empty()) {
            std::string logged = c.logged;
            logged.replace(logged.find("{path}"), 6, home.token_file().string());
            EXPECT_TRUE(log.contains(logged)) << logged;
        }
        sc::remember_restore_token("A", "T2", tokens);
        EXPECT_EQ(portal_test::read_file(home.token_file()), c.after);
        EXPECT_TRUE(log.contains("Write token file to " + home.token_file().string()));
    }
}

TEST(TokenStore, FileIsReplacedWholeAndReadableByTheUserAlone) {
    ensure_registered();
    DataHome home;
    sc::TokenManager tokens;
    sc::remember_restore_token("A", "T", tokens);
    struct stat before {};
    ASSERT_EQ(::stat(home.token_file().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 07777, 0600u);

    sc::TokenManager again;
    ASSERT_EQ(sc::lookup_restore_token("A", again), "T");
    sc::remember_restore_token("B", "with \"quote\" and \\", again);
    struct stat after {};
    ASSERT_EQ(::stat(home.token_file().c_str(), &after), 0);
    // A new file took the old one's place: a reader never sees half a file.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.token_folder())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    const auto reread = sc::TokenManager::parse(portal_test::read_file(home.token_file()));
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->tokens, (std::map<std::string, std::string>{{"A", "T"}, {"B", "with \"quote\" and \\"}}));
}

// A file that others could read (made so by hand, or by an older program) is readable by the
// user alone once it is rewritten; before, it kept its mode 0644.
TEST(TokenStore, ARewrittenFileIsReadableByTheUserAloneWhateverItWasBefore) {
    ensure_registered();
    DataHome home;
    std::filesystem::create_directories(home.token_folder());
    vuq_test::write_file(home.token_file(), one_entry("A", "T"));
    ASSERT_EQ(::chmod(home.token_file().c_str(), 0644), 0);
    sc::TokenManager tokens;
    ASSERT_EQ(sc::lookup_restore_token("A", tokens), "T");
    sc::remember_restore_token("A", "T2", tokens);
    struct stat st {};
    ASSERT_EQ(::stat(home.token_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(portal_test::read_file(home.token_file()), one_entry("A", "T2"));
}

// The token file is only ever a regular file: a FIFO there held the screen-cast start in open()
// until somebody read it, and a link to a device swallowed the tokens. Each is refused at once,
// logged, and left as it is.
TEST(TokenStore, WhatIsNotARegularFileIsNeitherWaitedForNorWrittenInto) {
    ensure_registered();
    DataHome home;
    std::filesystem::create_directories(home.token_folder());
    const std::string path = home.token_file().string();
    for (const std::string kind : {"fifo", "link to /dev/null"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(path);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/null", path);
        }
        test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_DEBUG);
        sc::TokenManager tokens;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(sc::lookup_restore_token("A", tokens), std::nullopt);
        sc::remember_restore_token("A", "T", tokens);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_TRUE(log.contains("Cannot write token file " + path + ": Not a regular file"));
        EXPECT_FALSE(log.contains("Write token file to"));
        if (kind == "fifo") {
            EXPECT_TRUE(std::filesystem::is_fifo(path));
        } else {
            EXPECT_TRUE(std::filesystem::is_symlink(path));
        }
    }
}

} // namespace
