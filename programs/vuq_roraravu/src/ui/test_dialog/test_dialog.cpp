/*
 * Runs one test recording at a time in a modal window and shows its state, its duration and the
 * files it writes. start launches a child service and hands every exchange with it to a background
 * job through spawn; each job carries the test number. update_cmd drops replies of an older test,
 * clears job_running_ and passes the answer to handle, which moves the state on and feeds reported
 * locations to merge. Repeating timers drive the duration label, a status check each second once
 * the start is through, and the Kill button three seconds after Stop. At the program's end,
 * end_tests_then stops every dialog's test through live_dialogs and waits a bounded time before
 * running what waited.
 */
#include "ui/test_dialog/test_dialog.hpp"

#include "localization/localization.hpp"
#include "roraravuservice/requests.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/proc_dir.hpp"
#include "vuq_ui_components/open_file.hpp"

#include <adwaita.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace vuq_roraravu::ui::test_dialog {

namespace {

namespace rs = roraravuservice;
using vuq_base::Error;
using vuq_base::Result;
using Locations = std::vector<std::string>;

constexpr std::string_view kModelTarget = "vuq_roraravu::ui::test_dialog::model";
constexpr std::string_view kWidgetTarget = "vuq_roraravu::ui::test_dialog::widget";

// Looks up an attribute of the "test-dialog" catalogue entry; callers only use its c_str() within
// the same full expression.
std::string text(const char* attribute) { return localization::language_loader().get_attr("test-dialog", attribute); }

// Maps each recording state to its catalogue attribute. Error, and any value the switch does not
// list, leaves the switch and takes the shared fallback after it.
const char* state_attribute(TestRecordingState state) {
    switch (state) {
    case TestRecordingState::Starting: return "rec-state-starting";
    case TestRecordingState::Running: return "rec-state-running";
    case TestRecordingState::Stopping: return "rec-state-stopping";
    case TestRecordingState::Stopped: return "rec-state-stopped";
    case TestRecordingState::Killed: return "rec-state-killed";
    case TestRecordingState::Error: break;
    }
    return "rec-state-error";
}

TestDialogMsg own(TestDialogPrivateMsg msg) { return TestDialogMsg::PrivateMessage{std::move(msg)}; }

// A bar button: the shared content button with the catalogue's label and, when given, tooltip;
// a click sends `msg` to the dialog.
GtkWidget* bar_button(const char* label, const char* icon, const char* tooltip, TestDialogPrivateMsg msg,
                      const vuq_ui_components::ComponentSender<TestDialog>& sender) {
    GtkWidget* button = widget_helpers::content_button(text(label), icon);
    if (tooltip != nullptr) gtk_widget_set_tooltip_text(button, text(tooltip).c_str());
    widget_helpers::send_on(button, "clicked", sender.input_sender(), own(std::move(msg)));
    return button;
}

GtkWidget* action_row(const char* title) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), text(title).c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    return row;
}

// Whether the job may talk to the child: the test goes on, and the child is still the one the
// test started (a child that died would be replaced by a new one when the job took it).
Result<void> ready(const RoraravuProcessIO& io, const std::atomic<bool>& cancelled, std::optional<std::uint32_t> pid) {
    // Cancellation is checked first, so a job queued before a Kill or before the dialog's end
    // sends nothing to the child.
    if (cancelled.load()) return vuq_base::fail("The test recording was ended");
    // The start job gets no pid, because start resets pid_ before spawning it. Jobs spawned after
    // the start came through carry the pid recorded then, and fail if the service now has a
    // different child.
    if (pid && io.pid() != *pid) {
        return vuq_base::fail(
            fmt::format("The test recording's subprocess {} has ended unexpectedly", roraravuprocess::kServiceName));
    }
    return {};
}

// Exit, then a bounded wait for the child to end; one that does not is killed.
Result<void> finish(RoraravuProcessIO& io, Limit limit, rs::RoraravuService& service) {
    // A failed Exit request is returned as it is, and nothing is waited for.
    if (auto said = rs::exit(io, limit); !said) return said;
    auto ended = service.wait_process(kExitLimit);
    if (!ended) return vuq_base::fail(std::move(ended.error()));
    // A false answer from the wait means the child was still there after kExitLimit. It is
    // dropped, and the finish still counts as a success.
    if (!*ended) {
        VUQ_WARN(kModelTarget, "Subprocess {} did not end within {} s after Exit: killed",
                 roraravuprocess::kServiceName, std::chrono::duration_cast<std::chrono::seconds>(kExitLimit).count());
        service.drop_process();
    }
    return {};
}

// Where the split sink writes when the configuration names no location.
constexpr std::string_view kDefaultLocation = "{VIDEO}/recording_{Y}-{m}-{d}_{H}_{M}.mkv";

