// The window close guard on real windows.

#include "misc/close_request_guard.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>


namespace ui = vuq_ui_components;
using vuq_roraravu::misc::CloseRequestGuard;

namespace {

// Alternative index 0 is CloseRequest and index 1 is Allow; both debug_node and Guarded::update
// tell the two apart by index alone, so reordering the variant would swap their meaning.
struct GuardMsg {
    struct CloseRequest {};
    struct Allow {};
    std::variant<CloseRequest, Allow> value;
};
// Gives the trace text for a message, choosing the name by variant index in the same way update
// does.
vuq_base::DebugNode debug_node(const GuardMsg& msg) {
    return vuq_base::DebugNode::atom(msg.value.index() == 0 ? "CloseRequest" : "Allow");
}

// Lives on the test's stack and is reached through a raw pointer held by the component, so the
// test can read the count while the component runs.
struct Seen {
    int close_requests = 0;
};

// A window whose component decides about closing.
class Guarded {
public:
    using Init = std::pair<Seen*, bool>;  // hide on close
    using Input = GuardMsg;
    using Output = ui::NoMessage;
    using CommandOutput = ui::NoMessage;
    using Root = GtkWindow;
    static constexpr std::string_view type_path = "tests::Guarded";

    static GtkWindow* init_root() { return GTK_WINDOW(gtk_window_new()); }
    // Hide-on-close is set from the second half of Init before the guard is connected. Every close
    // attempt on the window then reaches update as a CloseRequest through the component's own
    // input.
    Guarded(Init init, GtkWindow* root, const ui::ComponentSender<Guarded>& sender) : seen_(init.first) {
        gtk_window_set_hide_on_close(root, init.second);
        guard_.connect(root, sender.input_sender(), GuardMsg{GuardMsg::CloseRequest{}});
        gtk_window_present(root);
    }
    // A CloseRequest is only counted and leaves the window open. Allow calls guard_.close(), after
    // which the tests expect the window to go away and is_close_allowed to turn true.
    void update(GuardMsg msg, const ui::ComponentSender<Guarded>&) {
        if (msg.value.index() == 0) {
            ++seen_->close_requests;
        } else {
            guard_.close();
        }
    }
    const CloseRequestGuard& guard() const { return guard_; }

private:
    Seen* seen_;
    CloseRequestGuard guard_;
};

// The tests treat a window that is neither realized nor visible as gone, which is how they see
// that a permitted close took effect.
bool destroyed(GtkWidget* window) { return !gtk_widget_get_realized(window) && !gtk_widget_get_visible(window); }

}  // namespace

TEST(CloseGuard, CloseAttemptsGoToTheComponentUntilItAllowsThem) {
    vuq_roraravu_test::FrontEnd::get();
    Seen seen;
    auto guarded = ui::launch<Guarded>({&seen, false}).detach();
    GtkWindow* window = guarded.root();
    // Waiting until the window is mapped makes the close calls below act on a window that is
    // really shown.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

    // Two clicks on the close button before the component answers.
    gtk_window_close(window);
    gtk_window_close(window);
    // Each of the two closes yields its own message, so the guard does not merge repeated
    // attempts; the window stays visible meanwhile.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return seen.close_requests == 2; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_FALSE(guarded.model().guard().is_close_allowed());

    guarded.emit(GuardMsg{GuardMsg::Allow{}});
    // Allow closes the window without producing a further CloseRequest, which is why the count is
    // still 2 afterwards.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return destroyed(GTK_WIDGET(window)); }));
    EXPECT_TRUE(guarded.model().guard().is_close_allowed());
    EXPECT_EQ(seen.close_requests, 2);
}

// With hide-on-close true, Allow only hides the window. Presenting it again puts the guard back to
// refusing, so the next close is intercepted once more and the window stays visible.
TEST(CloseGuard, AWindowShownAgainIsGuardedAgain) {
    vuq_roraravu_test::FrontEnd::get();
    Seen seen;
    auto guarded = ui::launch<Guarded>({&seen, true}).detach();
    GtkWindow* window = guarded.root();
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    guarded.emit(GuardMsg{GuardMsg::Allow{}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
    EXPECT_EQ(seen.close_requests, 0);

    gtk_window_present(window);
    EXPECT_FALSE(guarded.model().guard().is_close_allowed());
    gtk_window_close(window);
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return seen.close_requests == 1; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

// A guard that was never connected to a window is closed through a copy. The original then reports
// closing as allowed, so copies share their state.
TEST(CloseGuard, CloseBeforeConnectOnlyAllows) {
    CloseRequestGuard guard;
    CloseRequestGuard clone = guard;
    clone.close();
    EXPECT_TRUE(guard.is_close_allowed());
}
