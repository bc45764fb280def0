#pragma once
// Service children started while a StandIn lives are the stand-in program, misbehaving as its mode
// says (see tests/programs/standin_service.cpp); the real service again afterwards.
//
//   vuq_roraravu_test::StandIn hung("script", "{\"Reply\":{\"Misc\":\"DumpSysinfo\"}}\n");
//   ... take the token: the stand-in answers the version and log file, then the script ...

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
        if (!script.empty()) {
            script_ = FrontEnd::get().root() / ("script_" + std::to_string(++count_));
            write_file(script_, script);
            ::setenv("VUQ_STANDIN_SCRIPT", script_.c_str(), 1);
        }
    }
    ~StandIn() {
        vuq_roraravu::roraravuprocess::override_service_executable_path(VUQ_SERVICE_BINARY);
        ::unsetenv("VUQ_STANDIN_MODE");
        ::unsetenv("VUQ_STANDIN_SCRIPT");
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

private:
    static inline int count_ = 0;
    std::filesystem::path script_;
};

}  // namespace vuq_roraravu_test
