// The service's configuration file and auto-start entry, through the protocol and the command line.

#include "roraravu/auto_start.hpp"
#include "shell_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>

using shell_test::read_file;
using shell_test::Sandbox;

namespace {

const std::string kVersion2Fixture = VUQ_TEST_DATA_DIR "/config_version2.json";


} // namespace

TEST(ServiceConfiguration, LoadAndSaveThroughTheProtocol) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});

    // Without a file: the default configuration, and no file is made.
    child.send(R"({"Misc":"LoadConfiguration"})");
    EXPECT_EQ(child.read_line(),
              R"({"Reply":{"Misc":{"LoadConfiguration":{"Ok":{"version4":{"sources":[],"record_file_properties":{}}}}}}})");
    EXPECT_FALSE(std::filesystem::exists(box.config_file()));

    // A version-2 document is stored and answered as version 2.
    const std::string v2 = shell_test::compact(read_file(kVersion2Fixture));
    child.send(R"({"Misc":{"SaveConfiguration":)" + v2 + "}}");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})");
    EXPECT_TRUE(read_file(box.config_file()).starts_with("{\n  \"version2\": {"));
    child.send(R"({"Misc":"LoadConfiguration"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":{"LoadConfiguration":{"Ok":)" + v2 + "}}}}");

    // A file that is not JSON: the load error, naming the file.
    shell_test::write_file(box.config_file(), "{ not json");
    child.send(R"({"Misc":"LoadConfiguration"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":{"LoadConfiguration":{"Error":"Cannot parse configuration file ')" "\u2068" +
                                     box.config_file().native() +
                                     "\u2069'\\n\\nCaused by:\\n    expected ident at line 1 column 4\"}}}}");

    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

TEST(ServiceConfiguration, ExportAndImportOnTheCommandLine) {
    Sandbox box;
    const auto out = box.root() / "out.json";

    // Without a configuration file the default one is exported.
    auto exported = box.run({"config", "export", out.native()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "Configuration was successfully exported to '" + out.native() + "'\n");
    EXPECT_EQ(read_file(out), "{\n  \"version4\": {\n    \"sources\": [],\n    \"record_file_properties\": {}\n  }\n}");
    EXPECT_FALSE(std::filesystem::exists(box.config_file()));

    // Import keeps the version of the file.
    auto imported = box.run({"config", "import", kVersion2Fixture});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Configuration was successfully imported\n");
    EXPECT_TRUE(read_file(box.config_file()).starts_with("{\n  \"version2\": {"));
    const std::string stored = read_file(box.config_file());

    auto exported_again = box.run({"config", "export", out.native()});
    EXPECT_EQ(exported_again.status, 0);
    EXPECT_EQ(read_file(out), stored);

    // A missing import file: an error naming it, and the stored file stays.
    const auto missing = box.root() / "no such.json";
    auto failed = box.run({"config", "import", missing.native()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("Configuration file \"" + missing.native() + "\" does not exist"), std::string::npos)
        << failed.err;
    EXPECT_EQ(read_file(box.config_file()), stored);
}

// The stored configuration and the auto-start entry are written only as regular files, and no
// FIFO is ever waited for: SaveConfiguration onto a FIFO hung the service in open(), and through a
// link to /dev/null it answered Ok and threw the configuration away.
TEST(ServiceConfiguration, StoredFilesAreRegularFilesAndAFifoIsNeverWaitedFor) {
    using namespace std::chrono_literals;
    Sandbox box;
    std::filesystem::create_directories(box.config_file().parent_path());
    std::filesystem::create_directories(box.autostart_file().parent_path());
    auto child = box.start({"stdin", box.run_dir()});
    // Started first, so that the time of each answer below is the command's own.
    child.send(R"("GetProtocolVersion")");
    ASSERT_EQ(child.read_line(), R"({"Reply":{"GetProtocolVersion":6}})");
    const std::string save = R"({"Misc":{"SaveConfiguration":{"version4":{"sources":[],"record_file_properties":{}}}}})";
    struct Case {
        std::string name;
        std::filesystem::path path;
        std::string command;
        std::string reply_start;
        std::string cause;
    };
    const std::vector<Case> cases{
        {"configuration FIFO", box.config_file(), save, R"({"Reply":{"Misc":{"SaveConfiguration":{"Error":"Cannot write configuration file ')",
         "Not a regular file"},
        {"configuration link to /dev/null", box.config_file(), save,
         R"({"Reply":{"Misc":{"SaveConfiguration":{"Error":"Cannot write configuration file ')", "Not a regular file"},
        {"auto-start FIFO", box.autostart_file(), R"({"AutoStart":{"SetEnabled":true}})",
         R"({"Reply":{"AutoStart":{"SetEnabled":{"Error":"Cannot enable auto start)", "Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name.ends_with("FIFO")) {
            ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/null", c.path);
        }
        const auto sent = std::chrono::steady_clock::now();
        child.send(c.command);
        const auto reply = child.read_line(5s);
        ASSERT_TRUE(reply) << "no answer: the service waits";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
        EXPECT_TRUE(reply->starts_with(c.reply_start)) << *reply;
        EXPECT_NE(reply->find(c.cause), std::string::npos) << *reply;
        // What was there stays as it was.
        EXPECT_EQ(std::filesystem::symlink_status(c.path).type(), c.name.ends_with("FIFO")
                                                                       ? std::filesystem::file_type::fifo
                                                                       : std::filesystem::file_type::symlink);
        std::filesystem::remove(c.path);
    }
    // In their place, regular files are written as before.
    child.send(save);
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})");
    EXPECT_TRUE(std::filesystem::is_regular_file(box.config_file()));
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// An export still goes wherever the user sends it, a FIFO with a reader or standard output; a
// FIFO that nobody reads is an error at once instead of a wait.
TEST(ServiceConfiguration, ExportGoesIntoAFifoOrStandardOutputAndNeverWaitsForAReader) {
    using namespace std::chrono_literals;
    Sandbox box;
    const std::string document = "{\n  \"version4\": {\n    \"sources\": [],\n    \"record_file_properties\": {}\n  }\n}";
    const auto fifo = box.root() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const auto started = std::chrono::steady_clock::now();
    const auto unread = box.run({"config", "export", fifo.native()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(unread.status, 1);
    EXPECT_NE(unread.err.find("Nobody reads from the FIFO"), std::string::npos) << unread.err;

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto read = box.run({"config", "export", fifo.native()});
    EXPECT_EQ(read.status, 0) << read.err;
    char buffer[256] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), static_cast<ssize_t>(document.size()));
    ::close(reader);
    EXPECT_EQ(std::string(buffer), document);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const auto to_stdout = box.run({"config", "export", "/dev/stdout"});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out.starts_with(document)) << to_stdout.out;
}

// A stored file that cannot be read (not JSON, after a failed load in the window) is never
// replaced and lost: whatever saves over it, it is kept as "<name>.unreadable-<date>_<time>"
// first, and the log (standard error on the command line) names the copy.
TEST(ServiceConfiguration, AnUnreadableStoredFileIsKeptBeforeASaveReplacesIt) {
    Sandbox box;
    std::filesystem::create_directories(box.config_file().parent_path());
    const auto folder = box.config_file().parent_path();
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().native();
            if (name != box.config_file().filename().native()) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::regex copy_name(R"(vuq_roraravu_service\.json\.unreadable-\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d(_1)?)");

    // Through the protocol, as the window saves. Twice within a second: the second copy gets "_1".
    auto child = box.start({"stdin", box.run_dir()});
    const std::string save = R"({"Misc":{"SaveConfiguration":{"version4":{"sources":[],"record_file_properties":{}}}}})";
    for (const std::string damaged : {"{ not json", "{\"version4\": 5"}) {
        shell_test::write_file(box.config_file(), damaged);
        child.send(save);
        EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})");
        EXPECT_TRUE(read_file(box.config_file()).starts_with("{\n  \"version4\": {"));
    }
    auto kept = copies();
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& name : kept) EXPECT_TRUE(std::regex_match(name, copy_name)) << name;
    EXPECT_EQ(read_file(folder / kept[0]), "{ not json");
    // A readable file is simply replaced: no copy.
    child.send(save);
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Misc":{"SaveConfiguration":{"Ok":null}}}})");
    EXPECT_EQ(copies().size(), 2u);
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
    const std::string log = read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find("WARN [vuq_roraravu_service_lib::configuration::cnf] The configuration file \"" +
                       box.config_file().native() + "\" cannot be read (expected ident at line 1 column 4); it is kept as \"" +
                       (folder / kept[0]).native() + "\""),
              std::string::npos)
        << log;

    // On the command line: an import over a damaged file keeps it and says so.
    for (const auto& name : copies()) std::filesystem::remove(folder / name);
    shell_test::write_file(box.config_file(), std::string("\xff\xfe", 2));
    const auto imported = box.run({"config", "import", kVersion2Fixture});
    EXPECT_EQ(imported.status, 0) << imported.err;
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(read_file(folder / copies()[0]), std::string("\xff\xfe", 2));
    EXPECT_NE(imported.err.find("it is kept as \"" + (folder / copies()[0]).native() + "\""), std::string::npos)
        << imported.err;
    EXPECT_TRUE(read_file(box.config_file()).starts_with("{\n  \"version2\": {"));
}

