#include "ui/source_probe/step_factory.hpp"

#include "localization/localization.hpp"
#include "roraravuservice/requests.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_ui_components/open_file.hpp"

#include <adwaita.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::source_probe::step_factory {

namespace rs = roraravuservice;

struct StepRun {
    explicit StepRun(std::string working_dir) : service(std::move(working_dir)) {}

    rs::RoraravuService service;
    std::atomic<bool> cancelled{false};

    // Kills the child, if one runs; a job that starts one later ends it itself.
    void cancel() {
        cancelled = true;
        service.drop_process();
    }
};

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::ui::source_probe::step_factory";

std::atomic<std::int64_t> g_request_limit_ms{120'000};

using R = Reply<StepFactoryCmd>;

const char* working_dir(const ProbeStepKind& kind) {
    return std::visit(vuq_ui_components::Overloaded{
                          [](const ProbeStepKind::Source&) { return "probe_source"; },
                          [](const ProbeStepKind::SourcePad&) { return "probe_source_pad"; },
                          [](const ProbeStepKind::SourceFull&) { return "probe_source_full"; },
                      },
                      kind.value);
}

// The step's probe command and then Exit; a failing Exit is the step's failure.
StepFactoryCmd probe(const ProbeStepKind& kind, RoraravuProcessIO& io, Limit limit) {
    auto exit_after = [&](auto result) {
        if (result) {
            if (auto exited = rs::exit(io, limit); !exited) return decltype(result)(vuq_base::fail(exited.error()));
        }
        return result;
    };
    return std::visit(vuq_ui_components::Overloaded{
                          [&](const ProbeStepKind::Source& step) -> StepFactoryCmd {
                              return StepFactoryCmd::Source{exit_after(rs::probe_source(io, step.source, limit))};
                          },
                          [&](const ProbeStepKind::SourcePad& step) -> StepFactoryCmd {
                              return StepFactoryCmd::SourcePad{
                                  exit_after(rs::probe_source_pad(io, step.source, step.pad, limit))};
                          },
                          [&](const ProbeStepKind::SourceFull& step) -> StepFactoryCmd {
                              return StepFactoryCmd::SourceFull{
                                  exit_after(rs::probe_source_full(io, step.source, limit))};
                          },
                      },
                      kind.value);
}

// A command of the same step that failed with `error`.
StepFactoryCmd failed(const ProbeStepKind& kind, vuq_base::Error error) {
    return std::visit(vuq_ui_components::Overloaded{
                          [&](const ProbeStepKind::Source&) -> StepFactoryCmd {
                              return StepFactoryCmd::Source{vuq_base::fail(std::move(error))};
                          },
                          [&](const ProbeStepKind::SourcePad&) -> StepFactoryCmd {
                              return StepFactoryCmd::SourcePad{vuq_base::fail(std::move(error))};
                          },
                          [&](const ProbeStepKind::SourceFull&) -> StepFactoryCmd {
                              return StepFactoryCmd::SourceFull{vuq_base::fail(std::move(error))};
                          },
                      },
                      kind.value);
}

// The error of a command, if it failed.
std::optional<vuq_base::Error> error_of(const StepFactoryCmd& cmd) {
    return std::visit([](const auto& variant) -> std::optional<vuq_base::Error> {
        if (variant.result) return std::nullopt;
        return variant.result.error();
    }, cmd.value);
}

// Runs in the background: start the child, probe, Exit, wait for the child to end. Whatever
// happens, no child of this run is left running when it returns.
R run_step(const std::shared_ptr<StepRun>& run, const ProbeStepKind& kind, Limit limit,
           const vuq_ui_components::Sender<StepFactoryInput>& row) {
    R reply = rs::with_service(
        run->service, limit,
        [&](RoraravuProcessIO& io, Limit each) {
            // Cancelled while the child started: nothing is sent to it.
            if (run->cancelled) return failed(kind, vuq_base::Error("Probe cancelled"));
            return probe(kind, io, each);
        },
        // The child runs: its log can be read while the step is at work (a step may take minutes).
        [&](const std::filesystem::path& log_file) {
            row.send(StepFactoryInput::PrivateMessage{StepFactoryPrivateMsg::LogFileKnown{log_file}});
        });
    if (auto* answered = reply.get_if<R::Answered>(); answered != nullptr && !error_of(answered->cmd)) {
        auto ended = run->service.wait_process(std::chrono::duration_cast<std::chrono::milliseconds>(kExitWait));
        if (!ended) {
            answered->cmd = failed(kind, std::move(ended.error()));
        } else if (!*ended) {
            answered->cmd = failed(kind, vuq_base::Error(fmt::format("Subprocess {} did not end within {} s after Exit",
                                                                     roraravuprocess::kServiceName,
                                                                     std::chrono::seconds(kExitWait).count())));
        }
    }
    // A child that is still there (a failure, a cancel during its start, one that did not end)
    // goes now.
    run->service.drop_process();
    return reply;
}

}  // namespace

std::chrono::milliseconds request_limit() { return std::chrono::milliseconds(g_request_limit_ms.load()); }
void set_request_limit(std::chrono::milliseconds limit) { g_request_limit_ms.store(limit.count()); }

AdwActionRow* StepFactory::init_root() { return ADW_ACTION_ROW(adw_action_row_new()); }

