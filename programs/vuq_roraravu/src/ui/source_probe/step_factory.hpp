#pragma once
// One step of the source probe: a row that runs one probe command in a service child of its own
// (working folder "probe_source", "probe_source_pad" or "probe_source_full"), with a spinner while
// it runs, a tick or a warning sign when it has ended, the result text and a button that opens the
// child's log file, offered as soon as the child has started (a step may hang for minutes).
//
// Nothing here waits on the GUI thread: the child is started, asked, told to exit and waited for
// inside one background job, each exchange within a limit; a child that does not end after Exit
// is killed there too. Cancel (and the row's end) kills a child that still runs; the job's late
// result then changes nothing.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ui/messages/source_probe.hpp"

typedef struct _AdwActionRow AdwActionRow;
typedef struct _GtkImage GtkImage;
typedef struct _GtkSpinner GtkSpinner;

namespace vuq_roraravu::ui::source_probe::step_factory {

using v4::source::Pad;

// What a step probes; each holds its own copy of the source.
struct ProbeStepKind {
    struct Source {
        v4::source::Source source;
    };
    struct SourcePad {
        v4::source::Source source;
        Pad pad;
    };
    struct SourceFull {
        v4::source::Source source;
    };
    std::variant<Source, SourcePad, SourceFull> value;
};

enum class ProbeStepState { Waiting, Running, Failed, Succeeded };

struct StepFactoryInit {
    std::string title;
    ProbeStepKind kind;
};

// How long each request of a step may wait for the service (2 minutes: the service's own probe
// gives up after 15 s an attempt, and a stream may take a few attempts on a busy machine), and how
// long a child may take to end after Exit.
std::chrono::milliseconds request_limit();
void set_request_limit(std::chrono::milliseconds limit);
inline constexpr auto kExitWait = std::chrono::seconds(10);

// The private service of one run of a step, shared with its job until the job returns.
struct StepRun;

class StepFactory {
public:
    using Init = StepFactoryInit;
    using Input = StepFactoryInput;
    using Output = StepFactoryOutput;
    using CommandOutput = Reply<StepFactoryCmd>;
    using Root = AdwActionRow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::source_probe::step_factory::StepFactory";

    static AdwActionRow* init_root();
    StepFactory(Init init, const DynamicIndex& index, AdwActionRow* root,
                const vuq_ui_components::ComponentSender<StepFactory>& sender);
    ~StepFactory();
    StepFactory(const StepFactory&) = delete;
    StepFactory& operator=(const StepFactory&) = delete;

    void update(StepFactoryInput msg, const vuq_ui_components::ComponentSender<StepFactory>& sender);
    void update_cmd(CommandOutput cmd, const vuq_ui_components::ComponentSender<StepFactory>& sender);
    void update_view(const vuq_ui_components::ComponentSender<StepFactory>& sender);

    ProbeStepState state() const { return state_; }
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::optional<std::filesystem::path>& log_file() const { return log_file_; }
    const ProbeStepKind& kind() const { return kind_; }
    // The process id of this step's child while it runs.
    std::optional<std::uint32_t> child_pid() const;
    GtkWidget* log_button() const { return log_button_; }
    GtkImage* image() const { return image_; }
    GtkSpinner* spinner() const { return spinner_; }

private:
    using Sender = vuq_ui_components::ComponentSender<StepFactory>;
    void run(const Sender& sender);
    void cancel();
    void fail(const vuq_base::Error& error, const Sender& sender);

    std::string title_;
    ProbeStepKind kind_;
    DynamicIndex index_;
    std::string message_;
    std::optional<std::filesystem::path> log_file_;
    ProbeStepState state_ = ProbeStepState::Waiting;
    std::shared_ptr<StepRun> run_;

    AdwActionRow* row_;
    GtkImage* image_;
    GtkSpinner* spinner_;
    GtkWidget* log_button_;
};


}  // namespace vuq_roraravu::ui::source_probe::step_factory
