#pragma once
// The test recording dialog: records with the configuration being edited, before the user saves
// it, through a service child of its own (working directory "test_recording"). It shows the
// recording's state, its duration and one row per file the service reports (file_factory.hpp),
// polls the service every second, and offers Stop, Kill (three seconds after Stop, or while the
// child starts), the child's log file, a support report and Close, which by default removes the
// files this test recorded.
//
//   auto test = launch<TestDialog>({}).detach();
//   gtk_window_set_transient_for(GTK_WINDOW(test.root()), main_window);
//   test.emit(TestDialogMsg::Start{Configuration(data)});   // while a test is under way: shows it again
//
// Every request to the child runs in a background job, one at a time: starting the child and the
// recording, each status check, and Stop, which waits a bounded time for the child to end after
// Exit and kills it then. A Stop pressed while another job holds the child is kept and sent as
// soon as that job has returned; Kill is offered three seconds after the press either way. Kill
// ends the child at once, also one that is still starting, with what it started, and waits for it
// in a background job: the files the child still held open that the test's location pattern could
// have named are listed like the reported ones, and Close is offered once the child is gone. An
// error and the end of the dialog end the child at once; the end of the program, and the close of
// its main window, first stop a test under way (end_tests_then). A job's result that comes back
// after its test was replaced by a new one is dropped. The child's log file can be opened from the
// moment it has been spawned. The window manager's close only hides the dialog while the test goes
// on; Start while a test is under way shows that test again instead of starting another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "roraravuservice/roraravuservice.hpp"
#include "ui/messages/test_dialog.hpp"
#include "ui/test_dialog/file_factory.hpp"
#include "vuq_investigator/create_report_dialog/create_report_dialog.hpp"
#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/factory.hpp"

typedef struct _AdwActionRow AdwActionRow;
typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _AdwWindow AdwWindow;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkWidget GtkWidget;

namespace vuq_roraravu::ui::test_dialog {

enum class TestRecordingState { Starting, Running, Stopping, Stopped, Killed, Error };

// Whole seconds, largest part first, parts of zero left out: "0s", "59s", "1m 1s", "1h 1m 1s",
// "2days 3h", "1year 1month".
std::string duration_text(std::chrono::seconds elapsed);

// Whether the split sink could have named `path` after the location `pattern`: a placeholder
// ("{KEY}", "{KEY:SPEC}") may stand for any text, "{{" and "}}" are braces, and a name that was
// taken gets "_<number>" before the extension of its last component (at its end without one).
bool fits_location_pattern(std::string_view path, std::string_view pattern);

// How long each request to the test child may wait for its reply.
inline constexpr auto kStartLimit = std::chrono::minutes(6);  // a desktop portal may ask the user
inline constexpr auto kRequestLimit = std::chrono::seconds(60);
inline constexpr auto kStopLimit = std::chrono::seconds(90);   // the service drains the pipeline
// How long the child may take to end after Exit before it is killed.
inline constexpr auto kExitLimit = std::chrono::seconds(10);

// How long the end of the program, or of its window, waits for running tests to finish their files.
inline constexpr auto kEndOfRunLimit = std::chrono::seconds(10);

// The end of the program (Ctrl-C, SIGTERM) or of its main window: every test under way is ended as
// Stop ends it, so its last file is finished; `then` runs on the main loop once no test is under
// way any more, or when `limit` has passed (the dialogs' end then kills the children that are
// left). With no test under way `then` runs at once. A call while an end waits is a second request
// (a second signal, the window closed again): the asker does not want to wait, so what waited and
// `then` run at once. Main thread only.
void end_tests_then(std::chrono::milliseconds limit, std::function<void()> then);
// An end waits for tests to stop (end_tests_then).
bool ending_tests();

// The result of one background job of the dialog, with the test it belongs to.
struct TestJob {
    std::uint64_t test = 0;
    Reply<TestDialogCmd> reply;
};
vuq_base::DebugNode debug_node(const TestJob& job);

class TestDialog {
public:
    using Init = std::monostate;
    using Input = TestDialogMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = TestJob;
    using Root = AdwWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::test_dialog::TestDialog";
    friend void end_tests_then(std::chrono::milliseconds limit, std::function<void()> then);

    static AdwWindow* init_root();
    TestDialog(Init, AdwWindow* root, const vuq_ui_components::ComponentSender<TestDialog>& sender);
    TestDialog(const TestDialog&) = delete;
    TestDialog& operator=(const TestDialog&) = delete;
    ~TestDialog();