StepFactory::StepFactory(Init init, const DynamicIndex& index, AdwActionRow* root, const Sender& sender)
    : title_(std::move(init.title)), kind_(std::move(init.kind)), index_(index), row_(root) {
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row_), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row_), title_.c_str());
    image_ = GTK_IMAGE(gtk_image_new());
    spinner_ = GTK_SPINNER(gtk_spinner_new());
    adw_action_row_add_prefix(row_, GTK_WIDGET(image_));
    adw_action_row_add_prefix(row_, GTK_WIDGET(spinner_));
    log_button_ = gtk_button_new_with_label(
        localization::language_loader().get_attr("source-probe", "btn-open-log-file").c_str());
    gtk_widget_set_vexpand(log_button_, FALSE);
    gtk_widget_set_valign(log_button_, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(row_, log_button_);
    widget_helpers::send_on(log_button_, "clicked", sender.input_sender(),
                            StepFactoryInput{StepFactoryInput::PrivateMessage{StepFactoryPrivateMsg::OpenLogFile{}}});
    update_view(sender);
}

StepFactory::~StepFactory() { cancel(); }

std::optional<std::uint32_t> StepFactory::child_pid() const {
    if (!run_) return std::nullopt;
    return run_->service.child_pid();
}

void StepFactory::cancel() {
    if (auto run = std::exchange(run_, nullptr)) run->cancel();
}

void StepFactory::run(const Sender& sender) {
    // A step runs once per row; a second Run while one runs changes nothing.
    if (run_) return;
    state_ = ProbeStepState::Running;
    message_.clear();
    run_ = std::make_shared<StepRun>(working_dir(kind_));
    sender.spawn_command([run = run_, kind = kind_, row = sender.input_sender()]() {
        return run_step(run, kind, request_limit(), row);
    });
}

void StepFactory::fail(const vuq_base::Error& error, const Sender& sender) {
    cancel();
    state_ = ProbeStepState::Failed;
    message_ = error.message();
    VUQ_WARN(kTarget, "{}", message_);
    sender.output(StepFactoryOutput::Finished{index_.current_index(), false});
}

void StepFactory::update(StepFactoryInput msg, const Sender& sender) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](StepFactoryInput::PrivateMessage& own) {
            own.msg.visit(vuq_ui_components::Overloaded{
                [&](StepFactoryPrivateMsg::OpenLogFile) {
                    if (!log_file_) return;
                    if (auto opened = vuq_ui_components::open_file(*log_file_); !opened) {
                        VUQ_WARN(kTarget, "{}", opened.error().message());
                    }
                },
                [&](StepFactoryPrivateMsg::LogFileKnown& known) { log_file_ = std::move(known.log_file); },
            });
        },
        [&](StepFactoryInput::Run) { run(sender); },
        [&](StepFactoryInput::Cancel) { cancel(); },
    });
}

void StepFactory::update_cmd(CommandOutput cmd, const Sender& sender) {
    // Cancelled meanwhile (or an old run's result): nothing changes.
    if (!run_) return;
    cmd.visit(vuq_ui_components::Overloaded{
        [&](R::Answered& answered) {
            log_file_ = answered.log_file;
            if (auto error = error_of(answered.cmd)) return fail(*error, sender);
            run_.reset();
            state_ = ProbeStepState::Succeeded;
            if (auto* pad = answered.cmd.get_if<StepFactoryCmd::SourcePad>()) message_ = *pad->result;
            sender.output(StepFactoryOutput::Finished{index_.current_index(), true});
        },
        [&](R::Busy) { fail(vuq_base::Error("The probe's service is busy"), sender); },
        [&](R::NotStarted& not_started) { fail(not_started.error, sender); },
    });
}

void StepFactory::update_view(const Sender&) {
    const char* icon = nullptr;
    const char* css = nullptr;
    switch (state_) {
    case ProbeStepState::Waiting: break;
    case ProbeStepState::Running: break;
    case ProbeStepState::Failed:
        icon = "warning";
        css = "error";
        break;
    case ProbeStepState::Succeeded:
        icon = "check-plain";
        css = "success";
        break;
    }
    gtk_widget_set_visible(GTK_WIDGET(image_), state_ != ProbeStepState::Running);
    gtk_widget_set_visible(GTK_WIDGET(spinner_), state_ == ProbeStepState::Running);
    // It turns only while the step's child is at work. A step left by Back stays Running, but a
    // spinner still turning in the page nobody sees would have the window draw a frame sixty
    // times a second for as long as the program runs.
    gtk_spinner_set_spinning(spinner_, state_ == ProbeStepState::Running && run_ != nullptr);
    if (icon != nullptr) {
        gtk_image_set_from_icon_name(image_, icon);
    } else {
        gtk_image_clear(image_);
    }
    gtk_widget_remove_css_class(GTK_WIDGET(image_), "error");
    gtk_widget_remove_css_class(GTK_WIDGET(image_), "success");
    if (css != nullptr) gtk_widget_add_css_class(GTK_WIDGET(image_), css);
    gtk_widget_set_sensitive(log_button_, log_file_.has_value());
    adw_action_row_set_subtitle(row_, widget_helpers::markup_escaped(message_).c_str());
}

}  // namespace vuq_roraravu::ui::source_probe::step_factory
