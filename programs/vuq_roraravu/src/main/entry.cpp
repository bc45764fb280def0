#include "main/entry.hpp"

#include "localization/localization.hpp"
#include "main/command_line.hpp"
#include "main/ctrl_c.hpp"
#include "main/glib_log.hpp"
#include "main/resources.hpp"
#include "roraravuprocess/roraravuprocess.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "roraravuservice/work_beside.hpp"
#include "ui/init_dialog/init_dialog.hpp"
#include "ui/main_window/model.hpp"

#include "roraravu_common/misc/misc.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"
#include "vuq_ui_components/application.hpp"
#include "vuq_ui_components/init.hpp"

#include <adwaita.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vuq_roraravu::main {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu";
// Bounds of the end of the run: the service child's Exit and end, and background jobs.
constexpr auto kShutdownLimit = std::chrono::seconds(5);

using vuq_base::Result;

// Replaces the process with the service; returns only when that failed.
int exec_service(const std::vector<std::string>& args) {
    std::vector<std::string> command{roraravuprocess::service_executable_path().native()};
    forward_service_args(command, args);
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    VUQ_ERROR(kTarget, "{}", vuq_base::Error::last_os_error()
                                 .context("Cannot replace the process with " + command[0])
                                 .full_text());
    return 1;
}

Result<void> run_gui() {
    g_set_prgname("VUQ Roraravu");
    // Every thread from here on leaves these signals to the Ctrl-C thread.
    if (auto blocked = block_quit_signals(); !blocked) return blocked;

    // The service child starts, and is asked for the element list, while GTK starts and the window
    // is built: the start-up checks find both ready.
    vuq_base::spawn_named_thread("service-start", [] {
        roraravuservice::shared_service().prepare(&ui::init_dialog::ask_ahead);
    }).detach();
    register_resources();
    if (auto ready = vuq_ui_components::init(); !ready) return ready;
    set_up_icons();
    roraravu_common::misc::init();

    vuq_ui_components::set_main_application(GTK_APPLICATION(adw_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS)));
    if (auto handler = install_ctrl_c_handler(); !handler) return handler;
    vuq_ui_components::run_application<ui::model::UIModel>({});

    // Work beside the user's (the plug-in register dump) ends with the run.
    roraravuservice::end_work_beside(kShutdownLimit);
    roraravuservice::shared_service().shutdown(kShutdownLimit);
    vuq_ui_components::wait_for_blocking_jobs(kShutdownLimit);
    return {};
}

Result<void> run_after_command_line(const CliArgs& args) {
    vuq_base::logging::Builder builder;
    if (auto built = builder.build(vuq_investigator::proc_dir::proc_dir()); !built) return built;
    g_log_set_default_handler(glib_log_bridge, nullptr);
    vuq_investigator::proc_dir::proc_dir_archive_set_callback(&vuq_investigator::misc::dump_report_files);

    if (args.export_report) {
        if (auto archived = vuq_investigator::proc_dir::archive_and_remove_panics(*args.export_report); !archived) {
            return archived;
        }
        const std::string text = localization::language_loader().get(
            "report-creation-succeeded", {{"file_name", vuq_base::lossy_utf8(args.export_report->native())}});
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return {};
    }
    return run_gui();
}

} // namespace

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (std::find(args.begin(), args.end(), kExecServiceOption) != args.end()) return exec_service(args);

    vuq_base::misc::init("com", "Tarvelo", "VUQ Roraravu", "vuq_roraravu", "3.2.1");
    vuq_investigator::misc::init(vuq_base::misc::project_dirs().data_local_folder);
    vuq_investigator::proc_dir::setup_panic();
    localization::init();
    const CliArgs cli = from_command_line(args);

    return vuq_investigator::proc_dir::finish_run(run_after_command_line(cli), kTarget);
}

} // namespace vuq_roraravu::main