std::string location_pattern(Configuration configuration) {
    // The location is read from the upgraded form of the configuration. When it is absent, does
    // not convert to an optional string or holds no value, the default pattern is used.
    const auto data = roraravu_common::configuration::cnf::upgrade(std::move(configuration));
    if (const auto* location = data.record_file_properties.find("location")) {
        namespace property = roraravu_common::configuration::version4::property;
        if (auto text = property::try_into<std::optional<std::string>>(*location); text && *text) return **text;
    }
    return std::string(kDefaultLocation);
}

// Whether `text` is the pieces in order with anything in between them.
bool fits_pieces(std::string_view text, const std::vector<std::string>& pieces) {
    // A pattern with no placeholder yields a single piece, which must be the whole text.
    if (pieces.size() == 1) return text == pieces.front();
    const std::string& first = pieces.front();
    const std::string& last = pieces.back();
    // The length check keeps the first and last pieces from overlapping: text "ab" with pieces
    // "ab" and "b" fails here, although it starts and ends with them.
    if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
    std::size_t at = first.size();
    const std::size_t end = text.size() - last.size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        // Middle pieces are searched for in order, each from the end of the one before and only
        // ahead of the last piece. Taking the leftmost match leaves the most room for the pieces
        // after it.
        const std::size_t found = text.substr(0, end).find(pieces[i], at);
        if (found == std::string_view::npos) return false;
        at = found + pieces[i].size();
    }
    return at <= end;
}

// The dialogs there are (main thread only), for the end of the program.
std::vector<TestDialog*>& live_dialogs() {
    // The constructor adds each dialog and the destructor erases it, so end_tests_then only sees
    // dialogs that still exist.
    static std::vector<TestDialog*> dialogs;
    return dialogs;
}

// An end (of the program or of its window) waiting for tests to end: what runs once they have,
// and the timer that looks.
struct EndOfRun {
    // The point at which the wait gives up on tests that are still under way.
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::function<void()>> then;
    // Id of the GLib timeout that polls the dialogs; it is needed to remove the timeout when a
    // second request ends the wait early.
    unsigned int source = 0;
};

// The one end that waits, if any (main thread only).
std::optional<EndOfRun>& waiting_end() {
    static std::optional<EndOfRun> end;
    return end;
}

// Ends the wait and runs what waited; what it runs may start a new end.
void finish_waiting_end() {
    // The callbacks are moved out before the reset, which would otherwise destroy them. The wait
    // is cleared before any callback runs, so one that calls end_tests_then starts a new wait
    // instead of joining this one.
    auto then = std::move(waiting_end()->then);
    waiting_end().reset();
    for (auto& run : then) run();
}

// Data of a repeating timer: where each tick goes, and the message that is copied on every tick.
// add_timer's destroy notify frees it when the timer is removed.
struct Tick {
    vuq_ui_components::Sender<TestDialogMsg> to;
    TestDialogPrivateMsg msg;
};

}  // namespace

// Splits the pattern into the literal text between placeholders. "{{" and "}}" stand for one
// brace, a '{' runs to the next '}', and a '{' with no '}' after it is plain text. The default
// pattern gives the pieces "", "/recording_", "-", "-", "_", "_" and ".mkv", so
// "/v/recording_1-2-3_4_5.mkv" fits it.
bool fits_location_pattern(std::string_view path, std::string_view pattern) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            pieces.back() += c;
            ++i;
        } else if (c == '{' && pattern.find('}', i) != std::string_view::npos) {
            i = pattern.find('}', i);
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    if (fits_pieces(path, pieces)) return true;
    // Failing that, a name numbered before its extension is tried without the number, so
    // "/v/a_3.mkv" becomes "/v/a.mkv". A name with no '.' after its first character is treated as
    // having an empty extension.
    const std::size_t name = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
    std::size_t extension = path.rfind('.');
    if (extension == std::string_view::npos || extension <= name) extension = path.size();
    std::size_t digits = extension;
    while (digits > name && path[digits - 1] >= '0' && path[digits - 1] <= '9') --digits;
    // The name counts as unnumbered when no digits end it, when the part before the extension is
    // all digits, or when no '_' comes right before the digits; "/v/a3.mkv" is rejected here.
    if (digits == extension || digits == name || path[digits - 1] != '_') return false;
    std::string unnumbered(path.substr(0, digits - 1));
    unnumbered += path.substr(extension);
    return fits_pieces(unnumbered, pieces);
}

