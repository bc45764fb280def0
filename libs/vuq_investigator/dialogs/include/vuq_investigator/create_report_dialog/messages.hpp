#pragma once
// Messages of the create-report dialog, which packs the records of earlier runs into a report
// archive on the user's request.

#include <filesystem>

#include "vuq_base/error.hpp"
#include "vuq_ui_components/message.hpp"
#include "vuq_ui_components/widget_ref.hpp"

namespace vuq_investigator::create_report_dialog {

using vuq_ui_components::WidgetRef;

struct CreateReportDialogPrivateMsg {
    VUQ_UNIT_VARIANT(NoOperation);
    struct SwitchForwardTo {
        WidgetRef page;
        VUQ_VARIANT_FIELDS(SwitchForwardTo, page)
    };
    VUQ_UNIT_VARIANT(OpenFileChooser);
    // Write the report archive to this path.
    struct CreateReport {
        std::filesystem::path path;
        VUQ_VARIANT_FIELDS(CreateReport, path)
    };
    VUQ_UNIT_VARIANT(OpenDirectory);
    VUQ_MESSAGE_TYPE(CreateReportDialogPrivateMsg, NoOperation, SwitchForwardTo, OpenFileChooser, CreateReport,
                     OpenDirectory)
};

struct CreateReportDialogMsg {
    // Show the dialog for the window that holds this widget.
    struct Present {
        WidgetRef parent;
        VUQ_VARIANT_FIELDS(Present, parent)
    };
    VUQ_PRIVATE_MESSAGE(CreateReportDialogPrivateMsg);
    VUQ_MESSAGE_TYPE(CreateReportDialogMsg, Present, PrivateMessage)
};

// The outcome of writing one report; prints as Ok(()) or Err(...).
struct CreateReportDialogCmd {
    vuq_base::Result<void> result;

    friend vuq_base::DebugNode debug_node(const CreateReportDialogCmd& cmd) {
        return vuq_ui_components::messages::debug_value(cmd.result);
    }
};

}  // namespace vuq_investigator::create_report_dialog
