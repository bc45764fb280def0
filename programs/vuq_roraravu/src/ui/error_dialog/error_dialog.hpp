#pragma once
// The error dialog: one error with its whole chain of causes, as plain text (an error that holds
// "<" or "&" shows them as written), the service's log file to open when the error came from the
// service, and a button for a support report. Closing it, by "_Close", Escape or the window
// manager, tells the main window once and hides it; the next ShowError shows it again.
//
//   auto errors = launch<ErrorDialog>(title).forward(sender.input_sender(), [](ErrorDialogOutput) { ... });
//   errors.emit(ErrorDialogMsg::SetTitle{"Load configuration error"});
//   errors.emit(ErrorDialogMsg::ShowError{log_file, std::move(error)});

#include <filesystem>
#include <optional>
#include <string>

#include "misc/close_request_guard.hpp"
#include "ui/messages/error_dialog.hpp"
#include "vuq_investigator/create_report_dialog/create_report_dialog.hpp"
#include "vuq_ui_components/component.hpp"

typedef struct _AdwWindow AdwWindow;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::error_dialog {

class ErrorDialog {
public:
    // The first window title.
    using Init = std::string;
    using Input = ErrorDialogMsg;
    using Output = ErrorDialogOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::error_dialog::ErrorDialog";

    static AdwWindow* init_root();
    ErrorDialog(std::string title, AdwWindow* root, const vuq_ui_components::ComponentSender<ErrorDialog>& sender);
    void update(ErrorDialogMsg msg, const vuq_ui_components::ComponentSender<ErrorDialog>& sender);
    void update_view(const vuq_ui_components::ComponentSender<ErrorDialog>& sender);

    const std::string& title() const { return title_; }
    const std::string& error_text() const { return error_text_; }
    const std::optional<std::filesystem::path>& log_file() const { return log_file_; }

    struct Widgets {
        GtkLabel* error_label;
        GtkWidget* open_log_button;
        GtkWidget* create_report_button;
        GtkWidget* close_button;
    };
    const Widgets& widgets() const { return widgets_; }
    const vuq_ui_components::Controller<vuq_investigator::create_report_dialog::CreateReportDialog>&
    create_report_dialog() const {
        return create_report_dialog_;
    }

private:
    std::string title_;
    std::string error_text_;
    std::optional<std::filesystem::path> log_file_;
    misc::CloseRequestGuard close_guard_;
    std::optional<vuq_base::Error> error_;
    vuq_ui_components::Controller<vuq_investigator::create_report_dialog::CreateReportDialog> create_report_dialog_;

    AdwWindow* window_;
    Widgets widgets_{};
};

}  // namespace vuq_roraravu::ui::error_dialog