// Clamps a negative count to zero and lists every nonzero unit from the largest, with no padding:
// 3661 s gives "1h 1m 1s", and 90061 s gives "1day 1h 1m 1s". A year is 365.25 days and a month is
// 30.44 days.
std::string duration_text(std::chrono::seconds elapsed) {
    struct Part {
        std::int64_t seconds;
        const char* unit;
        bool plural;
    };
    static constexpr Part kParts[] = {{31'557'600, "year", true}, {2'630'016, "month", true}, {86'400, "day", true},
                                      {3'600, "h", false},       {60, "m", false},           {1, "s", false}};
    std::int64_t left = std::max<std::int64_t>(elapsed.count(), 0);
    if (left == 0) return "0s";
    std::string out;
    for (const auto& part : kParts) {
        const std::int64_t count = left / part.seconds;
        left %= part.seconds;
        if (count == 0) continue;
        if (!out.empty()) out += ' ';
        out += fmt::format("{}{}{}", count, part.unit, part.plural && count > 1 ? "s" : "");
    }
    return out;
}

// Runs `then` at once when no dialog has a test under way. Otherwise it asks each such dialog to
// stop, and runs `then` once none is under way or `limit` has passed, whichever comes first.
void end_tests_then(std::chrono::milliseconds limit, std::function<void()> then) {
    if (auto& end = waiting_end()) {
        // Asked again while a test stops: whoever asks does not want to wait. What waited runs
        // now too, and the dialogs' end kills the children that are left.
        VUQ_INFO(kModelTarget, "Asked again to end during a test recording: it is not waited for");
        // The timer is removed first, because its callback reads the wait that finish_waiting_end
        // empties.
        g_source_remove(end->source);
        end->then.push_back(std::move(then));
        finish_waiting_end();
        return;
    }
    bool any = false;
    for (TestDialog* dialog : live_dialogs()) {
        if (!dialog->under_way()) continue;
        any = true;
        VUQ_INFO(kModelTarget, "The program ends during a test recording: it is stopped");
        // Sent through the dialog's own input, so the stop goes through update just like a press
        // of Stop.
        dialog->self_.send(own(TestDialogPrivateMsg::StopPressed{}));
    }
    if (!any) {
        then();
        return;
    }
    auto& end = waiting_end().emplace();
    end.deadline = std::chrono::steady_clock::now() + limit;
    end.then.push_back(std::move(then));
    // Polls every 100 ms. The callback takes no data and reads the single waiting end, which stays
    // set for as long as this timer runs.
    end.source = g_timeout_add(100, [](gpointer) -> gboolean {
        vuq_base::PanicAbortGuard guard;
        const bool under_way = std::ranges::any_of(live_dialogs(), [](TestDialog* d) { return d->under_way(); });
        // Once the deadline has passed, what waited runs anyway, with a warning if a test is still
        // under way.
        if (under_way && std::chrono::steady_clock::now() < waiting_end()->deadline) return G_SOURCE_CONTINUE;
        if (under_way) VUQ_WARN(kModelTarget, "A test recording did not stop in time at the end of the program");
        finish_waiting_end();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

// True while tests are being waited for; it turns false before the waiting callbacks run.
bool ending_tests() { return waiting_end().has_value(); }

vuq_base::DebugNode debug_node(const TestJob& job) {
    return vuq_base::DebugNode::tuple("", {vuq_ui_components::messages::debug_value(job.test), debug_node(job.reply)});
}

AdwWindow* TestDialog::init_root() { return ADW_WINDOW(adw_window_new()); }

// Builds the whole window once; a later test reuses these widgets, and start resets only the
// model's fields. The report dialog is launched and detached here, then only presented on request.
TestDialog::TestDialog(Init, AdwWindow* root, const Sender& sender)
    : self_(sender.input_sender()),
      window_(root),
      create_report_dialog_(vuq_ui_components::launch<vuq_investigator::create_report_dialog::CreateReportDialog>(
                                {"VUQ Roraravu", "vuq_roraravu"})
                                .detach()) {
    // Two clocks are kept: the steady one measures the duration shown, and the wall one is what
    // rows compare file birth times against.
    started_at_ = std::chrono::steady_clock::now();
    started_wall_ = std::chrono::system_clock::now();
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, text("title").c_str());
    gtk_window_set_modal(window, TRUE);
    // Closing through the window manager only hides the window, so the component and any test it
    // runs stay alive; start then presents it again.
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(window), 680, 600);

    GtkWidget* toasts = adw_toast_overlay_new();
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts), content);
    GtkWidget* header = adw_header_bar_new();
    // With no title buttons, the window is left through Close or Escape, and both are refused
    // until the test has stopped.
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    gtk_box_append(GTK_BOX(content), header);

    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(body, 8);
    gtk_widget_set_margin_bottom(body, 8);
    gtk_widget_set_margin_start(body, 8);
    gtk_widget_set_margin_end(body, 8);
    gtk_box_append(GTK_BOX(content), body);

    GtkWidget* status = adw_status_page_new();
    gtk_widget_add_css_class(status, "compact");
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "display-with-window");
    GtkWidget* groups = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_hexpand(groups, TRUE);
    adw_status_page_set_child(ADW_STATUS_PAGE(status), groups);
    gtk_box_append(GTK_BOX(body), status);

    GtkWidget* state_group = adw_preferences_group_new();
    GtkWidget* state_row = action_row("rec-state");
    widgets_.state_label = GTK_LABEL(gtk_label_new(""));
    adw_action_row_add_suffix(ADW_ACTION_ROW(state_row), GTK_WIDGET(widgets_.state_label));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(state_group), state_row);
    GtkWidget* error_row = action_row("error-message");
    gtk_widget_add_css_class(error_row, "error");
    widgets_.error_row = ADW_ACTION_ROW(error_row);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(state_group), error_row);
    GtkWidget* duration_row = action_row("duration");
    adw_action_row_set_subtitle_lines(ADW_ACTION_ROW(duration_row), 0);
    widgets_.duration_label = GTK_LABEL(gtk_label_new(""));
    adw_action_row_add_suffix(ADW_ACTION_ROW(duration_row), GTK_WIDGET(widgets_.duration_label));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(state_group), duration_row);
    gtk_box_append(GTK_BOX(groups), state_group);

    widgets_.no_files_group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(widgets_.no_files_group, text("files").c_str());
    adw_preferences_group_add(widgets_.no_files_group, action_row("no-files-written-yet"));
    gtk_box_append(GTK_BOX(groups), GTK_WIDGET(widgets_.no_files_group));

    // Holds one FileFactory row per reported location, and is shown while the merged location list
    // is not empty.
    widgets_.files_group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(widgets_.files_group, text("files").c_str());
    gtk_box_append(GTK_BOX(groups), GTK_WIDGET(widgets_.files_group));
    files_ = std::make_unique<vuq_ui_components::FactoryVecDeque<file_factory::FileFactory>>(
        vuq_ui_components::containers::preferences_group(widgets_.files_group));

    GtkWidget* spacer = gtk_separator_new(GTK_ORIENTATION_VERTICAL);
    gtk_widget_add_css_class(spacer, "spacer");
    gtk_widget_set_vexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(body), spacer);
    gtk_box_append(GTK_BOX(body), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    widgets_.stop_button =
        bar_button("btn-stop", "stop-large", "btn-stop-tooltip", TestDialogPrivateMsg::StopPressed{}, sender);
    gtk_box_append(GTK_BOX(buttons), widgets_.stop_button);
    widgets_.kill_button =
        bar_button("btn-kill", "skull", "btn-kill-tooltip", TestDialogPrivateMsg::KillPressed{}, sender);
    gtk_box_append(GTK_BOX(buttons), widgets_.kill_button);
    widgets_.open_log_button =
        bar_button("btn-open-log", "document-text", nullptr, TestDialogPrivateMsg::OpenLogFile{}, sender);
    gtk_box_append(GTK_BOX(buttons), widgets_.open_log_button);
    widgets_.create_report_button =
        bar_button("btn-create-report", "shoe-box", nullptr, TestDialogPrivateMsg::OpenReportDialog{}, sender);
    gtk_box_append(GTK_BOX(buttons), widgets_.create_report_button);
    GtkWidget* gap = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_add_css_class(gap, "spacer");
    gtk_widget_set_hexpand(gap, TRUE);
    gtk_box_append(GTK_BOX(buttons), gap);
    // Starts from the model's remove_records_, which close_pressed reads to decide whether
    // recorded files are removed.
    widgets_.remove_records_button = gtk_check_button_new_with_label(text("ckbtn-remove-records").c_str());
    gtk_check_button_set_active(GTK_CHECK_BUTTON(widgets_.remove_records_button), remove_records_);
    widget_helpers::forward_remove_recorded_toggled(GTK_CHECK_BUTTON(widgets_.remove_records_button),
                                                    sender.input_sender());
    gtk_box_append(GTK_BOX(buttons), widgets_.remove_records_button);
    widgets_.close_button =
        bar_button("btn-close", "x-circular", nullptr, TestDialogPrivateMsg::ClosePressed{}, sender);
    gtk_box_append(GTK_BOX(buttons), widgets_.close_button);
    gtk_box_append(GTK_BOX(body), buttons);

    adw_window_set_content(root, toasts);
    // Escape is only reported here; update turns it into a Close once the test is past stopping.
    widget_helpers::add_escape_handler(GTK_WIDGET(window), [to = sender.input_sender()] {
        to.send(own(TestDialogPrivateMsg::EscapePressed{}));
    });
    update_view();
    // Registered last, once the dialog is complete, so end_tests_then can ask it to stop.
    live_dialogs().push_back(this);
}