TEST(ServiceAutoStart, ThroughTheProtocol) {
    Sandbox box;
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"AutoStart":"IsEnabled"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":false}}}})");
    for (int i = 0; i < 2; ++i) {
        child.send(R"({"AutoStart":{"SetEnabled":true}})");
        EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"SetEnabled":{"Ok":null}}}})");
    }
    child.send(R"({"AutoStart":"IsEnabled"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":true}}}})");
    EXPECT_EQ(read_file(box.autostart_file()),
              std::string("[Desktop Entry]\nType=Application\nVersion=1.0\nName=VUQ Roraravu Service\n"
                          "Comment=VUQ Roraravu Servicestartup script\nExec=") +
                  shell_test::service_binary() + " \nStartupNotify=false\nTerminal=false");

    // Removed by hand: disabled.
    std::filesystem::remove(box.autostart_file());
    child.send(R"({"AutoStart":"IsEnabled"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":false}}}})");
    // Disabling without an entry succeeds.
    child.send(R"({"AutoStart":{"SetEnabled":false}})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"SetEnabled":{"Ok":null}}}})");

    // A .config that is no folder: the entry cannot be written, and the error says why.
    std::filesystem::remove_all(box.home() / ".config");
    shell_test::write_file(box.home() / ".config", "a file");
    child.send(R"({"AutoStart":{"SetEnabled":true}})");
    EXPECT_EQ(child.read_line(),
              R"x({"Reply":{"AutoStart":{"SetEnabled":{"Error":"Cannot enable auto start\n\nCaused by:\n    Not a directory (os error 20)"}}}})x");
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

