#pragma once
// The create report dialog: on the user's request, a report archive of the run records is written to
// a file the user chooses, on a background job while a spinner turns; then the dialog shows the
// path and the support link and can open the report's folder.
//
//   auto report = launch<CreateReportDialog>({"VUQ Roraravu", "vuq_roraravu"}).detach();
//   report.emit(CreateReportDialogMsg::Present{WidgetRef(GTK_WIDGET(window))});
//
// A job's result is shown when it arrives, also in a hidden dialog. Reports of the whole process are
// written one after the other (proc_dir.hpp). Needs vuq_investigator::misc::init and
// vuq_ui_components::init.

#include <string>
#include <string_view>

#include "vuq_investigator/create_report_dialog/messages.hpp"
#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/native_dialogs.hpp"

typedef struct _AdwStatusPage AdwStatusPage;
typedef struct _AdwWindow AdwWindow;
typedef struct _GtkSpinner GtkSpinner;
typedef struct _GtkStack GtkStack;

namespace vuq_investigator::create_report_dialog {

// Display name and executable name of the application, kept for the dialog's lifetime.
struct CreateReportDialogInit {
    std::string_view app_name;
    std::string_view binary_name;
};

class CreateReportDialog {
public:
    using Init = CreateReportDialogInit;
    using Input = CreateReportDialogMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = CreateReportDialogCmd;
    using Root = AdwWindow;
    static constexpr std::string_view type_path = "vuq_investigator::create_report_dialog::CreateReportDialog";

    static AdwWindow* init_root();
    CreateReportDialog(Init init, AdwWindow* root, const vuq_ui_components::ComponentSender<CreateReportDialog>& sender);
    void update(CreateReportDialogMsg msg, const vuq_ui_components::ComponentSender<CreateReportDialog>& sender);
    void update_cmd(CreateReportDialogCmd cmd, const vuq_ui_components::ComponentSender<CreateReportDialog>& sender);

    const std::string& report_file() const { return report_file_; }

    struct Widgets {
        AdwWindow* window;
        GtkStack* stack;
        AdwStatusPage* start_page;
        GtkWidget* progress_page;
        GtkSpinner* spinner;
        AdwStatusPage* success_page;
        AdwStatusPage* error_page;
        GtkWidget* choose_file_row;
        GtkWidget* open_directory_row;
        GtkWidget* choose_other_file_row;
    };
    const Widgets& widgets() const { return widgets_; }
    const vuq_ui_components::Controller<vuq_ui_components::native_dialogs::SaveDialog>& chooser() const {
        return chooser_;
    }

private:
    std::string_view app_name_;
    std::string_view binary_name_;
    std::string report_file_;
    Widgets widgets_{};
    vuq_ui_components::Controller<vuq_ui_components::native_dialogs::SaveDialog> chooser_;
};

}  // namespace vuq_investigator::create_report_dialog