TestDialog::~TestDialog() {
    // Unregistered first, so the end-of-program timer never reaches a destroyed dialog. The timers
    // go too, because their ticks are sent to this dialog's input.
    std::erase(live_dialogs(), this);
    remove_timer(kill_btn_timer_);
    remove_timer(status_timer_);
    remove_timer(duration_timer_);
    if (service_) {
        // The program ends and its test did not stop in time (end_tests_then), or the window went
        // another way: the test's child goes now, not on a job that may not run any more.
        cancelled_->store(true);
        service_->drop_process();
        service_.reset();
    }
}

std::optional<std::uint32_t> TestDialog::child_pid() const {
    if (!service_) return std::nullopt;
    return service_->child_pid();
}

// A nonzero id means the timer already runs, so a second call adds nothing. The id is the caller's
// own field, which remove_timer clears. The timer repeats until removed, and its Tick is freed by
// the destroy notify at that point.
void TestDialog::add_timer(unsigned int& id, unsigned int interval_ms, TestDialogPrivateMsg msg, const Sender& sender) {
    if (id != 0) return;
    id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval_ms,
        [](gpointer data) -> gboolean {
            auto* tick = static_cast<Tick*>(data);
            tick->to.send(own(tick->msg));
            return G_SOURCE_CONTINUE;
        },
        new Tick{sender.input_sender(), std::move(msg)}, [](gpointer data) { delete static_cast<Tick*>(data); });
}

