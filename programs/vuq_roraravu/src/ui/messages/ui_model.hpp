#pragma once
// Messages of the main window, `UIModel`.

#include "ui/messages/sources.hpp"

namespace vuq_roraravu::ui::model {

// A GtkStackTransitionType value (same numbers), kept apart from GTK's headers:
// gtk_stack_set_transition_type(stack, static_cast<GtkStackTransitionType>(transition)).
enum class StackTransition : int {
    None,
    Crossfade,
    SlideRight,
    SlideLeft,
    SlideUp,
    SlideDown,
    SlideLeftRight,
    SlideUpDown,
    OverUp,
    OverDown,
    OverLeft,
    OverRight,
    UnderUp,
    UnderDown,
    UnderLeft,
    UnderRight,
    OverUpDown,
    OverDownUp,
    OverLeftRight,
    OverRightLeft,
    RotateLeft,
    RotateRight,
    RotateLeftRight,
};
vuq_base::DebugNode debug_node(StackTransition transition);  // SlideRight

// How the start-up checks ended.
struct InitializationResult {
    VUQ_UNIT_VARIANT(Done);
    // Start-up cannot go on; the log file, when known, is offered with the error.
    struct Error {
        std::optional<std::filesystem::path> log_file;
        vuq_base::Error error;
        VUQ_VARIANT_FIELDS(Error, log_file, error)
    };
    VUQ_MESSAGE_TYPE(InitializationResult, Done, Error)
};

struct UIModelMsg {
    VUQ_UNIT_VARIANT(NoOperation);
    struct InitializationMsg {
        InitializationResult result;
        VUQ_VARIANT_FIELDS(InitializationMsg, result)
    };
    // The window's close button was pressed (sent by the close guard).
    VUQ_UNIT_VARIANT(CloseRequest);
    VUQ_UNIT_VARIANT(Close);
    VUQ_UNIT_VARIANT(OpenPreferences);
    VUQ_UNIT_VARIANT(OpenTestDialog);
    VUQ_UNIT_VARIANT(OpenEnableAutoStartDialog);
    VUQ_UNIT_VARIANT(OpenDisableAutoStartDialog);
    VUQ_UNIT_VARIANT(OpenImportDialog);
    VUQ_UNIT_VARIANT(OpenExportDialog);
    struct ImportConfiguration {
        std::filesystem::path path;
        VUQ_VARIANT_FIELDS(ImportConfiguration, path)
    };
    struct ExportConfiguration {
        std::filesystem::path path;
        VUQ_VARIANT_FIELDS(ExportConfiguration, path)
    };
    // Reload the configuration from the service; the flag is the main window's to interpret.
    struct LoadConfiguration {
        bool flag;
        VUQ_VARIANT_FIELDS(LoadConfiguration, flag)
    };
    VUQ_UNIT_VARIANT(SaveConfiguration);
    VUQ_UNIT_VARIANT(SaveConfigurationAndClose);
    VUQ_UNIT_VARIANT(OpenReportDialog);
    VUQ_UNIT_VARIANT(OpenAboutDialog);
    VUQ_UNIT_VARIANT(OpenThirdPartyLicensesDialog);
    struct ChangeToPageOverview {
        StackTransition transition;
        VUQ_VARIANT_FIELDS(ChangeToPageOverview, transition)
    };
    VUQ_UNIT_VARIANT(BackToPageEditSource);
    // Add the source, or replace the source being edited.
    struct SourceAddOrChange {
        Source source;
        VUQ_VARIANT_FIELDS(SourceAddOrChange, source)
    };
    struct Sources {
        sources::SourcesOutput output;
        VUQ_VARIANT_FIELDS(Sources, output)
    };
    // Probe this source before it is applied.
    struct SourceProbe {
        Source source;
        VUQ_VARIANT_FIELDS(SourceProbe, source)
    };
    struct AutoStartChanged {
        bool enabled;
        VUQ_VARIANT_FIELDS(AutoStartChanged, enabled)
    };
    // The description of the recording sink element.
    struct OutSinkDescriptionReady {
        ElementDescription description;
        VUQ_VARIANT_FIELDS(OutSinkDescriptionReady, description)
    };
    VUQ_UNIT_VARIANT(ConfigurationLoaded);
    VUQ_UNIT_VARIANT(ErrorDialogClosePressed);
    VUQ_UNIT_VARIANT(AutoStartBtnPressed);
    VUQ_UNIT_VARIANT(EnableAutoStart);
    VUQ_UNIT_VARIANT(DisableAutoStart);
    VUQ_MESSAGE_TYPE(UIModelMsg, NoOperation, InitializationMsg, CloseRequest, Close, OpenPreferences, OpenTestDialog,
                     OpenEnableAutoStartDialog, OpenDisableAutoStartDialog, OpenImportDialog, OpenExportDialog,
                     ImportConfiguration, ExportConfiguration, LoadConfiguration, SaveConfiguration,
                     SaveConfigurationAndClose, OpenReportDialog, OpenAboutDialog, OpenThirdPartyLicensesDialog,
                     ChangeToPageOverview, BackToPageEditSource, SourceAddOrChange, Sources, SourceProbe,
                     AutoStartChanged, OutSinkDescriptionReady, ConfigurationLoaded, ErrorDialogClosePressed,
                     AutoStartBtnPressed, EnableAutoStart, DisableAutoStart)
};

// Results of the main window's background tasks: each service request's reply (it says whether the
// request ran, and if so its result and the service's log file).
struct UIModelCmd {
    struct LoadConfiguration {
        Reply<vuq_base::Result<Configuration>> reply;
        VUQ_VARIANT_FIELDS(LoadConfiguration, reply)
    };
    struct SaveConfiguration {
        Reply<vuq_base::Result<void>> reply;
        VUQ_VARIANT_FIELDS(SaveConfiguration, reply)
    };
    struct EnableAutoStart {
        Reply<vuq_base::Result<void>> reply;
        VUQ_VARIANT_FIELDS(EnableAutoStart, reply)
    };
    struct DisableAutoStart {
        Reply<vuq_base::Result<void>> reply;
        VUQ_VARIANT_FIELDS(DisableAutoStart, reply)
    };
    VUQ_MESSAGE_TYPE(UIModelCmd, LoadConfiguration, SaveConfiguration, EnableAutoStart, DisableAutoStart)
};

}  // namespace vuq_roraravu::ui::model
