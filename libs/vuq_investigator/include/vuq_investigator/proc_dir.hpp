#pragma once
// The run directory: one locked directory per run of a program, with its exit report and panic
// files.
//
//   vuq_investigator::misc::init(base);
//   if (stdin_mode) vuq_investigator::proc_dir::set_proc_dir(cwd);   // handed in by the caller
//   vuq_investigator::proc_dir::setup_panic();    // makes <base>/run/<%Y-%m-%d_%H_%M_%S> otherwise
//   builder.build(vuq_investigator::proc_dir::proc_dir());
//   ...
//   ok ? vuq_investigator::proc_dir::write_report_success()
//      : vuq_investigator::proc_dir::write_report_error(error);
//
// A running program holds an exclusive flock on <run directory>/run.lock; the exit report deletes
// the file. Before a dated directory is made, the run folder is cleaned up: runs that died get an
// "aborted" exit report, runs that left panic files stay, and of the other finished runs the 20
// newest remain. A directory whose lock is held is never touched, and no link is followed when
// deleting.

#include "vuq_base/error.hpp"
#include "vuq_base/panic.hpp"

#include <filesystem>
#include <string_view>

namespace vuq_investigator::proc_dir {

// Text written into exit_report.txt of a run found dead (164 bytes, no line break).
inline constexpr std::string_view kAbortedReport =
    "The program run was aborted unexpectedly.\nThis behavior is typically caused by a SIGKILL, "
    "but it can also be the result of a program crash or immediate termination.";

// Makes `path` this run's directory, creating and locking it. Panics with "Proc directory already
// set: \"<path>\"" when the run directory is set already.
void set_proc_dir(std::filesystem::path path);

// The run folder: <base directory>/run.
const std::filesystem::path& default_proc_dir();

// This run's directory; the first call without set_proc_dir cleans up the run folder and makes
// a new dated directory there.
const std::filesystem::path& proc_dir();

// Append the success or error text to exit_report.txt, then release the lock (run.lock is
// deleted). Failures to write are logged as warnings. A run ends once: only the first report of
// the process is written, from whichever thread; the result is whether this call wrote it.
bool write_report_success();
bool write_report_error(const vuq_base::Error& error);

// The end of a program's run: an error is logged in the detailed form under `log_target`, the
// exit report records the outcome, and the exit status follows from it (0 success, 1 error).
int finish_run(const vuq_base::Result<void>& outcome, std::string_view log_target);

// Whether `directory` directly holds a regular file (links followed) whose extension is "panic"
// or that has no extension. False for what is not a directory.
vuq_base::Result<bool> has_panic_files(const std::filesystem::path& directory);

// The clean-up done before a dated run directory is made (see above). Exposed for tests.
vuq_base::Result<void> cleanup_proc_dirs(const std::filesystem::path& run_folder);

// Failed runs and support archives. A failed run is an entry of the run folder that is a directory
// (not a link to one) with panic files (has_panic_files) and whose run.lock no running program
// holds, this one included. Nothing here follows a symbolic link.
//
//   if (*vuq_investigator::proc_dir::any_panic()) ... offer a report ...
//   vuq_investigator::proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);
//   auto archived = vuq_investigator::proc_dir::archive_and_remove_panics("/tmp/report.zip");

// Whether the run folder holds a failed run. A missing run folder is an error.
vuq_base::Result<bool> any_panic();

// Reports and trash moves take turns: one runs at a time in the process, a later call waits for it
// (at most 5 minutes, then "Another report is still being written"). Both do file work that can take
// long; a GUI runs them off its main thread.

// Moves every failed run into the user's trash (GIO, freedesktop trash).
vuq_base::Result<void> move_panics_to_trash();

using ArchiveHook = void (*)();

// Sets the hook that archive_and_remove_panics runs first (it writes dumps into the run directory).
// Once per process; a second call panics.
void proc_dir_archive_set_callback(ArchiveHook hook);

// Runs the hook, packs every entry of the run folder into the zip file `zip_file` (names
// <base name>/run/<entry>/...; runs held by another running program are left out), then deletes
// the failed runs. An archive that fails half-way is completed with what was written and nothing
// is deleted.
vuq_base::Result<void> archive_and_remove_panics(const std::filesystem::path& zip_file);

// Installs panic_hook for the whole process; reads proc_dir() first.
void setup_panic();

// Prints the panic report to standard error and writes it into
// <run directory>/<UTC RFC 3339 time>.panic.
void panic_hook(const vuq_base::PanicInfo& info);

} // namespace vuq_investigator::proc_dir
