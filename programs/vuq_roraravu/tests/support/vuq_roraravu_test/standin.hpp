#pragma once
// Service children started while a StandIn lives are the stand-in program, misbehaving as its mode
// says (see tests/programs/standin_service.cpp); the real service again afterwards.
//
//   vuq_roraravu_test::StandIn hung("script", "{\"Reply\":{\"Misc\":\"DumpSysinfo\"}}\n");
//   ... take the token: the stand-in answers the version and log file, then the script ...
//
//   vuq_roraravu_test::StandIn slow("slow");   // the real service behind it
//   slow.set_delay(std::chrono::seconds(30));  // from now on every reply comes 30 s late
//   slow.set_delay(std::chrono::seconds(60), R"({"Reply":{"Recording":{"Start")");  // only Start's
//   ASSERT_TRUE(vuq_ui_test::run_until([&] { return slow.holding(R"({"Reply":{"Recording")"); }));

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "roraravuprocess/roraravuprocess.hpp"
#include "vuq_roraravu_test/front_end.hpp"

namespace vuq_roraravu_test {

class StandIn {
public:
    explicit StandIn(const std::string& mode, const std::string& script = "") {
        FrontEnd::get();
        vuq_roraravu::roraravuprocess::override_service_executable_path(VUQ_STANDIN_SERVICE);
        ::setenv("VUQ_STANDIN_MODE", mode.c_str(), 1);
        ++count_;
        if (!script.empty()) {
            script_ = FrontEnd::get().root() / ("script_" + std::to_string(count_));
            write_file(script_, script);
            ::setenv("VUQ_STANDIN_SCRIPT", script_.c_str(), 1);
        }
        if (mode == "slow") {
            delay_file_ = FrontEnd::get().root() / ("delay_" + std::to_string(count_));
            ::setenv("VUQ_STANDIN_BEHIND", VUQ_SERVICE_BINARY, 1);
            ::setenv("VUQ_STANDIN_DELAY_FILE", delay_file_.c_str(), 1);
        }
    }
    ~StandIn() {
        vuq_roraravu::roraravuprocess::override_service_executable_path(VUQ_SERVICE_BINARY);
        ::unsetenv("VUQ_STANDIN_MODE");
        ::unsetenv("VUQ_STANDIN_SCRIPT");
        ::unsetenv("VUQ_STANDIN_BEHIND");
        ::unsetenv("VUQ_STANDIN_DELAY_FILE");
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // "slow" only: how late every reply comes from now on, in the children already running too;
    // with `only`, just the replies that start with that text.
    void set_delay(std::chrono::milliseconds delay, const std::string& only = "") const {
        write_file(delay_file_, std::to_string(delay.count()) + (only.empty() ? "" : " " + only));
    }

    // "slow" only: whether a child of this stand-in holds back a reply that starts with `reply` now
    // (a request waits on the late service).
    [[nodiscard]] bool holding(const std::string& reply = "") const {
        const std::string prefix = delay_file_.filename().native() + ".held.";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(delay_file_.parent_path(), ignored)) {
            const std::string name = entry.path().filename().native();
            if (!name.starts_with(prefix) || name.ends_with(".new")) continue;
            // One that was killed while it held a reply leaves its file behind.
            const pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
            if (pid <= 0 || ::kill(pid, 0) != 0) continue;
            if (read_file(entry.path()).starts_with(reply)) return true;
        }
        return false;
    }

private:
    static inline int count_ = 0;
    std::filesystem::path script_;
    std::filesystem::path delay_file_;
};

}  // namespace vuq_roraravu_test
