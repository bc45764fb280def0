#pragma once
// Messages of the test-recording dialog and its rows of recorded files.

#include "ui/messages/common.hpp"

namespace vuq_roraravu::ui::test_dialog::file_factory {

// What happened to a watched file, as the file-watch service reports it.
enum class FileEventKind {
    Any,             // unspecified
    Access,          // opened or read
    Create,
    ModifyData,      // written to
    ModifyMetadata,  // permissions, times
    ModifyName,      // moved or renamed
    Remove,
    Other,
};

struct FileEvent {
    FileEventKind kind = FileEventKind::Any;
    // The file or files concerned (a rename may name both ends).
    std::vector<std::filesystem::path> paths;
    // Links the two halves of one rename; none when the watch service gives none.
    std::optional<std::uint32_t> tracker;

    friend bool operator==(const FileEvent&, const FileEvent&) = default;
};
// FileEvent { kind: Modify(Name), paths: ["/x.mkv"], tracker: Some(7) }
vuq_base::DebugNode debug_node(const FileEvent& event);

struct FileFactoryPrivateMsg {
    // Open the file.
    VUQ_UNIT_VARIANT(ViewFile);
    struct WatcherEvent {
        FileEvent event;
        VUQ_VARIANT_FIELDS(WatcherEvent, event)
    };
    VUQ_MESSAGE_TYPE(FileFactoryPrivateMsg, ViewFile, WatcherEvent)
};

struct FileFactoryMsg {
    VUQ_PRIVATE_MESSAGE(FileFactoryPrivateMsg);
    VUQ_UNIT_VARIANT(OverwrittenState);
    VUQ_UNIT_VARIANT(EnableViewBtn);
    VUQ_MESSAGE_TYPE(FileFactoryMsg, PrivateMessage, OverwrittenState, EnableViewBtn)
};

}  // namespace vuq_roraravu::ui::test_dialog::file_factory

namespace vuq_roraravu::ui::test_dialog {

struct TestDialogPrivateMsg {
    VUQ_UNIT_VARIANT(ShowKillBtn);
    VUQ_UNIT_VARIANT(UpdateDuration);
    VUQ_UNIT_VARIANT(CheckRecordingStatus);
    // The remove-recorded-files check button's state after a toggle.
    struct RemoveRecordedToggled {
        bool active;
        VUQ_VARIANT_FIELDS(RemoveRecordedToggled, active)
    };
    VUQ_UNIT_VARIANT(StopPressed);
    VUQ_UNIT_VARIANT(KillPressed);
    VUQ_UNIT_VARIANT(ClosePressed);
    VUQ_UNIT_VARIANT(OpenLogFile);
    VUQ_UNIT_VARIANT(OpenReportDialog);
    // Sent by the Escape key.
    VUQ_UNIT_VARIANT(EscapePressed);
    // The child of test number `test` has been spawned and writes its log into `log_file`.
    struct ChildSpawned {
        std::uint64_t test;
        std::filesystem::path log_file;
        VUQ_VARIANT_FIELDS(ChildSpawned, test, log_file)
    };
    VUQ_MESSAGE_TYPE(TestDialogPrivateMsg, ShowKillBtn, UpdateDuration, CheckRecordingStatus, RemoveRecordedToggled,
                     StopPressed, KillPressed, ClosePressed, OpenLogFile, OpenReportDialog, EscapePressed,
                     ChildSpawned)
};

struct TestDialogMsg {
    VUQ_PRIVATE_MESSAGE(TestDialogPrivateMsg);
    // Start a test recording of this configuration.
    struct Start {
        Configuration configuration;
        VUQ_VARIANT_FIELDS(Start, configuration)
    };
    VUQ_MESSAGE_TYPE(TestDialogMsg, PrivateMessage, Start)
};

// The paths of the files recorded so far; the component receives Reply<TestDialogCmd>.
struct TestDialogCmd {
    struct Started {
        vuq_base::Result<void> result;
        VUQ_VARIANT_FIELDS(Started, result)
    };
    struct Stopped {
        vuq_base::Result<std::vector<std::string>> result;
        VUQ_VARIANT_FIELDS(Stopped, result)
    };
    struct UpdateLocations {
        vuq_base::Result<std::vector<std::string>> result;
        VUQ_VARIANT_FIELDS(UpdateLocations, result)
    };
    // The child was killed and has ended; `locations` are the files it still held open for
    // writing that its location pattern could have named.
    struct Killed {
        std::vector<std::string> locations;
        VUQ_VARIANT_FIELDS(Killed, locations)
    };
    VUQ_MESSAGE_TYPE(TestDialogCmd, Started, Stopped, UpdateLocations, Killed)
};

}  // namespace vuq_roraravu::ui::test_dialog