void TestDialog::remove_timer(unsigned int& id) {
    if (id == 0) return;
    g_source_remove(id);
    id = 0;
}

void TestDialog::stop_all() {
    remove_timer(kill_btn_timer_);
    remove_timer(status_timer_);
    remove_timer(duration_timer_);
    // A Stop that was waiting for a job is forgotten, so update_cmd does not send it after a
    // failure.
    stop_wanted_ = false;
    // The Kill's job ends the child and reports when it is gone.
    if (!service_ || killing_) return;
    cancelled_->store(true);
    // Killing and reaping happen off the GUI thread; a job that talks to the child meanwhile
    // learns of its end from the pipes.
    vuq_ui_components::detail::spawn_blocking([service = std::move(service_)] { service->drop_process(); });
    service_.reset();
    pid_.reset();
}

void TestDialog::fail(const Error& error) {
    // A failure after Kill keeps the Killed state, so the window says killed rather than error.
    if (state_ != TestRecordingState::Killed) state_ = TestRecordingState::Error;
    stop_all();
    error_ = error.message();
    VUQ_WARN(kModelTarget, "Test recording failed: {}", error.full_text());
    // The test is over either way, so the rows may now open their files.
    enable_view_buttons();
}

void TestDialog::enable_view_buttons() { files_->broadcast(file_factory::FileFactoryMsg::EnableViewBtn{}); }

template <class Requests>
void TestDialog::spawn(Limit limit, Requests requests, const Sender& sender) {
    // Cleared by update_cmd when this job's reply comes back. While it is set, status checks are
    // skipped and a Stop waits.
    job_running_ = true;
    // The job gets its own copies of the service, the cancel flag, the test number and the pid as
    // they are now, so a test started meanwhile does not change what the job talks to.
    sender.spawn_command([service = service_, cancelled = cancelled_, test = test_, pid = pid_, limit,
                          requests = std::move(requests)]() mutable {
        auto reply = rs::with_service(*service, limit, [&](RoraravuProcessIO& io, Limit each) -> TestDialogCmd {
            return requests(io, each, *service, *cancelled, pid);
        });
        return TestJob{test, std::move(reply)};
    });
}

void TestDialog::start(Configuration configuration, const Sender& sender) {
    // A test under way whose dialog the window manager hid: the user gets it back, not a second test.
    if (service_) {
        gtk_window_present(GTK_WINDOW(window_));
        return;
    }
    // A new number makes update_cmd drop every reply from a job still running for the previous
    // test.
    ++test_;
    // Each test gets a new flag; a job of the previous test keeps the old one.
    cancelled_ = std::make_shared<std::atomic<bool>>(false);
    // In a process group of its own: Kill ends what the child started too, and the terminal's
    // Ctrl-C reaches only the front end, which stops the test so that its last file is finished.
    service_ = std::make_shared<rs::RoraravuService>("test_recording", true);
    // The spawn report carries the test number, so a late report from an earlier test's child is
    // ignored.
    service_->on_child_spawned([to = sender.input_sender(), test = test_](std::uint32_t,
                                                                          const std::filesystem::path& log_file) {
        to.send(own(TestDialogPrivateMsg::ChildSpawned{test, log_file}));
    });
    // Kept for Kill, which uses this pattern to pick out the files the child writes.
    location_pattern_ = location_pattern(configuration);
    job_running_ = false;
    stop_wanted_ = false;
    killing_ = false;
    pid_.reset();
    log_file_.reset();
    error_.clear();
    state_ = TestRecordingState::Starting;
    stop_btn_visible_ = false;
    kill_btn_visible_ = true;
    // Rows of an earlier test that was not closed with Close (the window manager only hides).
    files_->clear();
    locations_.clear();
    started_at_ = std::chrono::steady_clock::now();
    started_wall_ = std::chrono::system_clock::now();
    elapsed_ = {};
    // The duration ticks each second from now; the status timer waits until the start has come
    // through.
    add_timer(duration_timer_, 1000, TestDialogPrivateMsg::UpdateDuration{}, sender);
    // The child starts in the job: the window shows "Starting..." meanwhile, with Kill offered.
    spawn(kStartLimit,
          [configuration = std::move(configuration)](RoraravuProcessIO& io, Limit limit, rs::RoraravuService&,
                                                     const std::atomic<bool>& cancelled,
                                                     std::optional<std::uint32_t> pid) mutable -> TestDialogCmd {
              if (auto ok = ready(io, cancelled, pid); !ok) return TestDialogCmd::Started{std::move(ok)};
              return TestDialogCmd::Started{rs::start_recording(io, std::move(configuration), limit)};
          },
          sender);
    gtk_window_present(GTK_WINDOW(window_));
}

