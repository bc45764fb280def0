/*
 * Builds the probe page and drives its steps one after the other. A Probe message replaces the
 * rows with those from probe_steps, keeps the source and runs the first row. Each successful
 * Finished report from a row runs the next row, and the last one sets done_, which update_view
 * turns into a sensitive Apply button. Back, Escape and the page's Cancel send Cancel to every row
 * before telling the parent. Ok hands the kept source out once and then clears it.
 */
#include "ui/source_probe/model.hpp"

#include "localization/localization.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"

#include <adwaita.h>
#include <gtk/gtk.h>

namespace vuq_roraravu::ui::source_probe::model {

namespace {

using Sender = vuq_ui_components::ComponentSender<SourceProbe>;
using step_factory::ProbeStepKind;

// Reads one attribute of the "source-probe" message in the current language; args fill its
// placeables, such as step_number and stream_number in probe_steps.
std::string text(const char* attribute, const vuq_base::localization::FluentArgs& args = {}) {
    return localization::language_loader().get_attr("source-probe", attribute, args);
}

// Wraps msg as a private message, the form update expects for clicks of Back and Apply.
void send_on_click(GtkWidget* button, const Sender& sender, SourceProbePrivateMsg msg) {
    widget_helpers::send_on(button, "clicked", sender.input_sender(), SourceProbeMsg{SourceProbeMsg::PrivateMessage{std::move(msg)}});
}

}  // namespace

std::vector<step_factory::StepFactoryInit> probe_steps(const Source& source) {
    std::vector<step_factory::StepFactoryInit> steps;
    steps.push_back({text("probe-source", {{"step_number", 1}}), ProbeStepKind{ProbeStepKind::Source{source}}});
    for (std::size_t i = 0; i < source.pads.size(); ++i) {
        // Streams count from 1, and the step number is one higher because the source alone is step
        // 1: the first pad is stream 1, step 2.
        const auto number = static_cast<std::int64_t>(i + 1);
        steps.push_back({text("probe-source-pad", {{"step_number", number + 1}, {"stream_number", number}}),
                         ProbeStepKind{ProbeStepKind::SourcePad{source, source.pads[i]}}});
    }
    // The whole-source step comes last: with no pads it is step 2, with two pads step 4 (four rows
    // in all).
    steps.push_back({text("probe-source-full", {{"step_number", static_cast<std::int64_t>(source.pads.size() + 2)}}),
                     ProbeStepKind{ProbeStepKind::SourceFull{source}}});
    return steps;
}

GtkBox* SourceProbe::init_root() { return GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5)); }

SourceProbe::SourceProbe(Init, GtkBox* root, const Sender& sender) {
    GtkWidget* status = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(status), text("title").c_str());
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "test");
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* group = adw_preferences_group_new();
    gtk_box_append(GTK_BOX(inner), group);
    report_button_ = gtk_button_new_with_label(text("btn-create-report").c_str());
    gtk_widget_set_halign(report_button_, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(report_button_, FALSE);
    gtk_box_append(GTK_BOX(inner), report_button_);
    adw_status_page_set_child(ADW_STATUS_PAGE(status), inner);
    gtk_box_append(root, status);

    GtkWidget* spacer = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_add_css_class(spacer, "spacer");
    gtk_widget_set_vexpand(spacer, TRUE);
    gtk_box_append(root, spacer);
    gtk_box_append(root, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    back_button_ = widget_helpers::content_button(text("btn-back"), "left-large");
    apply_button_ = widget_helpers::content_button(text("btn-apply"), "check-round-outline2");
    // Apply starts off; update_view turns it on only once done_ is set.
    gtk_widget_set_sensitive(apply_button_, FALSE);
    gtk_box_append(GTK_BOX(buttons), back_button_);
    gtk_box_append(GTK_BOX(buttons), apply_button_);
    gtk_box_append(root, buttons);

    send_on_click(back_button_, sender, SourceProbePrivateMsg::Cancel{});
    send_on_click(apply_button_, sender, SourceProbePrivateMsg::Ok{});
    // The report button skips update: its handler sends the output through a heap copy of the
    // sender, which the destroy notify deletes when the handler goes.
    g_signal_connect_data(
        report_button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            static_cast<Sender*>(data)->output(SourceProbeOutput::OpenReportDialog{});
        }),
        new Sender(sender), [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags{});
    // Escape acts like Back.
    widget_helpers::add_escape_handler(GTK_WIDGET(root), [to = sender.input_sender()] {
        to.send(SourceProbeMsg::PrivateMessage{SourceProbePrivateMsg::Cancel{}});
    });

    // Rows live in the group inside the status page; each row's output is wrapped as a private
    // StepFactoryMsg and comes back into this page's update.
    steps_ = std::make_unique<vuq_ui_components::FactoryVecDeque<step_factory::StepFactory>>(
        vuq_ui_components::containers::preferences_group(ADW_PREFERENCES_GROUP(group)),
        vuq_ui_components::forward_to(sender.input_sender(), [](step_factory::StepFactoryOutput out) -> SourceProbeMsg {
            return SourceProbeMsg::PrivateMessage{SourceProbePrivateMsg::StepFactoryMsg{std::move(out)}};
        }));
}

void SourceProbe::update(SourceProbeMsg msg, const Sender& sender) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](SourceProbeMsg::Probe& probe) {
            // Cleared first, so Apply is off for the new run even if an earlier run had finished.
            done_ = false;
            // Removing a row ends its step's child.
            steps_->clear();
            for (auto& step : probe_steps(probe.source)) steps_->push_back(std::move(step));
            // Moved only after probe_steps has copied the source into each step's kind.
            source_ = std::move(probe.source);
            // Only the first row runs now; each later row starts when the row before it reports
            // success.
            steps_->send(0, step_factory::StepFactoryInput::Run{});
        },
        [&](SourceProbeMsg::PrivateMessage& own) {
            own.msg.visit(vuq_ui_components::Overloaded{
                [&](SourceProbePrivateMsg::StepFactoryMsg& step) {
                    const auto& finished = step.output.get_if<step_factory::StepFactoryOutput::Finished>();
                    // A failed step ends the chain: no later row runs and done_ stays false.
                    if (finished == nullptr || !finished->success) return;
                    // A report of a run that a new Probe replaced names a row that has not succeeded.
                    if (finished->index >= steps_->size() ||
                        steps_->get(finished->index).state() != step_factory::ProbeStepState::Succeeded) {
                        return;
                    }
                    // With four rows, success of row 2 runs row 3, and success of row 3, the last,
                    // sets done_.
                    if (finished->index + 1 < steps_->size()) {
                        steps_->send(finished->index + 1, step_factory::StepFactoryInput::Run{});
                    } else {
                        done_ = true;
                    }
                },
                [&](SourceProbePrivateMsg::Cancel) {
                    // Each row kills a child that still runs; the rows stay until the next Probe
                    // clears them.
                    steps_->broadcast(step_factory::StepFactoryInput::Cancel{});
                    sender.output(SourceProbeOutput::Cancel{});
                },
                [&](SourceProbePrivateMsg::Ok) {
                    // Only a run whose every step passed is applied, however Apply was reached.
                    if (!done_) return;
                    // exchange empties source_, so a second Ok outputs nothing.
                    if (auto source = std::exchange(source_, std::nullopt)) {
                        sender.output(SourceProbeOutput::Ok{std::move(*source)});
                    }
                },
            });
        },
    });
}

// Runs after each update, so Apply always follows done_.
void SourceProbe::update_view(const Sender&) { gtk_widget_set_sensitive(apply_button_, done_); }

}  // namespace vuq_roraravu::ui::source_probe::model
