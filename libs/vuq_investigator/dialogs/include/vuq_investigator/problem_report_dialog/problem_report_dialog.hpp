#pragma once
// The problem report dialog, shown by the start-up checks when earlier runs failed: the user packs
// their records into a report archive (which removes them) or moves them to the trash. Closing it
// without either keeps the records, and the dialog comes again at the next start. Every close of
// its window is told to the owner.
//
//   auto problems = launch<ProblemReportDialog>({"VUQ Roraravu", "vuq_roraravu"})
//       .forward(sender.input_sender(), [](ProblemReportDialogOutput) { return Msg{ProblemReportDialogClosed{}}; });
//   problems.emit(ProblemReportDialogMsg::Present{WidgetRef(GTK_WIDGET(window))});
//
// Packing and trashing run as background jobs; while one runs the dialog's actions wait. Needs
// vuq_investigator::misc::init (the catalogue) and vuq_ui_components::init.

#include <string>
#include <string_view>

#include "vuq_investigator/problem_report_dialog/messages.hpp"
#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/native_dialogs.hpp"

typedef struct _AdwStatusPage AdwStatusPage;
typedef struct _AdwWindow AdwWindow;
typedef struct _GtkStack GtkStack;

namespace vuq_investigator::problem_report_dialog {

// Display name and executable name of the application, kept for the dialog's lifetime.
struct ProblemReportDialogInit {
    std::string_view app_name;
    std::string_view binary_name;
};

class ProblemReportDialog {
public:
    using Init = ProblemReportDialogInit;
    using Input = ProblemReportDialogMsg;
    using Output = ProblemReportDialogOutput;
    using CommandOutput = ProblemReportDialogCmd;
    using Root = AdwWindow;
    static constexpr std::string_view type_path = "vuq_investigator::problem_report_dialog::ProblemReportDialog";

    static AdwWindow* init_root();
    ProblemReportDialog(Init init, AdwWindow* root, const vuq_ui_components::ComponentSender<ProblemReportDialog>& sender);
    void update(ProblemReportDialogMsg msg, const vuq_ui_components::ComponentSender<ProblemReportDialog>& sender);
    void update_cmd(ProblemReportDialogCmd cmd, const vuq_ui_components::ComponentSender<ProblemReportDialog>& sender);
    void update_view(const vuq_ui_components::ComponentSender<ProblemReportDialog>& sender);

    const std::string& report_file() const { return report_file_; }
    // A report or trash move is running.
    bool busy() const { return busy_; }

    struct Widgets {
        AdwWindow* window;
        GtkStack* stack;
        AdwStatusPage* start_page;
        AdwStatusPage* success_page;
        AdwStatusPage* error_page;
        GtkWidget* start_actions;  // the group of the start page's rows
        GtkWidget* choose_file_row;
        GtkWidget* move_to_trash_row;
        GtkWidget* back_row;
    };
    const Widgets& widgets() const { return widgets_; }
    const vuq_ui_components::Controller<vuq_ui_components::native_dialogs::SaveDialog>& chooser() const {
        return chooser_;
    }

private:
    using Sender = vuq_ui_components::ComponentSender<ProblemReportDialog>;
    void show_error(const char* title_attribute, const vuq_base::Error& error, const Sender& sender);

    std::string_view app_name_;
    std::string_view binary_name_;
    std::string report_file_;
    bool busy_ = false;
    Widgets widgets_{};
    vuq_ui_components::Controller<vuq_ui_components::native_dialogs::SaveDialog> chooser_;
};

}  // namespace vuq_investigator::problem_report_dialog
