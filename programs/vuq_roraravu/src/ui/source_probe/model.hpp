#pragma once
// The probe page of the main window: checks an edited source before it goes into the
// configuration, one step after the other, each in a service child of its own (step_factory.hpp):
// the source alone, each of its streams, then the whole source. Apply is offered only once every
// step has succeeded; a failed step stops the run and leaves Back, the step's log file and
// "Create Report...".
//
//   auto probe = launch<SourceProbe>({}).forward(sender.input_sender(), ...);   // its root: a page
//   probe.emit(SourceProbeMsg::Probe{source});

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "ui/source_probe/step_factory.hpp"
#include "vuq_ui_components/factory.hpp"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _GtkBox GtkBox;

namespace vuq_roraravu::ui::source_probe::model {

// The steps that probe `source`: the source, each pad in order, the whole source.
std::vector<step_factory::StepFactoryInit> probe_steps(const Source& source);

class SourceProbe {
public:
    using Init = std::monostate;
    using Input = SourceProbeMsg;
    using Output = SourceProbeOutput;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = GtkBox;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::source_probe::model::SourceProbe";

    static GtkBox* init_root();
    SourceProbe(Init, GtkBox* root, const vuq_ui_components::ComponentSender<SourceProbe>& sender);
    void update(SourceProbeMsg msg, const vuq_ui_components::ComponentSender<SourceProbe>& sender);
    void update_view(const vuq_ui_components::ComponentSender<SourceProbe>& sender);

    const vuq_ui_components::FactoryVecDeque<step_factory::StepFactory>& steps() const { return *steps_; }
    bool done() const { return done_; }
    const std::optional<Source>& source() const { return source_; }
    GtkWidget* back_button() const { return back_button_; }
    GtkWidget* apply_button() const { return apply_button_; }
    GtkWidget* report_button() const { return report_button_; }

private:
    std::unique_ptr<vuq_ui_components::FactoryVecDeque<step_factory::StepFactory>> steps_;
    std::optional<Source> source_;
    bool done_ = false;

    GtkWidget* back_button_;
    GtkWidget* apply_button_;
    GtkWidget* report_button_;
};

}  // namespace vuq_roraravu::ui::source_probe::model
