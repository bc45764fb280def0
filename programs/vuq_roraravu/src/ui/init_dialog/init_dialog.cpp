/*
 * Runs the start-up checks as a chain of steps: each InitializationStep message makes run_step act
 * on step_, and advance moves step_ one forward and posts the next such message. Steps that need
 * the service spawn a job through with_shared_service bounded by step_limit, and update_cmd gets
 * its reply: a busy service is retried a second later up to kBusyRetries times, a failure ends the
 * run through critical_error, and a result is kept before the chain advances. The element list may
 * already have been fetched by ask_ahead, kept in a mutex-guarded static keyed by the child's pid
 * and taken at most once. The elements kept are published to ELEMENT_DESCRIPTIONS at PrepareGui,
 * and the chosen sink goes out to the main window.
 */
#include "ui/init_dialog/init_dialog.hpp"

#include "localization/localization.hpp"
#include "roraravuservice/requests.hpp"
#include "roraravuservice/work_beside.hpp"
#include "ui/shared_state.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>

namespace vuq_roraravu::ui::init_dialog {

namespace {

namespace rs = roraravuservice;
using vuq_base::Error;

constexpr std::string_view kModelTarget = "vuq_roraravu::ui::init_dialog::model";
constexpr std::string_view kWidgetTarget = "vuq_roraravu::ui::init_dialog::widget";
// The Wait step posts the final message this long after it runs, so the window with its last step
// text stays up for one second before Finished goes out.
constexpr auto kWaitBeforeFinish = std::chrono::milliseconds(1000);
// Another task holding the service at start-up is waited for this many times, a second apart.
constexpr int kBusyRetries = 30;
// How long the element list asked ahead may take: as long as one exchange of a child's start.
constexpr auto kAskAheadLimit = std::chrono::seconds(30);
// How long the plug-in register dump may take.
constexpr auto kPluginRegisterLimit = std::chrono::minutes(5);

// Held as milliseconds in an atomic integer, so set_step_limit and step_limit need no lock;
// 120'000 ms are the two minutes the default gives.
std::atomic<std::int64_t> g_step_limit_ms{120'000};

// The one message that drives every step: update sends it to run_step, and step_ alone decides
// what that step does.
InitDialogMsg next_step() { return InitDialogMsg::PrivateMessage{InitDialogPrivateMsg::InitializationStep{}}; }

// Strings come from the "init-dialog" section of the language loader and are looked up again at
// each call.
std::string text(const char* attribute) { return localization::language_loader().get_attr("init-dialog", attribute); }

// The short name of an element in the tree: its known-element override, else its factory name.
std::string short_name(const ElementDescription& element) {
    // desc is null for an element without a known-element entry, and its name may also be empty;
    // either case falls back to the factory key.
    if (element->desc != nullptr && element->desc->name) return std::string(*element->desc->name);
    return element->spec.key.as_str();
}

// A node owns its children by value; render draws only the children, so the root's own text is
// written by element_tree.
struct TreeNode {
    std::string text;
    std::vector<TreeNode> children;
};

// Each child line is the prefix, a connector and the child's text; the last child gets "└── " and
// its subtree is indented with four spaces, the others get "├── " and their subtree keeps a "│   "
// bar. Example: a root with A (children x, y) and B gives "├── A", "│   ├── x", "│   └── y", "└──
// B".
void render(const TreeNode& node, const std::string& prefix, std::string& out) {
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const bool last = i + 1 == node.children.size();
        out += prefix + (last ? "└── " : "├── ") + node.children[i].text + "\n";
        render(node.children[i], prefix + (last ? "    " : "│   "), out);
    }
}

// Each job wraps the service's result in its own InitDialogCmd alternative, so update_cmd can tell
// which step answered.
InitDialogCmd sysinfo_job(RoraravuProcessIO& io, Limit limit) {
    return InitDialogCmd::CreateSysInfoDump{rs::dump_sysinfo(io, limit)};
}
InitDialogCmd auto_start_job(RoraravuProcessIO& io, Limit limit) {
    return InitDialogCmd::GetAutoStartState{rs::auto_start_is_enabled(io, limit)};
}
// The element list asked ahead, with the child that gave it.
struct AskedAhead {
    // Guards elements, which ask_ahead fills and take_asked_ahead empties, possibly from different
    // threads.
    std::mutex mutex;
    // The pid of the child that answered is kept with the list, so an answer from one child is
    // never handed to a request to another.
    std::optional<std::pair<std::uint32_t, std::vector<rs::Spec>>> elements;
};
// A function-local static, built on first use and shared by every caller.
AskedAhead& asked_ahead() {
    static AskedAhead asked;
    return asked;
}

// The answer asked ahead of this child, taken once.
std::optional<std::vector<rs::Spec>> take_asked_ahead(std::uint32_t pid) {
    AskedAhead& asked = asked_ahead();
    std::lock_guard lock(asked.mutex);
    // Nothing kept, or an answer from another child: the caller asks the service itself, and an
    // answer kept for another pid stays where it is.
    if (!asked.elements || asked.elements->first != pid) return std::nullopt;
    std::vector<rs::Spec> specs = std::move(asked.elements->second);
    // Emptied after the move, so a second take for the same child returns nothing and the service
    // is asked again.
    asked.elements.reset();
    return specs;
}

// Prefers the answer asked ahead from this same child; otherwise the list is asked for within the
// step's limit. A failure reaches update_cmd as a failed result, a success as descriptions built
// from the specs.
InitDialogCmd elements_job(RoraravuProcessIO& io, Limit limit) {
    auto specs = [&]() -> vuq_base::Result<std::vector<rs::Spec>> {
        if (auto ready = take_asked_ahead(io.pid())) return std::move(*ready);
        return rs::query_elements(io, limit);
    }();
    if (!specs) return InitDialogCmd::GetRoraravuElementSpecs{vuq_base::fail(std::move(specs.error()))};
    return InitDialogCmd::GetRoraravuElementSpecs{ElementDescription::from_specs(std::move(*specs))};
}

}  // namespace

// A failure is only logged at debug level and nothing is kept, so the LoadElements step asks on
// its own; a success replaces any answer kept earlier.
void ask_ahead(RoraravuProcessIO& io) {
    // Bounded like each exchange of the child's start, which those waiting for it allow for.
    auto specs = rs::query_elements(io, kAskAheadLimit);
    if (!specs) {
        VUQ_DEBUG(kModelTarget, "The element list could not be asked ahead: {}", specs.error().full_text());
        return;
    }
    AskedAhead& asked = asked_ahead();
    std::lock_guard lock(asked.mutex);
    asked.elements.emplace(io.pid(), std::move(*specs));
}

// service_step reads this when it spawns a job, so a new limit holds for steps spawned after
// set_step_limit.
std::chrono::milliseconds step_limit() { return std::chrono::milliseconds(g_step_limit_ms.load()); }
void set_step_limit(std::chrono::milliseconds limit) { g_step_limit_ms.store(limit.count()); }

// Disabled elements are dropped entirely and so can never be the sink. Example: a reply of
// [splitmuxsink, x, vuqsplitsink] first picks splitmuxsink, then vuqsplitsink replaces it, and all
// three stay in elements in that order.
ElementChoice choose_elements(std::vector<ElementDescription> reply) {
    ElementChoice choice;
    for (auto& element : reply) {
        if (element->desc != nullptr && element->desc->disabled) continue;
        const std::string& key = element->spec.key.as_str();
        if (key == "vuqsplitsink") {
            // The sink is assigned before the element is moved into the list.
            choice.out_sink = element;
        } else if (key == "splitmuxsink" && !choice.out_sink) {
            choice.out_sink = element;
        }
        choice.elements.push_back(std::move(element));
    }
    return choice;
}

std::string element_tree(const ElementChoice& choice) {
    using MediaType = v4::element_spec::MediaType;
    struct Group {
        const char* title;
        MediaType flags;
    };
    // An element goes in each group whose flags its media type contains, so one element can show
    // under several groups.
    const Group groups[] = {
        {"Audio Sources", MediaType::MEDIA_AUDIO | MediaType::SOURCE},
        {"Video Sources", MediaType::MEDIA_VIDEO | MediaType::SOURCE},
        {"Audio Encoders", MediaType::MEDIA_AUDIO | MediaType::ENCODER},
        {"Video Encoders", MediaType::MEDIA_VIDEO | MediaType::ENCODER},
    };
    TreeNode root{"Available Elements", {}};
    for (const auto& group : groups) {
        TreeNode node{group.title, {}};
        for (const auto& element : choice.elements) {
            if (element->spec.media_type.contains(group.flags)) node.children.push_back({short_name(element), {}});
        }
        // Groups without members are left out of the tree.
        if (!node.children.empty()) root.children.push_back(std::move(node));
    }
    // The sink gets a group of its own with one child.
    if (choice.out_sink) root.children.push_back({"Out Sinks", {{short_name(*choice.out_sink), {}}}});
    std::string out = root.text + "\n";
    render(root, "", out);
    // Every line render writes ends in a newline, and the root line does too, so out is never
    // empty here and only the last newline is dropped.
    out.pop_back();
    return out;
}

AdwWindow* InitDialog::init_root() { return ADW_WINDOW(adw_window_new()); }

// The window is modal, hides instead of being destroyed when closed, goes with its parent and
// keeps a width of 500. It is only presented when the Start step runs, after the first message
// below is handled.
InitDialog::InitDialog(Init, AdwWindow* root, const Sender& sender) : window_(root) {
    GtkWindow* window = GTK_WINDOW(root);
    gtk_window_set_title(window, text("title").c_str());
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_hide_on_close(window, TRUE);
    gtk_window_set_destroy_with_parent(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(window), 500, -1);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_margin_top(content, 16);
    gtk_widget_set_margin_bottom(content, 16);
    gtk_widget_set_margin_start(content, 16);
    gtk_widget_set_margin_end(content, 16);
    title_label_ = GTK_LABEL(gtk_label_new(text("title").c_str()));
    gtk_widget_add_css_class(GTK_WIDGET(title_label_), "title-1");
    gtk_box_append(GTK_BOX(content), GTK_WIDGET(title_label_));

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    spinner_ = GTK_SPINNER(gtk_spinner_new());
    gtk_widget_set_size_request(GTK_WIDGET(spinner_), 32, 32);
    gtk_spinner_set_spinning(spinner_, running_);
    gtk_box_append(GTK_BOX(row), GTK_WIDGET(spinner_));
    gtk_box_append(GTK_BOX(row), gtk_label_new(text("label").c_str()));
    step_label_ = GTK_LABEL(gtk_label_new(""));
    gtk_box_append(GTK_BOX(row), GTK_WIDGET(step_label_));
    gtk_box_append(GTK_BOX(content), row);
    adw_window_set_content(root, content);

    // Whatever the problem report dialog outputs becomes ProblemReportDialogClosed, which update
    // turns into the next step.
    problem_report_dialog_ =
        vuq_ui_components::launch<vuq_investigator::problem_report_dialog::ProblemReportDialog>(
            {"VUQ Roraravu", "vuq_roraravu"})
            .forward(sender.input_sender(), [](vuq_investigator::problem_report_dialog::ProblemReportDialogOutput) {
                return InitDialogMsg{InitDialogMsg::PrivateMessage{InitDialogPrivateMsg::ProblemReportDialogClosed{}}};
            });
    // Starts the chain; nothing further is posted until run_step handles this.
    sender.input(next_step());
}

void InitDialog::update(InitDialogMsg msg, const Sender& sender) {
    auto* own = msg.get_if<InitDialogMsg::PrivateMessage>();
    // Messages from outside the dialog are ignored; only private ones drive it.
    if (own == nullptr) return;
    if (own->msg.is<InitDialogPrivateMsg::InitializationStep>()) {
        run_step(sender);
    } else if (step_ == InitDialogStep::CheckFailedExecutions) {
        advance(sender);  // the problem report dialog was closed
    }
}

void InitDialog::update_view(const Sender&) {
    // The title is set again from the language loader at each redraw.
    gtk_label_set_text(title_label_, text("title").c_str());
    gtk_spinner_set_spinning(spinner_, running_);
    gtk_label_set_text(step_label_, step_text_.c_str());
}

void InitDialog::set_step_text(const char* attribute) { step_text_ = text(attribute); }

void InitDialog::advance(const Sender& sender) {
    // Finish is the last step and step_ never goes past it; the +1 relies on the declared order of
    // InitDialogStep.
    if (step_ == InitDialogStep::Finish) return;
    step_ = static_cast<InitDialogStep>(static_cast<int>(step_) + 1);
    sender.input(next_step());
}

// running_ stops the spinner at the next redraw, and the window is closed (hidden, as it hides on
// close); no further step message is posted from here, so the chain stops.
void InitDialog::critical_error(std::optional<std::filesystem::path> log_file, Error error, const Sender& sender) {
    VUQ_DEBUG(kModelTarget, "Start-up failed: {}", error.full_text());
    running_ = false;
    gtk_window_close(GTK_WINDOW(window_));
    sender.output(InitDialogOutput::CriticalError{std::move(log_file), std::move(error)});
}

void InitDialog::run_step(const Sender& sender) {
    switch (step_) {
    case InitDialogStep::Start:
        // Presenting here rather than in the constructor leaves the caller time to make the window
        // transient for the main window.
        gtk_window_present(GTK_WINDOW(window_));
        advance(sender);
        return;
    case InitDialogStep::CheckFailedExecutions: {
        set_step_text("step-check-failed-execs");
        auto failed = vuq_investigator::proc_dir::any_panic();
        // A failure to look for earlier runs ends the start-up with no service log to offer.
        if (!failed) return critical_error(std::nullopt, std::move(failed.error()), sender);
        if (*failed) {
            // The checks go on once the user has closed the dialog, whatever was done in it.
            problem_report_dialog_.emit(vuq_investigator::problem_report_dialog::ProblemReportDialogMsg::Present{
                vuq_ui_components::WidgetRef(GTK_WIDGET(window_))});
            // No advance here: the chain resumes when update gets the dialog's closed message.
            return;
        }
        advance(sender);
        return;
    }
    case InitDialogStep::DumpSysinfo:
        set_step_text("step-dump-sysinfo");
        // The step ends here; update_cmd receives the reply and advances.
        return service_step(&sysinfo_job, sender);
    case InitDialogStep::DumpPluginRegister:
        set_step_text("step-dump-plugin-register");
        // The dump scans every plug-in from an empty registry, which takes seconds: it runs beside
        // the user's work in a child of its own, which the end of the run ends if need be, and
        // nothing waits for it. Its outcome is only logged, as the service's is.
        rs::run_beside(
            "plugin_register", kPluginRegisterLimit,
            [](RoraravuProcessIO& io, Limit limit) { return rs::dump_plugin_register(io, limit); }, {"registry.bin"});
        // Advances at once, without waiting for the dump.
        advance(sender);
        return;
    case InitDialogStep::LoadAutoStartState:
        set_step_text("step-load-auto-start-state");
        return service_step(&auto_start_job, sender);
    case InitDialogStep::LoadElements:
        set_step_text("step-load-elements");
        return service_step(&elements_job, sender);
    case InitDialogStep::PrepareGui:
        set_step_text("step-prepare-gui");
        // elements_ is left empty, and the list is published for the editors.
        ELEMENT_DESCRIPTIONS.write(std::exchange(elements_, {}));
        if (out_sink_) {
            ElementDescription sink = std::move(*out_sink_);
            out_sink_.reset();
            // The sink is sent at most once and then cleared.
            sender.output(InitDialogOutput::AvailableOutSinkReady{std::move(sink)});
        }
        advance(sender);
        return;
    case InitDialogStep::Wait:
        // Set directly instead of through advance, since advance would post the next message at
        // once rather than after the delay.
        step_ = InitDialogStep::Finish;
        sender.input_after(kWaitBeforeFinish, next_step());
        return;
    case InitDialogStep::Finish:
        // Finished goes out before the window closes and the spinner stops.
        sender.output(InitDialogOutput::Finished{});
        running_ = false;
        gtk_window_close(GTK_WINDOW(window_));
        return;
    }
}

// The limit is read now, at spawn time, and the job is a plain function pointer, so the captured
// values are all the background call needs.
void InitDialog::service_step(Job job, const Sender& sender) {
    // Taking the service, starting its child and the request all happen in the job.
    sender.spawn_command([job, limit = step_limit()] { return rs::with_shared_service(limit, job); });
}

void InitDialog::update_cmd(CommandOutput reply, const Sender& sender) {
    // The job has given the service back already.
    if (reply.is<CommandOutput::Busy>()) {
        // Another task talks to the service: the same step again a second later, for a while.
        if (++busy_retries_ > kBusyRetries) {
            return critical_error(std::nullopt, Error("The recording service stays busy with another request"),
                                  sender);
        }
        sender.input_after(std::chrono::seconds(1), next_step());
        return;
    }
    // Reset on any other reply, so each step gets its own run of retries.
    busy_retries_ = 0;
    if (auto* failed = reply.get_if<CommandOutput::NotStarted>()) {
        return critical_error(std::nullopt, std::move(failed->error), sender);
    }
    // Busy and NotStarted are handled above, so Answered is the remaining alternative.
    auto& answered = *reply.get_if<CommandOutput::Answered>();
    const std::filesystem::path& log_file = answered.log_file;
    // Answered failures carry the service's log file, which the error dialog can then offer.
    auto failed = [&](Error& error) { critical_error(log_file, std::move(error), sender); };
    // Each branch returns whether the chain may advance; a failed result calls critical_error and
    // returns false.
    bool ok = answered.cmd.visit(vuq_ui_components::Overloaded{
        [&](InitDialogCmd::CreateSysInfoDump& r) { return r.result ? true : (failed(r.result.error()), false); },
        [&](InitDialogCmd::CreatePluginRegisterDump& r) { return r.result ? true : (failed(r.result.error()), false); },
        [&](InitDialogCmd::GetAutoStartState& r) {
            if (!r.result) return failed(r.result.error()), false;
            sender.output(InitDialogOutput::AutoStartEnabled{*r.result});
            return true;
        },
        [&](InitDialogCmd::GetRoraravuElementSpecs& r) {
            if (!r.result) return failed(r.result.error()), false;
            ElementChoice choice = choose_elements(std::move(*r.result));
            // The tree is built for the trace log only.
            VUQ_TRACE(kWidgetTarget, "\n{}", element_tree(choice));
            elements_ = std::move(choice.elements);
            // Both are kept until PrepareGui publishes them.
            out_sink_ = std::move(choice.out_sink);
            return true;
        },
    });
    // Only a successful answer advances.
    if (ok) advance(sender);
}

}  // namespace vuq_roraravu::ui::init_dialog
