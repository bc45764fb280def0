#pragma once
// Messages of the problem-report dialog, shown at start-up when earlier runs failed.

#include <filesystem>

#include "vuq_base/error.hpp"
#include "vuq_ui_components/message.hpp"
#include "vuq_ui_components/widget_ref.hpp"

namespace vuq_investigator::problem_report_dialog {

using vuq_ui_components::WidgetRef;

struct ProblemReportDialogPrivateMsg {
    VUQ_UNIT_VARIANT(NoOperation);
    struct SwitchForwardTo {
        WidgetRef page;
        VUQ_VARIANT_FIELDS(SwitchForwardTo, page)
    };
    struct SwitchBackwardTo {
        WidgetRef page;
        VUQ_VARIANT_FIELDS(SwitchBackwardTo, page)
    };
    VUQ_UNIT_VARIANT(ShowBackwardToStartPage);
    VUQ_UNIT_VARIANT(OpenFileChooser);
    // Write the report archive to this path.
    struct CreateReport {
        std::filesystem::path path;
        VUQ_VARIANT_FIELDS(CreateReport, path)
    };
    VUQ_UNIT_VARIANT(MoveToTrash);
    VUQ_UNIT_VARIANT(EscapePressed);
    VUQ_MESSAGE_TYPE(ProblemReportDialogPrivateMsg, NoOperation, SwitchForwardTo, SwitchBackwardTo,
                     ShowBackwardToStartPage, OpenFileChooser, CreateReport, MoveToTrash, EscapePressed)
};

struct ProblemReportDialogMsg {
    // Show the dialog for the window that holds this widget.
    struct Present {
        WidgetRef parent;
        VUQ_VARIANT_FIELDS(Present, parent)
    };
    VUQ_PRIVATE_MESSAGE(ProblemReportDialogPrivateMsg);
    VUQ_MESSAGE_TYPE(ProblemReportDialogMsg, Present, PrivateMessage)
};

// Sent for every close request of the dialog's window.
struct ProblemReportDialogOutput {
    VUQ_UNIT_VARIANT(Closed);
    VUQ_MESSAGE_TYPE(ProblemReportDialogOutput, Closed)
};

// The outcome of packing or trashing the records, which run off the GUI thread.
struct ProblemReportDialogCmd {
    struct ReportCreated {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(ReportCreated, result)
    };
    struct MovedToTrash {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(MovedToTrash, result)
    };
    VUQ_MESSAGE_TYPE(ProblemReportDialogCmd, ReportCreated, MovedToTrash)
};

}  // namespace vuq_investigator::problem_report_dialog
