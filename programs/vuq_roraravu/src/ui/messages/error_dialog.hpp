#pragma once
// Messages of the error dialog.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::error_dialog {

struct ErrorDialogPrivateMsg {
    VUQ_UNIT_VARIANT(CloseRequest);
    VUQ_UNIT_VARIANT(OpenLogFile);
    VUQ_UNIT_VARIANT(OpenReportDialog);
    VUQ_MESSAGE_TYPE(ErrorDialogPrivateMsg, CloseRequest, OpenLogFile, OpenReportDialog)
};

struct ErrorDialogMsg {
    VUQ_PRIVATE_MESSAGE(ErrorDialogPrivateMsg);
    // The window title used for the next error.
    struct SetTitle {
        std::string title;
        VUQ_VARIANT_FIELDS(SetTitle, title)
    };
    // Show the error; the log file, when present, is what the dialog offers to open.
    struct ShowError {
        std::optional<std::filesystem::path> log_file;
        vuq_base::Error error;
        VUQ_VARIANT_FIELDS(ShowError, log_file, error)
    };
    VUQ_MESSAGE_TYPE(ErrorDialogMsg, PrivateMessage, SetTitle, ShowError)
};

// To the main window, as its `ErrorDialogClosePressed`.
struct ErrorDialogOutput {
    VUQ_UNIT_VARIANT(Closed);
    VUQ_MESSAGE_TYPE(ErrorDialogOutput, Closed)
};

}  // namespace vuq_roraravu::ui::error_dialog