// A new account has no configuration folder yet: enabling makes it (private) and the auto-start
// folder in it, where it once failed with "No such file or directory".
TEST(ServiceAutoStart, EnablingInAFreshHomeMakesTheMissingFolders) {
    Sandbox box;
    std::filesystem::remove_all(box.home());
    std::filesystem::create_directories(box.home());
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"AutoStart":{"SetEnabled":true}})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"SetEnabled":{"Ok":null}}}})");
    child.send(R"({"AutoStart":"IsEnabled"})");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"AutoStart":{"IsEnabled":{"Ok":true}}}})");
    EXPECT_TRUE(read_file(box.autostart_file()).starts_with("[Desktop Entry]\n"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(box.home() / ".config").permissions(), static_cast<perms>(0700 & ~mask));
    EXPECT_EQ(std::filesystem::status(box.autostart_file().parent_path()).permissions(),
              static_cast<perms>(0777 & ~mask));
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}

TEST(ServiceAutoStart, OnTheCommandLine) {
    Sandbox box;
    box.set_env("APPIMAGE", "/opt/x.AppImage");
    auto status = box.run({"auto-start", "status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "Auto start is disabled\n");

    auto enable = box.run({"auto-start", "enable"});
    EXPECT_EQ(enable.status, 0);
    EXPECT_EQ(enable.out,
              "Auto start is enabled for the current user, please log out and log in again to start the roraravu\n");
    EXPECT_NE(read_file(box.autostart_file()).find("\nExec=/opt/x.AppImage --exec-roraravu-service\n"),
              std::string::npos);
    EXPECT_EQ(box.run({"auto-start", "state"}).out, "Auto start is enabled\n");

    auto disable = box.run({"auto-start", "disable"});
    EXPECT_EQ(disable.status, 0);
    EXPECT_EQ(disable.out,
              "Auto start is disabled for the current user, please log out and log in again to stop the roraravu\n");
    EXPECT_FALSE(std::filesystem::exists(box.autostart_file()));

    // A path with blanks is quoted as desktop entries require.
    box.set_env("APPIMAGE", "/opt/my apps/x.AppImage");
    EXPECT_EQ(box.run({"auto-start", "enable"}).status, 0);
    EXPECT_NE(read_file(box.autostart_file()).find("\nExec=\"/opt/my apps/x.AppImage\" --exec-roraravu-service\n"),
              std::string::npos)
        << read_file(box.autostart_file());
}

TEST(ServiceAutoStart, ExecArgumentQuoting) {
    using vuq_roraravu_service_lib::roraravu::desktop_exec_argument;
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/service", "/usr/bin/service"},
        {"--exec-roraravu-service", "--exec-roraravu-service"},
        {"/opt/a b", "\"/opt/a b\""},
        {"/opt/$HOME", "\"/opt/\\\\$HOME\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/100%", "/opt/100%%"},
        {"", "\"\""},
    };
    for (const auto& [argument, written] : cases) EXPECT_EQ(desktop_exec_argument(argument), written) << argument;
}