void TestDialog::check_status(const Sender& sender) {
    // Skipped while a job holds the child, so one-second ticks never queue jobs behind a slow one.
    // Also skipped once a Stop waits, so that the stop is what gets sent next.
    if (!service_ || job_running_ || stop_wanted_) return;
    spawn(kRequestLimit,
          [](RoraravuProcessIO& io, Limit limit, rs::RoraravuService& service, const std::atomic<bool>& cancelled,
             std::optional<std::uint32_t> pid) -> TestDialogCmd {
              using Update = TestDialogCmd::UpdateLocations;
              if (auto ok = ready(io, cancelled, pid); !ok) return Update{vuq_base::fail(std::move(ok.error()))};
              auto recording = rs::is_recording(io, limit);
              if (!recording) return Update{vuq_base::fail(std::move(recording.error()))};
              // Locations are requested before an ended recording is handled, because finish below
              // sends Exit and waits for the child to end.
              auto locations = rs::get_created_locations(io, limit);
              if (!locations) return Update{std::move(locations)};
              if (*recording) {
                  if (auto dot = rs::create_dot_file(io, limit); !dot) {
                      return Update{vuq_base::fail(std::move(dot.error()))};
                  }
                  return Update{std::move(locations)};
              }
              // The recording has ended by itself.
              if (auto ended = finish(io, limit, service); !ended) {
                  return TestDialogCmd::Stopped{vuq_base::fail(std::move(ended.error()))};
              }
              // A recording that ended by itself is reported as Stopped, with the locations taken
              // before the exit.
              return TestDialogCmd::Stopped{std::move(locations)};
          },
          sender);
}

void TestDialog::stop_pressed(const Sender& sender) {
    // Refused when there is no child, and once the state is Stopping or later.
    if (!service_ || state_ >= TestRecordingState::Stopping) return;
    state_ = TestRecordingState::Stopping;
    // Kill is offered three seconds after the press, whatever the child is doing meanwhile.
    add_timer(kill_btn_timer_, 3000, TestDialogPrivateMsg::ShowKillBtn{}, sender);
    // While a job holds the child (a status check, the start) the Stop waits for it: it is sent as
    // soon as that job has given the child back.
    if (job_running_) {
        stop_wanted_ = true;
        return;
    }
    spawn_stop(sender);
}

void TestDialog::spawn_stop(const Sender& sender) {
    stop_wanted_ = false;
    spawn(kStopLimit,
          [](RoraravuProcessIO& io, Limit limit, rs::RoraravuService& service, const std::atomic<bool>& cancelled,
             std::optional<std::uint32_t> pid) -> TestDialogCmd {
              using Stopped = TestDialogCmd::Stopped;
              if (auto ok = ready(io, cancelled, pid); !ok) return Stopped{vuq_base::fail(std::move(ok.error()))};
              // Stop, then the final location list, then Exit and the wait, in that order: the
              // list is requested only after the recording has stopped, and before the child ends.
              if (auto stopped = rs::stop_recording(io, limit); !stopped) {
                  return Stopped{vuq_base::fail(std::move(stopped.error()))};
              }
              auto locations = rs::get_created_locations(io, limit);
              if (!locations) return Stopped{std::move(locations)};
              if (auto ended = finish(io, limit, service); !ended) {
                  return Stopped{vuq_base::fail(std::move(ended.error()))};
              }
              return Stopped{std::move(locations)};
          },
          sender);
}

void TestDialog::kill(const Sender& sender) {
    if (state_ >= TestRecordingState::Stopped) return;
    state_ = TestRecordingState::Killed;
    // The job below ends the child; stop_all only removes the timers then.
    killing_ = service_ != nullptr;
    stop_all();
    enable_view_buttons();
    // Without a child there is nothing to kill; only the state and the buttons change.
    if (!killing_) return;
    // Jobs that have not yet passed their ready check send nothing to the child.
    cancelled_->store(true);
    sender.spawn_command([service = service_, test = test_, pattern = location_pattern_,
                          run_dir = vuq_investigator::proc_dir::proc_dir()] {
        // What the child is writing is seen while it is still there: an answer that never came
        // cannot name it. Its working directory and those of the other children are no recording.
        std::vector<std::string> written;
        if (auto pid = service->child_pid()) {
            for (const auto& file : roraravuprocess::files_open_for_writing(*pid)) {
                // Paths are compared component by component: a file whose path begins with every
                // component of the run directory lies inside it and is skipped.
                const auto [end_of_run_dir, _] = std::mismatch(run_dir.begin(), run_dir.end(), file.begin(), file.end());
                if (end_of_run_dir == run_dir.end()) continue;
                if (fits_location_pattern(file.native(), pattern)) written.push_back(file.native());
            }
        }
        service->drop_process();
        // Answered with an empty log file, so update_cmd keeps the log it already has.
        return TestJob{test, Reply<TestDialogCmd>::Answered{TestDialogCmd::Killed{std::move(written)}, {}}};
    });
}

