#pragma once
// The application's window as long as the full main window is not there: the product title in a
// header bar, and a close button that goes through the close guard.

#include <variant>

#include "misc/close_request_guard.hpp"
#include "vuq_ui_components/component.hpp"

typedef struct _AdwApplicationWindow AdwApplicationWindow;

namespace vuq_roraravu::ui::main_window {

struct MainWindowMsg {
    struct CloseRequest {};
    std::variant<CloseRequest> value;
};
vuq_base::DebugNode debug_node(const MainWindowMsg& msg);

class MainWindow {
public:
    using Init = std::monostate;
    using Input = MainWindowMsg;
    using Output = vuq_ui_components::NoMessage;
    using CommandOutput = vuq_ui_components::NoMessage;
    using Root = AdwApplicationWindow;
    static constexpr std::string_view type_path = "vuq_roraravu::ui::main_window::MainWindow";

    static AdwApplicationWindow* init_root();
    MainWindow(Init, AdwApplicationWindow* root, const vuq_ui_components::ComponentSender<MainWindow>& sender);
    void update(MainWindowMsg msg, const vuq_ui_components::ComponentSender<MainWindow>& sender);

private:
    misc::CloseRequestGuard close_guard_;
};

} // namespace vuq_roraravu::ui::main_window
