#pragma once
// Helpers of the report and dump tests: a child process with its own run-record state, command
// output, and small executable scripts.

#include "run_support_fixtures.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vuq_test {

// Identity, base directory and run directory exist once per process: each case runs `body` in a
// fresh child, with the investigator base <tmp>/base and, unless `no_run_directory`, a dated run
// directory whose log file <run dir>/report_test.log takes every record.
template <class Body>
void in_investigator_child(const TempDir& tmp, Body body, bool no_run_directory = false) {
    auto child = [&] {
        vuq_base::misc::init("com", "Tarvelo", "Report Test", "report_test", "1");
        vuq_investigator::misc::init(tmp / "base");
        if (!no_run_directory) {
            vuq_base::logging::Builder builder;
            builder.no_console(true).no_log_folder(true);
            (void)builder.build(vuq_investigator::proc_dir::proc_dir());
            // Start from an empty log (the logger appends): the cases look at their own records only.
            (void)truncate(vuq_base::logging::current_log_file().c_str(), 0);
        }
        body();
        _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

struct CommandOutput {
    int status = -1;
    std::string text;
};

// Runs a shell command line, collecting its standard output.
inline CommandOutput run_shell(const std::string& command_line) {
    CommandOutput out;
    FILE* pipe = popen(command_line.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.text.append(buffer.data(), n);
    int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Writes an executable shell script.
inline void write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

} // namespace vuq_test