void TestDialog::close_pressed() {
    // Never while the test's child is there: its files are still being written.
    if (service_) return;
    std::vector<std::pair<std::string, file_factory::FileIdentity>> recorded;
    if (remove_records_) {
        // Only what this test recorded: each row knows the file it saw appear at its path.
        for (std::size_t i = 0; i < files_->size(); ++i) {
            const auto& row = files_->get(i);
            // A row that is overwritten, or whose file was removed or moved, gives no identity,
            // and its file is kept.
            if (auto identity = row.recorded_file()) recorded.emplace_back(row.path(), *identity);
        }
    }
    // The rows go before the removal, which runs off the GUI thread using only the copied paths
    // and identities.
    files_->clear();
    if (!recorded.empty()) {
        vuq_ui_components::detail::spawn_blocking([recorded = std::move(recorded)] {
            for (const auto& [path, identity] : recorded) file_factory::remove_recorded_file(path, identity);
        });
    }
    gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
}

void TestDialog::merge(std::vector<std::string> reported) {
    // The service's list for one recording only grows: one that is not longer brings nothing new.
    if (reported.size() <= locations_.size()) {
        if (reported.size() < locations_.size()) {
            VUQ_DEBUG(kModelTarget, "The service reported {} locations after {}: ignored", reported.size(),
                      locations_.size());
        }
        return;
    }
    // Only the tail beyond what is already known is new. With [a, b] known and [a, b, a, c]
    // reported, the existing row for a is marked overwritten, and rows for the new a and for c are
    // added.
    const auto first_new = reported.begin() + static_cast<std::ptrdiff_t>(locations_.size());
    for (std::size_t i = 0; i < files_->size(); ++i) {
        if (std::find(first_new, reported.end(), files_->get(i).path()) != reported.end()) {
            files_->send(i, file_factory::FileFactoryMsg::OverwrittenState{});
        }
    }
    for (auto it = first_new; it != reported.end(); ++it) {
        // A new path that is reported again further on starts overwritten, so of [c, c] only the
        // last row's file can be removed at Close.
        const bool overwritten = std::find(it + 1, reported.end(), *it) != reported.end();
        files_->push_back(file_factory::FileFactoryInit{*it, overwritten, started_wall_});
    }
    locations_ = std::move(reported);
}

void TestDialog::update(TestDialogMsg msg, const Sender& sender) {
    using P = TestDialogPrivateMsg;
    msg.visit(vuq_ui_components::Overloaded{
        [&](TestDialogMsg::Start& start_msg) { start(std::move(start_msg.configuration), sender); },
        [&](TestDialogMsg::PrivateMessage& own_msg) {
            own_msg.msg.visit(vuq_ui_components::Overloaded{
                [&](P::ShowKillBtn) {
                    // Removing the timer here makes the three-second timer fire only once.
                    remove_timer(kill_btn_timer_);
                    stop_btn_visible_ = false;
                    kill_btn_visible_ = true;
                },
                [&](P::UpdateDuration) { elapsed_ = std::chrono::steady_clock::now() - started_at_; },
                [&](P::CheckRecordingStatus) { check_status(sender); },
                [&](P::RemoveRecordedToggled& toggled) { remove_records_ = toggled.active; },
                [&](P::StopPressed) { stop_pressed(sender); },
                [&](P::KillPressed) { kill(sender); },
                [&](P::ClosePressed) { close_pressed(); },
                [&](P::OpenLogFile) {
                    if (!log_file_) return;
                    if (auto opened = vuq_ui_components::open_file(*log_file_); !opened) {
                        VUQ_WARN(kWidgetTarget, "Cannot open file {}", vuq_base::lossy_utf8(log_file_->native()));
                    }
                },
                [&](P::OpenReportDialog) {
                    create_report_dialog_.emit(vuq_investigator::create_report_dialog::CreateReportDialogMsg::Present{
                        vuq_ui_components::WidgetRef(GTK_WIDGET(window_))});
                },
                [&](P::EscapePressed) {
                    // Escape closes only once the test is past stopping, and close_pressed still
                    // refuses while a child is there.
                    if (state_ > TestRecordingState::Stopping) sender.input(own(P::ClosePressed{}));
                },
                [&](P::ChildSpawned& spawned) {
                    // Until the service names its log itself, when its start is through.
                    if (spawned.test == test_ && service_) log_file_ = std::move(spawned.log_file);
                },
            });
        },
    });
    update_view();
}

