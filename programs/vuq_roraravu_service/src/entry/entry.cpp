/*
 * Runs the service process from start to exit: it sets up identity, folders and localization,
 * parses the command line, and either prints the terms or builds the run directory and logging
 * before dispatching one subcommand. The record and stdin commands run the roraravu in repeated
 * main-loop passes until it reports it is done, while the configuration, auto-start, launch and
 * device-monitor commands run once. The roraravu hands its device monitor to a slot owned by run,
 * so the device providers are stopped only after the run's status and report are final, under a
 * watchdog that ends the process if a stop hangs.
 */
#include "entry/entry.hpp"

#include "command_line/commandline.hpp"
#include "entry/glib_log.hpp"
#include "entry/terms.hpp"
#include "gst_helper/device_providers.hpp"
#include "gst_helper/init.hpp"
#include "gst_tools/device_monitor/device_monitor.hpp"
#include "gst_tools/launch/launch.hpp"
#include "localization/localization.hpp"
#include "roraravu/roraravu.hpp"
#include "roraravu/stdin_server.hpp"

#include "roraravu_common/misc/misc.hpp"
#include "segmentation/misc.hpp"
#include "vuq_base/about.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vuq_roraravu_service_lib::entry {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu_service";

using vuq_base::Result;
using roraravu::Roraravu;

// Writes the bytes as they are, with no format string, and flushes at once so each message is on
// standard output before the command returns.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// True when the environment allows styled output on standard output; the terms are then printed
// with terminal styles.
bool stdout_styled() { return commandline::styling_from_environment().out; }

// One pass after another until the roraravu asks to end.
Result<void> run_loop(const std::shared_ptr<Roraravu>& roraravu, bool stdin_mode,
                      const std::optional<std::filesystem::path>& configuration_file) {
    // Both run modes send GLib messages to the log before the first pass; only stdin mode also
    // claims the protocol output.
    route_glib_messages_to_log();
    if (stdin_mode) roraravu::claim_protocol_output();
    for (;;) {
        // Each pass gets a fresh main loop; the start, done under the roraravu's mutex, is handed
        // this loop, and a failed start ends the whole run with that error.
        roraravu::MainLoop loop = roraravu::new_main_loop();
        {
            std::lock_guard lock(roraravu->mutex());
            auto started = stdin_mode ? roraravu->start_use_stdin(loop)
                                      : roraravu->start_standalone(loop, configuration_file);
            if (!started) return started;
        }
        // The mutex is released for the whole time the loop runs and is taken again only for
        // finish.
        g_main_loop_run(loop.get());
        std::lock_guard lock(roraravu->mutex());
        auto finished = roraravu->finish();
        // A cleanup error ends the run with that error, labelled as the reason for exiting; finish
        // returning true ends the run successfully, and false starts another pass with a new loop.
        if (!finished) return vuq_base::fail(std::move(finished.error()).context("Exit because of cleanup error"));
        if (*finished) return {};
    }
}

