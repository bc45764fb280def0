// A service that answers 30 s late, the real service behind a stand-in that holds its replies back:
// the main window goes on drawing and taking clicks the whole time, tells the user that the service
// is busy, takes the late reply when it comes, and keeps the slow child.

#include "roraravuservice/roraravuservice.hpp"

#include <vuq_roraravu_test/main_window.hpp>
#include <vuq_roraravu_test/standin.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace {

namespace rs = vuq_roraravu::roraravuservice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vuq_roraravu_test::click;
using vuq_roraravu_test::shows_label;
using vuq_roraravu_test::Window;

const std::string kBusy = "The recording service is busy with another request: nothing was done. Please try again.";

// Asks the window to draw again every 50 ms and notes how long the longest pause between two of
// its paints was, from the first paint on, on the GUI thread's own time (the time it waited for a
// processor on a busy machine left out: a blocked window shows the whole block).
class PaintWatch {
public:
    explicit PaintWatch(GtkWidget* window) : window_(window) {
        clock_ = gtk_widget_get_frame_clock(window);
        g_object_ref(clock_);
        paint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                      static_cast<PaintWatch*>(self)->painted();
                                  }),
                                  this);
        redraw_ = g_timeout_add(50, +[](gpointer widget) -> gboolean {
            gtk_widget_queue_draw(static_cast<GtkWidget*>(widget));
            return G_SOURCE_CONTINUE;
        }, window_);
    }
    ~PaintWatch() {
        g_source_remove(redraw_);
        g_signal_handler_disconnect(clock_, paint_);
        g_object_unref(clock_);
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;

    int paints() const { return paints_; }
    std::chrono::nanoseconds longest_pause() const { return longest_; }

private:
    void painted() {
        const auto now = vuq_roraravu_test::own_time();
        if (paints_++ > 0) longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    GtkWidget* window_;
    GdkFrameClock* clock_;
    gulong paint_ = 0;
    guint redraw_ = 0;
    int paints_ = 0;
    std::chrono::nanoseconds last_{};
    std::chrono::nanoseconds longest_{};
};

}  // namespace

TEST(LateService, TheWindowDrawsAndTakesClicksWhileTheServiceAnswers30sLate) {
    vuq_roraravu_test::StandIn slow("slow");
    // The next child is the stand-in.
    rs::shared_service().drop_process();
    Window win;
    ASSERT_TRUE(win.ready());
    win.import_fixture();
    ASSERT_TRUE(win.idle());
    const auto child = rs::shared_service().child_pid();
    ASSERT_TRUE(child);

    slow.set_delay(30s);
    PaintWatch watch(GTK_WIDGET(win.window()));
    click(win.w().reload_button);
    const auto clicked = Clock::now();
    // While the reload waits for its reply, Save is clicked again and again: each click is taken at
    // once and answered with the busy toast (the last toast gone first, so that each one counts).
    auto reloaded = [&] { return win.m().configuration().sources()->size() != 3; };
    auto busy_shown = [&] { return shows_label(GTK_WIDGET(win.w().toast_overlay), kBusy); };
    int busy_toasts = 0;
    while (!reloaded() && Clock::now() - clicked < 45s) {
        vuq_ui_test::run_until([&] { return reloaded() || !busy_shown(); }, 10s);
        if (reloaded()) break;
        // Within 15 s: the busy answer comes from a job that a loaded machine may keep waiting a
        // while, while a click held up by the reload would wait its 30 s.
        click(win.w().save_button);
        if (vuq_ui_test::run_until(busy_shown, 15s)) {
            ++busy_toasts;
        } else {
            EXPECT_TRUE(reloaded()) << "a click while the reload waits got no answer within 15 s";
        }
    }
    const auto answered = Clock::now() - clicked;
    slow.set_delay(0s);

    // The reload took the configuration the service keeps (none of the imported sources), once
    // the late reply came; nothing failed and the slow child was kept.
    EXPECT_TRUE(win.m().configuration().sources()->empty());
    EXPECT_GE(answered, 29s);
    EXPECT_GE(busy_toasts, 3);
    EXPECT_GT(watch.paints(), 100);
    EXPECT_LT(watch.longest_pause(), 500ms);
    EXPECT_FALSE(gtk_widget_get_visible(win.m().error_dialog().widget()));
    ASSERT_TRUE(win.idle());
    EXPECT_EQ(rs::shared_service().child_pid(), child);
}
