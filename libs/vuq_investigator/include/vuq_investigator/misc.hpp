#pragma once
// Start-up of the run-record library, and the dumps that support reports carry.
//
//   vuq_base::misc::init(...);
//   vuq_investigator::misc::init(vuq_base::misc::project_dirs().data_local_folder);
//   vuq_investigator::misc::log_sysinfo(vuq_base::logging::Level::Info);
//
// The base directory holds the run folder "run" with one directory per run (proc_dir.hpp). The
// dumps land in the current run directory (created on first use) and never fail towards the
// caller: their problems are logged as warnings under the target vuq_investigator::misc.
//
//   vuq_investigator::misc::create_sysinfo_dump();          // appends a block to sysinfo.txt
//   vuq_investigator::misc::exec_cmd_and_dump_pipes(
//       vuq_investigator::misc::Command("nvidia-smi").arg("--query"));
//   // -> nvidia-smi_stdout.txt and nvidia-smi_stderr.txt, each starting with the line
//   //    "nvidia-smi" "--query"

#include "vuq_base/logging.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuq_investigator::misc {

// Stores the investigator base directory and loads the library's catalogue. Once per process,
// before any other call of the library; a second call panics with "Already initialized".
void init(std::filesystem::path base_directory);

// The stored base directory; panics with "Need to be initialized" before init.
const std::filesystem::path& base_directory();

// Logs "System='<name>' Kernel='<kernel>' OS='<long OS version>' Hostname=<host>" at `level`
// (absent values read "unknown"); asks nothing of the system when the entry would be dropped.
void log_sysinfo(vuq_base::logging::Level level);

// Appends one block of memory, system, disk, network and sensor figures to sysinfo.txt in the
// current run directory.
void create_sysinfo_dump();

// A program to run with its arguments, environment changes and working directory. The program is
// looked up through the PATH the child will have; it must be a bare name, which also names the
// dump files.
class Command {
public:
    explicit Command(std::string program);

    Command& arg(std::string value);
    Command& env(std::string name, std::string value);
    Command& env_remove(std::string name);
    // Start from an empty environment (changes made before are dropped).
    Command& env_clear();
    Command& current_dir(std::filesystem::path directory);
    // How long the command may run; then it is killed with everything it started (default 2
    // minutes). A dump never waits for a program that hangs.
    Command& time_limit(std::chrono::milliseconds limit);

    const std::string& program() const { return program_; }
    // The command as one line of text, as the dump files' header shows it:
    //   cd "/d" && env -u A B="v" ["prog"] "arg0" "arg1"
    std::string to_text() const;

    // The child's environment as NAME=value entries, from this process's environment.
    std::vector<std::string> child_environment() const;
    const std::vector<std::string>& args() const { return args_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::string program_;
    std::vector<std::string> args_;  // args_[0] is the program
    bool clear_ = false;
    std::map<std::string, std::optional<std::string>> env_;  // none: removed
    std::optional<std::filesystem::path> directory_;
    std::chrono::milliseconds limit_ = std::chrono::minutes(2);
};

// Runs the command to its end (the exit status is not looked at) with its standard output
// appended to <program>_stdout.txt and its standard error to <program>_stderr.txt in the current
// run directory, each file first getting the command's text as a header line. A command still
// running at its time limit is killed, with the warning "Cannot execute command: "<program>" did not
// end within N s and was stopped".
void exec_cmd_and_dump_pipes(Command command);

// The plug-in register dump: runs "gst-inspect-1.0 -a" with GST_DEBUG=3 and GST_REGISTRY set to
// <run directory>/registry.bin (deleted before and after), its PATH led by the directory of
// GST_PLUGIN_SCANNER (or GST_PLUGIN_SCANNER_1_0) when one is set, output into the dump files.
// Without a scanner directory the warning "Cannot determine path to gst-inspect" goes to
// `log_target` (the caller's module) and the child keeps the inherited PATH.
void dump_plugin_register(std::string_view log_target = "vuq_investigator::misc");

// The dumps of a support archive: sysinfo.txt, then "nvidia-smi --query" (at most 30 s) into its
// dump files.
// Meant as the archive hook (proc_dir::proc_dir_archive_set_callback).
void dump_report_files();

} // namespace vuq_investigator::misc
