#pragma once
// What the front end's tests share: one fresh user per test process (HOME and XDG folders in a
// temporary directory), the front end's identity, run directory, logging and catalogues as its
// start-up sets them, a private X display and session bus with GTK and libadwaita, and the built
// service beside the front end.
//
//   auto& fe = vuq_roraravu_test::FrontEnd::get();        // sets everything up once
//   auto token = roraravuservice::shared_service().take_process_io();   // the real service
//   EXPECT_NE(fe.read_log().find("..."), std::string::npos);
//
//   auto ran = vuq_roraravu_test::run_front_end({"--export-report", zip});   // the real program

#include <vuq_gst_test/session_bus.hpp>
#include <vuq_ui_test/display.hpp>

#include "run_support_fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "localization/localization.hpp"
#include "main/glib_log.hpp"
#include "roraravu_common/misc/misc.hpp"
#include "roraravuprocess/roraravuprocess.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"
#include "vuq_ui_components/init.hpp"

extern char** environ;

namespace vuq_roraravu_test {

using vuq_test::read_file;
using vuq_test::TempDir;
using vuq_test::write_file;

// The environment of a fresh user below `root`.
inline void set_fresh_user(const std::filesystem::path& root) {
    // A desktop user's home has its configuration folder.
    std::filesystem::create_directories(root / "home" / ".config");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "xdg_config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "xdg_data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "xdg_cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
}

class FrontEnd {
public:
    static FrontEnd& get() {
        // Its folder goes when the test program ends.
        static FrontEnd instance;
        return instance;
    }

    const std::filesystem::path& root() const { return root_.path(); }
    // The front end's run directory in the fresh user's data folder.
    const std::filesystem::path& run_dir() const { return vuq_investigator::proc_dir::proc_dir(); }
    std::string read_log() const { return read_file(run_dir() / "vuq_roraravu.log"); }

private:
    FrontEnd() {
        set_fresh_user(root());
        if (!vuq_ui_test::use_private_display()) std::abort();
        vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu", "vuq_roraravu", "3.2.1");
        vuq_investigator::misc::init(vuq_base::misc::project_dirs().data_local_folder);
        vuq_investigator::proc_dir::setup_panic();
        vuq_roraravu::localization::init();
        vuq_base::logging::Builder builder;
        builder.no_console(true).no_log_folder(true);
        if (!builder.build(vuq_investigator::proc_dir::proc_dir())) std::abort();
        g_log_set_default_handler(vuq_roraravu::main::glib_log_bridge, nullptr);
        if (!vuq_ui_components::init()) std::abort();
        roraravu_common::misc::init();
        vuq_roraravu::roraravuprocess::override_service_executable_path(VUQ_SERVICE_BINARY);
    }

    TempDir root_;
};

// A finished run of a program.
struct Ran {
    int status = -1;  // exit code; 128 + signal for a signal; -1 when it was still running at the limit
    std::string out;
    std::string err;
};

// Runs `argv` with the test's environment plus `env` (a name with an empty value is removed), its
// standard input closed, until it ends or `limit` has passed (then it is killed).
inline Ran run_program(const std::vector<std::string>& argv_text, const std::map<std::string, std::string>& env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (!value.empty()) env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv_text;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    Ran ran;
    if (started != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return ran;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0 && std::chrono::steady_clock::now() < end) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            } else {
                (i == 0 ? ran.out : ran.err).append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return ran;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ran.status = -1;
            return ran;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs `argv` as run_program does, on a session bus of its own that ends with the run: the front
// end's GApplication registers there.
inline Ran run_on_own_bus(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto bus = vuq_gst_test::SessionBus::start();
    if (!bus) {
        Ran ran;
        ran.err = "no session bus for the run";
        return ran;
    }
    auto with_bus = env;
    with_bus["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    return run_program(argv, with_bus, limit);
}

// The built front end with `args`, on a session bus of its own.
inline Ran run_front_end(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> argv{VUQ_FRONTEND_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_on_own_bus(argv, env, limit);
}

// The single run directory below `data_home` (the XDG data folder of a fresh user).
inline std::optional<std::filesystem::path> only_run_dir(const std::filesystem::path& data_home) {
    const auto runs = data_home / "vuqroraravu" / "run";
    std::optional<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(runs, ignored)) {
        if (found) return std::nullopt;
        found = entry.path();
    }
    return found;
}

// How many times `part` occurs in `text` (a log, say).
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Whether the process runs: not gone, and not a zombie that whoever reaps it has not taken yet.
inline bool running(std::uint32_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// A fresh folder for one test's files, in the front end's folder of this test program.
inline std::filesystem::path test_folder(const std::string& name) {
    const auto dir = FrontEnd::get().root() / name;
    std::filesystem::create_directories(dir);
    return dir;
}

// A picture of the window for the one who looks, when VUQ_TEST_SCREENSHOT_DIR names a folder.
inline void screenshot(GtkWidget* window, const std::string& name) {
    const char* dir = std::getenv("VUQ_TEST_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    vuq_ui_test::run_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(vuq_ui_test::save_png(window, std::filesystem::path(dir) / (name + ".png")));
}

// A configuration that records the private display's screen at 10 frames a second with the shipped
// x264enc settings into `folder`, as files named from `name_pattern`: files of the smallest size,
// or one file when `one_file`.
inline std::string screen_configuration(const std::filesystem::path& folder, const std::string& name_pattern,
                                        bool one_file) {
    return R"({"version4":{"sources":[{"key":"ximagesrc",
        "properties":{"use-damage":{"Bool":false}},
        "pads":[{"name":"src","caps_filter":{"String":"video/x-raw, framerate=(fraction)10/1"},
                 "encoder":{"key":"x264enc","properties":{"speed-preset":{"Enum":1},"tune":{"Flags":4},
                            "key-int-max":{"U32":10}},
                            "caps_filter":{"String":"video/x-raw, format=(string)I420"}}}]}],
        "record_file_properties":{"location":{"String":")" +
           (folder / name_pattern).native() + R"("})" + (one_file ? "" : R"(,"max-size-time":{"U64":1})") + "}}}";
}

}  // namespace vuq_roraravu_test
