// The service's configuration file and auto-start entry, through the protocol and the command line.

#include "roraravu/auto_start.hpp"
#include "shell_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
