#pragma once
// The preferences window: the three debug variables the service children get (GST_DEBUG, G_DEBUG,
// G_MESSAGES_DEBUG). Its model owns the front end's preferences: the main window loads the file
// into them and stores its size there; every change typed here is applied at once (a changed
// value ends the running service child), and the file is written when the model goes, at the end
// of the run, off the GUI thread.
//
//   auto preferences = launch<PreferencesWindow>({}).detach();
//   gtk_window_set_transient_for(GTK_WINDOW(preferences.root()), window);
//   version_manager::load(*preferences.model().preferences());
//   preferences.emit(PreferencesWindowMsg::Show{});

#include <memory>
#include <variant>

#include "ui/messages/preferences_window.hpp"
#include "ui/preferences_window/data/preferences.hpp"
#include "vuq_ui_components/component.hpp"

typedef struct _AdwPreferencesWindow AdwPreferencesWindow;
typedef struct _AdwEntryRow AdwEntryRow;

namespace vuq_roraravu::ui::preferences_window {

class PreferencesWindow {
public:
    using Init = std::monostate;
    using Input = PreferencesWindowMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwPreferencesWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::preferences_window::model::PreferencesWindow";

    static AdwPreferencesWindow* init_root();
    PreferencesWindow(Init, AdwPreferencesWindow* root,
                      const vuq_ui_components::ComponentSender<PreferencesWindow>& sender);
    // Writes the preferences file, in a background job (the end of the run waits for it, bounded).
    ~PreferencesWindow();
    PreferencesWindow(const PreferencesWindow&) = delete;
    PreferencesWindow& operator=(const PreferencesWindow&) = delete;

    void update(PreferencesWindowMsg msg, const vuq_ui_components::ComponentSender<PreferencesWindow>& sender);

    // The preferences, for the main window (GUI thread only).
    const std::shared_ptr<data::PreferencesData>& preferences() const { return preferences_; }

    struct Widgets {
        AdwEntryRow* gst_debug;
        AdwEntryRow* g_debug;
        AdwEntryRow* g_messages_debug;
    };
    const Widgets& widgets() const { return widgets_; }

private:
    vuq_ui_components::ComponentSender<PreferencesWindow> sender_;
    std::shared_ptr<data::PreferencesData> preferences_ = std::make_shared<data::PreferencesData>();
    AdwPreferencesWindow* window_;
    Widgets widgets_{};
};

}  // namespace vuq_roraravu::ui::preferences_window
