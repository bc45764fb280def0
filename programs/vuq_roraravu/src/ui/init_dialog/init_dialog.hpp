#pragma once
// The start-up checks, run once right after the main window is made: a window without close button
// names the current step next to a spinner while the front end looks for failed earlier runs (and
// offers them in the problem report dialog, waiting until it is closed), has
// the service write its system and plug-in dumps, reads the auto-start state, loads the elements
// the service can use (published in ELEMENT_DESCRIPTIONS) and picks the record sink. It tells the
// main window the sink, the auto-start state and then Finished, or CriticalError when a step
// fails; no step runs after a failure. The plug-in register dump, seconds long, runs beside the
// user's work in a child of its own (roraravuservice/work_beside.hpp): the checks do not wait for
// it.
//
//   auto init = launch<InitDialog>({}).forward(sender.input_sender(), [](InitDialogOutput out) { ... });
//   gtk_window_set_transient_for(GTK_WINDOW(init.root()), window);   // before the main loop runs again
//
// Every request to the service has a time limit: a service that does not answer ends the start-up
// with an error instead of a spinner that turns for ever.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "roraravuprocess/roraravuprocess.hpp"
#include "ui/messages/init_dialog.hpp"
#include "vuq_investigator/problem_report_dialog/problem_report_dialog.hpp"
#include "vuq_ui_components/component.hpp"

typedef struct _AdwWindow AdwWindow;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkSpinner GtkSpinner;

namespace vuq_roraravu::ui::init_dialog {

enum class InitDialogStep {
    Start,
    CheckFailedExecutions,
    DumpSysinfo,
    DumpPluginRegister,
    LoadAutoStartState,
    LoadElements,
    PrepareGui,
    Wait,
    Finish,
};

// The elements offered to the editors (in reply order, hidden ones left out) and the record sink
// among them: "vuqsplitsink" wherever it is listed, else the first "splitmuxsink", else none.
struct ElementChoice {
    std::vector<ElementDescription> elements;
    std::optional<ElementDescription> out_sink;
};
ElementChoice choose_elements(std::vector<ElementDescription> reply);

// The elements as the tree the log shows: "Available Elements" with the groups "Audio Sources",
// "Video Sources", "Audio Encoders", "Video Encoders" and "Out Sinks", those without members left
// out; one line per node, children drawn with "├── ", "└── " and "│   ".
std::string element_tree(const ElementChoice& choice);

// Asks the shared service's new child for the element list ahead of the checks (as the `ahead` of
// RoraravuService::prepare, while the window is built): the service takes a while to load every
// encoder's and source's plug-in for it. The step "Load available elements" then takes that answer
// instead of asking again, when it talks to the same child; an answer that failed is not kept.
void ask_ahead(roraravuprocess::RoraravuProcessIO& io);

// How long one step waits for the service's reply (2 minutes unless a test chose otherwise).
std::chrono::milliseconds step_limit();
void set_step_limit(std::chrono::milliseconds limit);

class InitDialog {
public:
    using Init = std::monostate;
    using Input = InitDialogMsg;
    using Output = InitDialogOutput;
    using CommandOutput = Reply<InitDialogCmd>;
    using Root = AdwWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::init_dialog::InitDialog";

    static AdwWindow* init_root();
    InitDialog(Init, AdwWindow* root, const vuq_ui_components::ComponentSender<InitDialog>& sender);
    void update(InitDialogMsg msg, const vuq_ui_components::ComponentSender<InitDialog>& sender);
    void update_cmd(CommandOutput cmd, const vuq_ui_components::ComponentSender<InitDialog>& sender);
    void update_view(const vuq_ui_components::ComponentSender<InitDialog>& sender);

    InitDialogStep step() const { return step_; }
    bool running() const { return running_; }
    const std::string& step_text() const { return step_text_; }
    const vuq_ui_components::Controller<vuq_investigator::problem_report_dialog::ProblemReportDialog>&
    problem_report_dialog() const {
        return problem_report_dialog_;
    }

private:
    using Sender = vuq_ui_components::ComponentSender<InitDialog>;
    using Job = InitDialogCmd (*)(RoraravuProcessIO& io, Limit limit);

    void run_step(const Sender& sender);
    void set_step_text(const char* attribute);
    void service_step(Job job, const Sender& sender);
    void advance(const Sender& sender);
    void critical_error(std::optional<std::filesystem::path> log_file, vuq_base::Error error, const Sender& sender);

    std::vector<ElementDescription> elements_;
    std::string step_text_;
    std::optional<ElementDescription> out_sink_;
    bool running_ = true;
    InitDialogStep step_ = InitDialogStep::Start;
    int busy_retries_ = 0;
    vuq_ui_components::Controller<vuq_investigator::problem_report_dialog::ProblemReportDialog> problem_report_dialog_;

    AdwWindow* window_;
    GtkLabel* title_label_;
    GtkSpinner* spinner_;
    GtkLabel* step_label_;
};

}  // namespace vuq_roraravu::ui::init_dialog
