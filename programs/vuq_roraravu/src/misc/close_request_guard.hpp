#pragma once
// A window that must not simply vanish when its close button is clicked hands the decision to its
// component: the first close attempt becomes a message to the component, and the window closes
// only once the component calls close(). Whenever the window is shown again, the next attempt is
// intercepted again.
//
//   guard_.connect(root, sender.input_sender(), UIModelMsg{UIModelMsg::CloseRequest{}});
//   ...
//   case CloseRequest: ask about unsaved changes ..., then guard_.close();
//
// Copies of a guard share its state. Main thread only.

#include <functional>
#include <memory>
#include <mutex>

#include "vuq_base/panic.hpp"
#include "vuq_ui_components/component.hpp"

namespace vuq_roraravu::misc {

class CloseRequestGuard {
public:
    CloseRequestGuard();

    // Sends `message` to the component for every close attempt while closing is not allowed. A
    // window connected before is let go.
    template <class M>
    void connect(GtkWindow* window, vuq_ui_components::Sender<M> sender, M message) {
        connect_impl(window, [sender = std::move(sender), message = std::move(message)] {
            // The component owns the window, so it cannot be gone while the window is there.
            if (!sender.send(message)) vuq_base::panic("Cannot send the close request: the component has shut down");
        });
    }

    // Allows closing and closes the connected window, if any.
    void close();
    bool is_close_allowed() const;

private:
    struct Flag {
        mutable std::mutex mutex;
        bool close_allowed = false;
    };
    struct WindowRef;

    void connect_impl(GtkWindow* window, std::function<void()> request);

    std::shared_ptr<Flag> flag_;
    std::shared_ptr<std::shared_ptr<WindowRef>> window_;
};

} // namespace vuq_roraravu::misc