    void update(TestDialogMsg msg, const vuq_ui_components::ComponentSender<TestDialog>& sender);
    void update_cmd(TestJob job, const vuq_ui_components::ComponentSender<TestDialog>& sender);

    TestRecordingState state() const { return state_; }
    const std::string& error() const { return error_; }
    const std::vector<std::string>& locations() const { return locations_; }
    const std::optional<std::filesystem::path>& log_file() const { return log_file_; }
    std::chrono::seconds elapsed() const { return std::chrono::duration_cast<std::chrono::seconds>(elapsed_); }
    bool remove_records() const { return remove_records_; }
    // A test's service child is there (from Start until the test has ended).
    bool under_way() const { return service_ != nullptr; }
    // A background job holds the test's child (the start, a status check, Stop).
    bool child_busy() const { return job_running_; }
    // The process id of the test's child, once it runs.
    std::optional<std::uint32_t> child_pid() const;
    const vuq_ui_components::FactoryVecDeque<file_factory::FileFactory>& files() const { return *files_; }

    struct Widgets {
        GtkLabel* state_label;
        AdwActionRow* error_row;
        GtkLabel* duration_label;
        AdwPreferencesGroup* no_files_group;
        AdwPreferencesGroup* files_group;
        GtkWidget* stop_button;
        GtkWidget* kill_button;
        GtkWidget* open_log_button;
        GtkWidget* create_report_button;
        GtkWidget* remove_records_button;
        GtkWidget* close_button;
    };
    const Widgets& widgets() const { return widgets_; }
    const vuq_ui_components::Controller<vuq_investigator::create_report_dialog::CreateReportDialog>&
    create_report_dialog() const {
        return create_report_dialog_;
    }

private:
    using Sender = vuq_ui_components::ComponentSender<TestDialog>;

    void start(Configuration configuration, const Sender& sender);
    void check_status(const Sender& sender);
    void stop_pressed(const Sender& sender);
    // The job that stops the recording, finishes its last file and lets the child exit.
    void spawn_stop(const Sender& sender);
    void close_pressed();
    // Ends the test's child at once and finds the files it was writing, in a background job.
    void kill(const Sender& sender);
    // Runs `requests` on the test's child in a background job.
    template <class Requests>
    void spawn(Limit limit, Requests requests, const Sender& sender);
    void handle(TestDialogCmd cmd, const Sender& sender);
    void fail(const vuq_base::Error& error);
    // Removes the timers and ends the test's child at once.
    void stop_all();
    void add_timer(unsigned int& id, unsigned int interval_ms, TestDialogPrivateMsg msg, const Sender& sender);
    static void remove_timer(unsigned int& id);
    void merge(std::vector<std::string> reported);
    void enable_view_buttons();
    void update_view();

    // Its own input, for the end of the program.
    vuq_ui_components::Sender<TestDialogMsg> self_;
    std::shared_ptr<roraravuservice::RoraravuService> service_;
    // Set when the test ends: its jobs send nothing more to its child.
    std::shared_ptr<std::atomic<bool>> cancelled_;
    // Counts the tests; a job's result for an earlier one is dropped.
    std::uint64_t test_ = 0;
    // A job holds the test's child.
    bool job_running_ = false;
    // Stop was pressed while a job held the child: it is sent when that job returns.
    bool stop_wanted_ = false;
    // The child the test started; a job that meets another one fails.
    std::optional<std::uint32_t> pid_;
    // Kill was pressed and its job has not yet come back: the child may still be there.
    bool killing_ = false;
    // The test's location pattern (the split sink's default when the configuration names none).
    std::string location_pattern_;
    std::string error_;
    std::vector<std::string> locations_;
    std::chrono::steady_clock::time_point started_at_;
    std::chrono::system_clock::time_point started_wall_;
    std::chrono::steady_clock::duration elapsed_{};
    std::optional<std::filesystem::path> log_file_;
    unsigned int kill_btn_timer_ = 0;
    unsigned int status_timer_ = 0;
    unsigned int duration_timer_ = 0;
    bool remove_records_ = true;
    bool stop_btn_visible_ = true;
    bool kill_btn_visible_ = false;
    TestRecordingState state_ = TestRecordingState::Starting;

    AdwWindow* window_;
    Widgets widgets_{};
    std::unique_ptr<vuq_ui_components::FactoryVecDeque<file_factory::FileFactory>> files_;
    vuq_ui_components::Controller<vuq_investigator::create_report_dialog::CreateReportDialog> create_report_dialog_;
};

}  // namespace vuq_roraravu::ui::test_dialog
