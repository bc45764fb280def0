#include "ui/preferences_window/model.hpp"

#include "ui/preferences_window/data/version_manager.hpp"

#include "vuq_base/logging.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <adwaita.h>

namespace vuq_roraravu::ui::preferences_window {

namespace {

constexpr std::string_view kTarget = "vuq_roraravu::ui::preferences_window::model";

}  // namespace

PreferencesWindow::~PreferencesWindow() {
    // The file is written off the GUI thread, from a copy; nothing comes back to the component,
    // which is gone by then.
    sender_.spawn_command([preferences = *preferences_]() mutable {
        auto saved = data::version_manager::save(std::move(preferences));
        if (!saved) {
            // Recorded like a fatal error, so the next start offers it for a report; the run still
            // ends in order.
            const std::string text = "Cannot save preferences: " + saved.error().full_text();
            VUQ_ERROR(kTarget, "{}", text);
            vuq_investigator::proc_dir::panic_hook(vuq_base::PanicInfo{text, __FILE__, __LINE__, 0});
        }
        return vuq_ui_components::NoMessage{};
    });
}

void PreferencesWindow::update(PreferencesWindowMsg msg, const vuq_ui_components::ComponentSender<PreferencesWindow>&) {
    msg.visit(vuq_ui_components::Overloaded{
        [&](PreferencesWindowMsg::Show) {
            gtk_window_present(GTK_WINDOW(window_));
            // Each refill that changes an entry comes back through its handler: stored and
            // applied again, which changes nothing.
            const data::PreferencesData shown = *preferences_;
            gtk_editable_set_text(GTK_EDITABLE(widgets_.gst_debug), shown.gst_debug.c_str());
            gtk_editable_set_text(GTK_EDITABLE(widgets_.g_debug), shown.g_debug.c_str());
            gtk_editable_set_text(GTK_EDITABLE(widgets_.g_messages_debug), shown.g_debug_message.c_str());
        },
        [&](PreferencesWindowMsg::PrivateMessage& own) {
            own.msg.visit(vuq_ui_components::Overloaded{
                [&](PreferencesWindowPrivateMsg::GstDebug& m) { preferences_->gst_debug = std::move(m.text); },
                [&](PreferencesWindowPrivateMsg::GDebug& m) { preferences_->g_debug = std::move(m.text); },
                [&](PreferencesWindowPrivateMsg::GMessagesDebug& m) {
                    preferences_->g_debug_message = std::move(m.text);
                },
            });
            data::version_manager::apply(*preferences_);
        },
    });
}

}  // namespace vuq_roraravu::ui::preferences_window