Result<void> run_command(const std::shared_ptr<Roraravu>& roraravu, const commandline::CliArgs& args) {
    using commandline::Commands;
    // No subcommand means a standalone recording run without a configuration file.
    if (!args.command) return run_loop(roraravu, false, std::nullopt);
    const auto& command = args.command->value;
    if (const auto* record = std::get_if<Commands::Record>(&command)) {
        std::optional<std::filesystem::path> file;
        if (record->value.configuration_file) file = *record->value.configuration_file;
        return run_loop(roraravu, false, file);
    }
    // The stdin subcommand serves standard input and reads no configuration file.
    if (std::holds_alternative<Commands::Stdin>(command)) return run_loop(roraravu, true, std::nullopt);
    if (const auto* config = std::get_if<Commands::Config>(&command)) {
        const auto& sub = config->value.command.value;
        if (const auto* e = std::get_if<commandline::ConfigCommands::Export>(&sub)) {
            const std::string& path = e->value.configuration_file;
            if (auto done = Roraravu::export_configuration(path); !done) return done;
            print("Configuration was successfully exported to '" + path + "'\n");
            return {};
        }
        // Any Config subcommand other than Export is taken to be Import; the success line is
        // printed only after the import succeeded.
        const auto& i = std::get<commandline::ConfigCommands::Import>(sub);
        if (auto done = Roraravu::import_configuration(i.value.configuration_file); !done) return done;
        print("Configuration was successfully imported\n");
        return {};
    }
    if (const auto* auto_start = std::get_if<Commands::AutoStart>(&command)) {
        // The auto-start state is read or changed with the roraravu's mutex held.
        std::lock_guard lock(roraravu->mutex());
        const auto& sub = auto_start->value.command.value;
        if (std::holds_alternative<commandline::AutoStartCommands::Status>(sub)) {
            auto enabled = context(roraravu->auto_start_is_enabled(), "Cannot get auto start status");
            if (!enabled) return vuq_base::fail(std::move(enabled.error()));
            print(*enabled ? "Auto start is enabled\n" : "Auto start is disabled\n");
            return {};
        }
        // Any auto-start subcommand other than Status and Enable disables auto start.
        const bool enable = std::holds_alternative<commandline::AutoStartCommands::Enable>(sub);
        if (auto done = roraravu->set_auto_start(enable); !done) return done;
        print(enable ? "Auto start is enabled for the current user, please log out and log in again to start the "
                       "roraravu\n"
                     : "Auto start is disabled for the current user, please log out and log in again to stop the "
                       "roraravu\n");
        return {};
    }
    // Only launch and device-monitor reach this line; they get GLib messages routed to the log,
    // while the configuration and auto-start commands above leave GLib's default handler in place.
    route_glib_messages_to_log();
    if (const auto* launch = std::get_if<Commands::Launch>(&command)) return gst_tools::launch::run(launch->value);
    return gst_tools::device_monitor::run(std::get<Commands::DeviceMonitor>(command).value);
}

// How long the device providers may take to stop once the run has ended.
constexpr auto kProvidersStopBound = std::chrono::seconds(10);

// Stops the providers the run left running. Everything of the run is written by then: a provider
// that hangs in its stop ends the process with the run's status when the bound has passed.
void stop_device_providers(roraravu::DeviceMonitorSlot& device_monitor, int status) {
    // When the run handed over no monitor there is nothing to stop, so no watchdog thread is
    // started.
    if (!device_monitor.holds_monitor()) return;
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread watchdog;
    // The watchdog shares mutex, stopped and done by reference; they outlive it because it is
    // joined before this function returns.
    try {
        watchdog = std::thread([&] {
            std::unique_lock lock(mutex);
            // The predicate makes a notify sent before the wait, or a spurious wakeup, harmless:
            // the watchdog returns as soon as done is true, and after 10 seconds without it ends
            // the process.
            if (stopped.wait_for(lock, kProvidersStopBound, [&] { return done; })) return;
            VUQ_ERROR(kTarget, "The device providers did not stop within {} s", kProvidersStopBound.count());
            // Flushes every C stream because _exit skips the normal flushing, then exits with the
            // run's status without running destructors or atexit handlers.
            std::fflush(nullptr);
            ::_exit(status);
        });
    } catch (const std::system_error&) {
        // Without a watchdog the providers still stop, unbounded.
    }
    // Clearing the slot is the step that stops the providers, and it blocks for as long as a
    // provider's stop takes.
    device_monitor.clear();
    {
        // done is set under the mutex before the notify, so the watchdog either sees it on its
        // first check or is woken for it.
        std::lock_guard lock(mutex);
        done = true;
    }
    stopped.notify_one();
    // The thread is not joinable only when it could not be created.
    if (watchdog.joinable()) watchdog.join();
}