void TestDialog::update_cmd(TestJob job, const Sender& sender) {
    // A job of a test that has been replaced by a new one.
    if (job.test != test_) return;
    job_running_ = false;
    using R = Reply<TestDialogCmd>;
    job.reply.visit(vuq_ui_components::Overloaded{
        [&](R::Answered& answered) {
            // A log named in the answer replaces the one from the spawn report; an empty name
            // leaves the current log in place.
            if (!answered.log_file.empty()) log_file_ = answered.log_file;
            handle(std::move(answered.cmd), sender);
        },
        [&](R::Busy) {},
        [&](R::NotStarted& failed) { fail(failed.error); },
    });
    // A Stop pressed while this job held the child goes now.
    if (stop_wanted_ && service_ && !job_running_) spawn_stop(sender);
    update_view();
}

void TestDialog::handle(TestDialogCmd cmd, const Sender& sender) {
    cmd.visit(vuq_ui_components::Overloaded{
        [&](TestDialogCmd::Started& started) {
            if (!started.result) return fail(started.result.error());
            // A start that came through while Kill ended the child.
            if (state_ == TestRecordingState::Killed) return;
            if (service_) {
                // The child's pid is kept so later jobs can tell it from a replacement, and status
                // checks start only at this point.
                pid_ = service_->child_pid();
                add_timer(status_timer_, 1000, TestDialogPrivateMsg::CheckRecordingStatus{}, sender);
            }
            // A Stop pressed while the recording started keeps the dialog stopping.
            if (stop_wanted_) return;
            if (state_ != TestRecordingState::Killed) state_ = TestRecordingState::Running;
            stop_btn_visible_ = true;
            kill_btn_visible_ = false;
        },
        [&](TestDialogCmd::UpdateLocations& update) {
            if (!update.result) return fail(update.result.error());
            merge(std::move(*update.result));
        },
        [&](TestDialogCmd::Stopped& stopped) {
            if (!stopped.result) return fail(stopped.result.error());
            remove_timer(kill_btn_timer_);
            remove_timer(status_timer_);
            remove_timer(duration_timer_);
            // The job has told the child to exit and waited for it (or killed it).
            service_.reset();
            pid_.reset();
            if (state_ != TestRecordingState::Killed) state_ = TestRecordingState::Stopped;
            // The duration is fixed at the moment the stop came back, since the duration timer is
            // gone.
            elapsed_ = std::chrono::steady_clock::now() - started_at_;
            merge(std::move(*stopped.result));
            enable_view_buttons();
        },
        [&](TestDialogCmd::Killed& killed) {
            // The child has been killed and waited for (the timers went with the press).
            killing_ = false;
            service_.reset();
            pid_.reset();
            // Files the service never got to report come after the ones it did.
            std::vector<std::string> reported = locations_;
            for (auto& file : killed.locations) {
                if (std::find(reported.begin(), reported.end(), file) == reported.end()) reported.push_back(std::move(file));
            }
            merge(std::move(reported));
            enable_view_buttons();
        },
    });
}

void TestDialog::update_view() {
    // Every widget is set on every call, so calling update_view after any message or reply shows
    // the whole model.
    gtk_window_set_title(GTK_WINDOW(window_), text("title").c_str());
    gtk_label_set_text(widgets_.state_label, text(state_attribute(state_)).c_str());
    gtk_widget_set_visible(GTK_WIDGET(widgets_.error_row), !error_.empty());
    adw_action_row_set_subtitle(widgets_.error_row, widget_helpers::markup_escaped(error_).c_str());
    gtk_label_set_text(widgets_.duration_label,
                       duration_text(std::chrono::duration_cast<std::chrono::seconds>(elapsed_)).c_str());
    // The placeholder group follows the rows, and the files group follows the known locations.
    gtk_widget_set_visible(GTK_WIDGET(widgets_.no_files_group), files_->empty());
    gtk_widget_set_visible(GTK_WIDGET(widgets_.files_group), !locations_.empty());
    gtk_widget_set_sensitive(widgets_.stop_button, state_ < TestRecordingState::Stopping);
    gtk_widget_set_visible(widgets_.stop_button, stop_btn_visible_);
    // Stop and Kill each have separate sensitivity and visibility. The state decides whether they
    // work; the button flags, set by start, by the start's reply and by the three-second timer,
    // decide which one is shown.
    gtk_widget_set_sensitive(widgets_.kill_button, state_ < TestRecordingState::Stopped);
    gtk_widget_set_visible(widgets_.kill_button, kill_btn_visible_);
    gtk_widget_set_sensitive(widgets_.open_log_button, log_file_.has_value());
    // Close also waits for a kill job, since close_pressed would refuse while the service is still
    // held.
    gtk_widget_set_sensitive(widgets_.close_button, state_ > TestRecordingState::Stopping && !killing_);
}

}  // namespace vuq_roraravu::ui::test_dialog
