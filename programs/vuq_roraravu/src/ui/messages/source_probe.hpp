#pragma once
// Messages of the source probe page and its step rows.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::source_probe::step_factory {

struct StepFactoryPrivateMsg {
    VUQ_UNIT_VARIANT(OpenLogFile);
    // The step's child has started and writes this log file.
    struct LogFileKnown {
        std::filesystem::path log_file;
        VUQ_VARIANT_FIELDS(LogFileKnown, log_file)
    };
    VUQ_MESSAGE_TYPE(StepFactoryPrivateMsg, OpenLogFile, LogFileKnown)
};

struct StepFactoryInput {
    VUQ_PRIVATE_MESSAGE(StepFactoryPrivateMsg);
    // Start this step.
    VUQ_UNIT_VARIANT(Run);
    VUQ_UNIT_VARIANT(Cancel);
    VUQ_MESSAGE_TYPE(StepFactoryInput, PrivateMessage, Run, Cancel)
};

struct StepFactoryOutput {
    // The step's row index and whether it succeeded.
    struct Finished {
        std::uint64_t index;
        bool success;
        VUQ_VARIANT_FIELDS(Finished, index, success)
    };
    VUQ_MESSAGE_TYPE(StepFactoryOutput, Finished)
};

// One variant per probe command; the row receives Reply<StepFactoryCmd>.
struct StepFactoryCmd {
    struct Source {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(Source, result)
    };
    // The probe's report text.
    struct SourcePad {
        vuq_base::Result<std::string> result;
        VUQ_VARIANT_FIELDS(SourcePad, result)
    };
    struct SourceFull {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(SourceFull, result)
    };
    VUQ_MESSAGE_TYPE(StepFactoryCmd, Source, SourcePad, SourceFull)
};

}  // namespace vuq_roraravu::ui::source_probe::step_factory

namespace vuq_roraravu::ui::source_probe {

struct SourceProbePrivateMsg {
    struct StepFactoryMsg {
        step_factory::StepFactoryOutput output;
        VUQ_VARIANT_FIELDS(StepFactoryMsg, output)
    };
    // The Back button; also sent by the Escape key.
    VUQ_UNIT_VARIANT(Cancel);
    // The Apply button.
    VUQ_UNIT_VARIANT(Ok);
    VUQ_MESSAGE_TYPE(SourceProbePrivateMsg, StepFactoryMsg, Cancel, Ok)
};

struct SourceProbeMsg {
    struct Probe {
        Source source;
        VUQ_VARIANT_FIELDS(Probe, source)
    };
    VUQ_PRIVATE_MESSAGE(SourceProbePrivateMsg);
    VUQ_MESSAGE_TYPE(SourceProbeMsg, Probe, PrivateMessage)
};

// To the main window: `Cancel` becomes its `BackToPageEditSource`, `Ok` its `SourceAddOrChange`,
// `OpenReportDialog` its `OpenReportDialog`.
struct SourceProbeOutput {
    VUQ_UNIT_VARIANT(Cancel);
    struct Ok {
        Source source;
        VUQ_VARIANT_FIELDS(Ok, source)
    };
    VUQ_UNIT_VARIANT(OpenReportDialog);
    VUQ_MESSAGE_TYPE(SourceProbeOutput, Cancel, Ok, OpenReportDialog)
};

}  // namespace vuq_roraravu::ui::source_probe