// Steps after the run directory and logging exist; an error ends the run with status 1. The
// roraravu's device monitor ends up in `device_monitor`.
Result<void> run_after_logging(const commandline::CliArgs& args, roraravu::DeviceMonitorSlot& device_monitor) {
    VUQ_TRACE(kTarget, "commandline arguments: {}", commandline::debug_text(args));
    vuq_investigator::misc::log_sysinfo(vuq_base::logging::Level::Info);

    // A report export archives the earlier panics and finishes without creating the roraravu or
    // running any subcommand.
    if (args.export_report) {
        vuq_investigator::proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);
        if (auto archived = vuq_investigator::proc_dir::archive_and_remove_panics(*args.export_report); !archived) {
            return archived;
        }
        print(localization::language_loader().get(
                  "report-creation-succeeded", {{"file_name", vuq_base::lossy_utf8(args.export_report->native())}}) +
              "\n");
        return {};
    }

    g_set_prgname(vuq_base::about::about().app_name.c_str());
    roraravu_common::misc::init();
    (void)segmentation::misc::init();
    gst_helper::set_environment();
    auto roraravu = Roraravu::new_();
    if (!roraravu) return vuq_base::fail(std::move(roraravu.error()));
    roraravu::watch_x_connections((*roraravu)->weak_self());
    // The device monitor is handed over whether the command succeeded or failed, so run can stop
    // its providers in both cases.
    auto ran = run_command(*roraravu, args);
    (*roraravu)->hand_over_device_monitor(device_monitor);
    return ran;
}

} // namespace

int run(int argc, char** argv) {
    // A closed pipe is a write error, not a signal that ends the process.
    ::signal(SIGPIPE, SIG_IGN);

    vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu Service", "vuq_roraravu_service", "3.2.1");
    // The investigator keeps its data under the data-local folder derived from the identity set on
    // the line before.
    vuq_investigator::misc::init(vuq_base::misc::project_dirs().data_local_folder);
    localization::init();
    const commandline::CliArgs args = commandline::CliArgs::from_command_line(argc, argv);

    if (args.eula) {
        // The terms write non-breaking hyphens as an HTML entity; a terminal gets a plain one.
        std::string terms;
        const std::string_view source = terms_text();
        constexpr std::string_view entity = "&#8209;";
        // Worked through, "End&#8209;User" becomes "End-User": the text before each entity is
        // copied, a hyphen replaces the seven-character entity, and the search resumes after it.
        for (std::size_t at = 0; at < source.size();) {
            const std::size_t found = source.find(entity, at);
            // On the last round found is npos, and substr clamps the count so the remaining tail
            // is copied.
            terms.append(source.substr(at, found - at));
            if (found == std::string_view::npos) break;
            terms.push_back('-');
            at = found + entity.size();
        }
        print(render_markdown(terms, stdout_styled()));
        // The terms path writes its success report and returns 0 before any logging is built.
        vuq_investigator::proc_dir::write_report_success();
        return 0;
    }

    const bool stdin_mode =
        args.command && std::holds_alternative<commandline::Commands::Stdin>(args.command->value);
    // In stdin mode the run directory is the working directory passed with the command.
    if (stdin_mode) {
        vuq_investigator::proc_dir::set_proc_dir(
            std::get<commandline::Commands::Stdin>(args.command->value).value.cwd);
    }
    vuq_investigator::proc_dir::setup_panic();

    vuq_base::logging::Builder builder;
    // In stdin mode the log writes neither to the console nor to a log folder.
    builder.no_console(stdin_mode).no_log_folder(stdin_mode);
    Result<void> outcome = builder.build(vuq_investigator::proc_dir::proc_dir());
    roraravu::DeviceMonitorSlot device_monitor;
    // run_after_logging runs only when logging was built; a build failure goes straight to
    // finish_run as the outcome.
    if (outcome) outcome = run_after_logging(args, device_monitor);
    // The status is fixed here, before the providers are stopped, so a hanging stop ends the
    // process with this same status.
    const int status = vuq_investigator::proc_dir::finish_run(outcome, kTarget);
    // The device providers are stopped last: the sound servers' providers have crashed in their
    // teardown, which then took the Exit reply, the report and the lock's removal with it. One whose
    // stop breaks the process is not stopped at all: the process then ends here, without it.
    stop_device_providers(device_monitor, status);
    // When a provider was left running, this ends the process with _exit, which skips the static
    // destructors.
    gst_helper::end_if_providers_left_running(status);
    return status;
}

} // namespace vuq_roraravu_service_lib::entry
