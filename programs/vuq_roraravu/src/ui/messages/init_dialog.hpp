#pragma once
// Messages of the start-up check dialog.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::init_dialog {

struct InitDialogPrivateMsg {
    // Run the next start-up step.
    VUQ_UNIT_VARIANT(InitializationStep);
    // The problem-report dialog has been closed; the checks go on.
    VUQ_UNIT_VARIANT(ProblemReportDialogClosed);
    VUQ_MESSAGE_TYPE(InitDialogPrivateMsg, InitializationStep, ProblemReportDialogClosed)
};

struct InitDialogMsg {
    VUQ_PRIVATE_MESSAGE(InitDialogPrivateMsg);
    VUQ_MESSAGE_TYPE(InitDialogMsg, PrivateMessage)
};

// To the main window, in the order in which they can come.
struct InitDialogOutput {
    // The description of the recording sink.
    struct AvailableOutSinkReady {
        ElementDescription description;
        VUQ_VARIANT_FIELDS(AvailableOutSinkReady, description)
    };
    struct AutoStartEnabled {
        bool enabled;
        VUQ_VARIANT_FIELDS(AutoStartEnabled, enabled)
    };
    // Start-up cannot go on; the log file, when known, is offered with the error.
    struct CriticalError {
        std::optional<std::filesystem::path> log_file;
        vuq_base::Error error;
        VUQ_VARIANT_FIELDS(CriticalError, log_file, error)
    };
    VUQ_UNIT_VARIANT(Finished);
    VUQ_MESSAGE_TYPE(InitDialogOutput, AvailableOutSinkReady, AutoStartEnabled, CriticalError, Finished)
};

// The component receives Reply<InitDialogCmd>.
struct InitDialogCmd {
    struct CreateSysInfoDump {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(CreateSysInfoDump, result)
    };
    struct CreatePluginRegisterDump {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(CreatePluginRegisterDump, result)
    };
    struct GetRoraravuElementSpecs {
        vuq_base::Result<std::vector<ElementDescription>> result;
        VUQ_VARIANT_FIELDS(GetRoraravuElementSpecs, result)
    };
    struct GetAutoStartState {
        vuq_base::Result<bool> result;
        VUQ_VARIANT_FIELDS(GetAutoStartState, result)
    };
    VUQ_MESSAGE_TYPE(InitDialogCmd, CreateSysInfoDump, CreatePluginRegisterDump, GetRoraravuElementSpecs,
                     GetAutoStartState)
};

}  // namespace vuq_roraravu::ui::init_dialog
