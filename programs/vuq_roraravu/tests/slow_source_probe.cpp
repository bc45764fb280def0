// The source probe page as a user meets it: real rows on the private display, each step in a real
// service child of its own, a source of the test's own X display that passes every step and one
// that delivers nothing.

#include "ui/source_probe/model.hpp"

#include <vuq_roraravu_test/front_end.hpp>
#include <vuq_roraravu_test/main_window.hpp>
#include <vuq_roraravu_test/standin.hpp>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <vector>

namespace ui = vuq_ui_components;
namespace v4 = roraravu_common::configuration::version4;
namespace sp = vuq_roraravu::ui::source_probe;
using sp::model::SourceProbe;
using sp::step_factory::ProbeStepState;
using vuq_roraravu_test::click;
using vuq_roraravu_test::running;

namespace {

// A placeable of a catalogue text, as the catalogue isolates it.
std::string iso(const std::string& value) { return "\u2068" + value + "\u2069"; }

v4::source::Pad pad(const char* name, const char* encoder) {
    v4::source::Pad p;
    p.name = name;
    if (encoder != nullptr) p.encoder = v4::encoder::Encoder{encoder, {}, v4::capability::Capability::any()};
    return p;
}

// x264enc as the shipped screen configuration sets it (fastest preset, no look-ahead): each frame
// is out at once, so a step's five samples come well within the service's 15 s even on a loaded
// machine of two processors.
v4::source::Pad x264_pad() {
    v4::source::Pad p = pad("src", "x264enc");
    p.encoder->properties.insert("speed-preset", v4::property::Property::enumeration(v4::enums::EnumValue(1)));
    p.encoder->properties.insert("tune", v4::property::Property::flags(v4::flags::FlagsValue(4)));
    return p;
}

// The icon a row's image shows; empty when it shows none.
std::string icon_name(GtkImage* image) {
    const char* name = gtk_image_get_icon_name(image);
    return name != nullptr ? name : "";
}

// The test's own X screen.
v4::source::Source screen() {
    v4::source::Source source;
    source.key = "ximagesrc";
    source.properties.insert("display-name", v4::property::Property::string(vuq_ui_test::private_display_name()));
    source.properties.insert("use-damage", v4::property::Property::boolean(false));
    source.pads.push_back(x264_pad());
    return source;
}

// Starts and stops at once: the stream never carries a frame.
v4::source::Source silent() {
    v4::source::Source source;
    source.key = "videotestsrc";
    source.properties.insert("num-buffers", v4::property::Property::i32(0));
    source.pads.push_back(x264_pad());
    return source;
}

// The probe page in a window of its own, with what it told its owner.
struct Page {
    ui::Controller<SourceProbe> controller;
    GtkWindow* window;
    std::shared_ptr<std::vector<sp::SourceProbeOutput>> outputs = std::make_shared<std::vector<sp::SourceProbeOutput>>();

    Page() {
        vuq_roraravu_test::FrontEnd::get();
        controller = ui::launch<SourceProbe>({}).connect(
            [outputs = outputs](sp::SourceProbeOutput&& out) { outputs->push_back(std::move(out)); });
        window = GTK_WINDOW(adw_window_new());
        gtk_window_set_default_size(window, 700, 560);
        adw_window_set_content(ADW_WINDOW(window), controller.widget());
        gtk_window_present(window);
    }
    ~Page() {
        controller.reset();
        gtk_window_destroy(window);
    }
    const SourceProbe& m() const { return controller.model(); }
    const sp::step_factory::StepFactory& step(std::size_t i) const { return m().steps().get(i); }
    void probe(v4::source::Source source) const {
        controller.emit(sp::SourceProbeMsg::Probe{source});
        // Handled once the main loop runs; the first step then starts.
        EXPECT_TRUE(vuq_ui_test::run_until([&] {
            return m().source() == source && m().steps().get(0).state() == ProbeStepState::Running;
        }));
    }
    // Every step has ended, one way or the other.
    [[nodiscard]] bool settled() const {
        return vuq_ui_test::run_until(
            [&] {
                if (m().done()) return true;
                for (std::size_t i = 0; i < m().steps().size(); ++i) {
                    if (step(i).state() == ProbeStepState::Failed) return true;
                }
                return false;
            },
            std::chrono::seconds(120));
    }
    std::optional<std::uint32_t> running_child(std::size_t i) const {
        std::optional<std::uint32_t> pid;
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return (pid = step(i).child_pid()).has_value(); }));
        return pid;
    }
};

TEST(SourceProbe, StepsAreTheSourceEachStreamAndTheWholeSource) {
    vuq_roraravu_test::FrontEnd::get();
    v4::source::Source two = screen();
    two.pads.push_back(pad("audio", "opusenc"));
    auto steps = sp::model::probe_steps(two);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].title, iso("1") + ". Probe source");
    EXPECT_EQ(steps[1].title, iso("2") + ". Probe source stream " + iso("1"));
    EXPECT_EQ(steps[2].title, iso("3") + ". Probe source stream " + iso("2"));
    EXPECT_EQ(steps[3].title, iso("4") + ". Probe whole source configuration");
    auto* second = std::get_if<sp::step_factory::ProbeStepKind::SourcePad>(&steps[2].kind.value);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pad.name, "audio");
    EXPECT_EQ(second->source, two);

    v4::source::Source none = screen();
    none.pads.clear();
    steps = sp::model::probe_steps(none);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<sp::step_factory::ProbeStepKind::Source>(steps[0].kind.value));
    EXPECT_EQ(steps[1].title, iso("2") + ". Probe whole source configuration");
}

TEST(SourceProbe, TheXvfbScreenPassesEveryStepAndApplyHandsItBackOnce) {
    Page page;
    page.probe(screen());
    ASSERT_EQ(page.m().steps().size(), 3u);
    EXPECT_FALSE(gtk_widget_get_sensitive(page.m().apply_button()));
    ASSERT_TRUE(page.settled());
    for (std::size_t i = 0; i < 3; ++i) {
        // A step that did not pass ends the test here: the later ones never ran.
        ASSERT_EQ(page.step(i).state(), ProbeStepState::Succeeded) << i << ": " << page.step(i).message();
        EXPECT_EQ(icon_name(page.step(i).image()), "check-plain");
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(page.step(i).image()), "success"));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(page.step(i).spinner())));
        ASSERT_TRUE(page.step(i).log_file());
        EXPECT_TRUE(std::filesystem::exists(*page.step(i).log_file()));
        EXPECT_TRUE(gtk_widget_get_sensitive(page.step(i).log_button()));
        // Each step's child was told to exit and has been waited for.
        EXPECT_FALSE(page.step(i).child_pid());
    }
    // The stream step reports what the service found; the others say nothing.
    EXPECT_NE(page.step(1).message().find("conversion"), std::string::npos) << page.step(1).message();
    EXPECT_EQ(page.step(0).message(), "");
    EXPECT_EQ(page.step(2).message(), "");
    EXPECT_TRUE(gtk_widget_get_sensitive(page.m().apply_button()));
    vuq_ui_test::run_for(std::chrono::milliseconds(200));
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::save_png(GTK_WIDGET(page.window), std::filesystem::path(dir) / "source-probe-passed.png");
    }

    click(page.m().apply_button());
    click(page.m().apply_button());
    // Both clicks have been handled.
    ASSERT_TRUE(vuq_ui_test::run_until_settled());
    ASSERT_EQ(page.outputs->size(), 1u);
    auto* ok = page.outputs->front().get_if<sp::SourceProbeOutput::Ok>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->source, screen());
}

TEST(SourceProbe, ASourceWithoutDataFailsItsStreamStepWithTheServicesErrorAndALogFile) {
    Page page;
    page.probe(silent());
    ASSERT_TRUE(page.settled());
    EXPECT_EQ(page.step(0).state(), ProbeStepState::Succeeded);
    ASSERT_EQ(page.step(1).state(), ProbeStepState::Failed);
    EXPECT_NE(page.step(1).message().find("Cannot get desired number of samples"), std::string::npos)
        << page.step(1).message();
    EXPECT_EQ(icon_name(page.step(1).image()), "warning");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(page.step(1).image()), "error"));
    // The rest of the run never started.
    EXPECT_EQ(page.step(2).state(), ProbeStepState::Waiting);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(page.step(2).image())));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(page.step(2).spinner())));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.step(2).log_button()));
    EXPECT_FALSE(gtk_widget_get_sensitive(page.m().apply_button()));

    // The failed step's child wrote its log, and the button opens it.
    ASSERT_TRUE(page.step(1).log_file());
    EXPECT_NE(vuq_roraravu_test::read_file(*page.step(1).log_file()).find("Cannot get desired number of samples"),
              std::string::npos);
    ASSERT_TRUE(gtk_widget_get_sensitive(page.step(1).log_button()));
    click(page.step(1).log_button());
    vuq_ui_test::run_for(std::chrono::milliseconds(200));
    if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR")) {
        vuq_ui_test::save_png(GTK_WIDGET(page.window), std::filesystem::path(dir) / "source-probe-failed.png");
    }
    click(page.m().apply_button());
    vuq_ui_test::run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(page.outputs->empty()) << debug_node(page.outputs->front()).text();
}

TEST(SourceProbe, BackWhileAStepRunsKillsItsChildAndItsLateResultChangesNothing) {
    // Every answer a second late: step 1 is still at work when the test looks for its child, however
    // quick the machine.
    vuq_roraravu_test::StandIn slow("slow");
    slow.set_delay(std::chrono::seconds(1));
    Page page;
    page.probe(screen());
    auto pid = page.running_child(0);
    ASSERT_TRUE(pid);
    click(page.m().back_button());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !page.outputs->empty(); }));
    EXPECT_TRUE(page.outputs->front().is<sp::SourceProbeOutput::Cancel>());
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !running(*pid); }, std::chrono::seconds(5)));
    vuq_ui_test::run_for(std::chrono::seconds(2));
    EXPECT_EQ(page.step(0).state(), ProbeStepState::Running);
    EXPECT_EQ(page.step(1).state(), ProbeStepState::Waiting);
    EXPECT_EQ(page.outputs->size(), 1u);

    // A new run starts at step 1 again.
    slow.set_delay(std::chrono::milliseconds(0));
    page.probe(screen());
    ASSERT_TRUE(page.settled());
    EXPECT_TRUE(page.m().done());
}

TEST(SourceProbe, ANewProbeWhileAStepRunsEndsTheOldChildren) {
    vuq_roraravu_test::StandIn slow("slow");
    slow.set_delay(std::chrono::seconds(1));
    Page page;
    page.probe(silent());
    auto pid = page.running_child(0);
    ASSERT_TRUE(pid);
    slow.set_delay(std::chrono::milliseconds(0));
    page.probe(screen());
    EXPECT_FALSE(running(*pid));
    ASSERT_TRUE(page.settled());
    EXPECT_TRUE(page.m().done());
}

TEST(SourceProbe, AHangingStepOffersItsLogFileWhileItRuns) {
    // A child that starts and then never answers the probe.
    vuq_roraravu_test::StandIn hanging("script");
    Page page;
    page.probe(screen());
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_widget_get_sensitive(page.step(0).log_button()) != FALSE; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(page.step(0).state(), ProbeStepState::Running);
    ASSERT_TRUE(page.step(0).log_file());
    EXPECT_EQ(page.step(0).log_file()->filename(), "standin.log");
    click(page.step(0).log_button());
    // Back ends the hanging child.
    const auto pid = page.running_child(0);
    ASSERT_TRUE(pid);
    click(page.m().back_button());
    EXPECT_TRUE(vuq_ui_test::run_until([&] { return !running(*pid); }, std::chrono::seconds(30)));
}

TEST(SourceProbe, ClosingTheWindowDuringAProbeLeavesNoChild) {
    vuq_roraravu_test::Window win;
    ASSERT_TRUE(win.ready());
    win.send(vuq_roraravu::ui::model::UIModelMsg::SourceProbe{screen()});
    const auto& probe = win.m().source_probe().model();
    std::optional<std::uint32_t> pid;
    // Whichever step runs when the window looks: the first may be over within one redraw.
    ASSERT_TRUE(vuq_ui_test::run_until([&] {
        for (std::size_t i = 0; i < probe.steps().size() && !pid; ++i) pid = probe.steps().get(i).child_pid();
        return pid.has_value();
    }));
    EXPECT_EQ(gtk_stack_get_visible_child(win.w().stack), win.m().probe_page());
    win.close_discarding();
    win.controller.reset();
    EXPECT_FALSE(running(*pid));
}

// Frames drawn by every window's frame clock while it lives: an animation asks for one sixty
// times a second, also where nobody sees it, an idle window for none.
class FrameCount {
public:
    FrameCount() {
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l != nullptr; l = l->next) {
            GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(l->data));
            if (clock == nullptr) continue;
            g_object_ref(clock);
            const gulong id = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* frames) { ++*frames; }),
                                                       frames_.get());
            connections_.emplace_back(clock, id);
        }
        g_list_free(windows);
    }
    ~FrameCount() {
        for (auto [clock, id] : connections_) {
            g_signal_handler_disconnect(clock, id);
            g_object_unref(clock);
        }
    }
    FrameCount(const FrameCount&) = delete;
    FrameCount& operator=(const FrameCount&) = delete;

    int frames() const { return *frames_; }

private:
    std::unique_ptr<int> frames_ = std::make_unique<int>(0);
    std::vector<std::pair<GdkFrameClock*, gulong>> connections_;
};

// Frames the windows drew in two seconds of the main loop.
int frames_in_two_seconds() {
    FrameCount count;
    vuq_ui_test::run_for(std::chrono::seconds(2));
    return count.frames();
}

// The spinners below `widget` that turn, shown or not.
int spinning(GtkWidget* widget) {
    int count = GTK_IS_SPINNER(widget) && gtk_spinner_get_spinning(GTK_SPINNER(widget)) ? 1 : 0;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        count += spinning(child);
    }
    return count;
}

// The user edits a source, goes on to the probe, goes Back while step 3 has no answer yet (a slow
// child, or one stopped), then cancels the editor: the window is idle again, without a step child
// and without a frame drawn.
TEST(SourceProbe, BackDuringAHangingStepThenCancelLeavesTheWindowIdle) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "the step's child stopped" : "the step's answer late");
        vuq_roraravu_test::Window win;
        ASSERT_TRUE(win.ready());
        win.import_fixture();
        ASSERT_TRUE(win.idle());
        const auto& m = win.m();
        const auto& list = m.sources().model();
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return list.rows().size() == 3; }));

        vuq_roraravu_test::StandIn slow("slow");
        click(list.rows().get(2).edit_button());
        const auto& editor = m.source_edit().model();
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(win.w().stack) == m.edit_page(); }));
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return editor.source().key == "ximagesrc" && editor.ready(); }));
        click(editor.widgets().next_button);
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(win.w().stack) == m.probe_page(); }));
        const auto& probe = m.source_probe().model();
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return probe.steps().size() == 3; }));
        const auto& step = probe.steps().get(2);
        std::optional<std::uint32_t> pid;
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return (pid = step.child_pid()).has_value(); }, std::chrono::seconds(120)))
            << probe.steps().get(0).message() << probe.steps().get(1).message();
        // Its child has started; the probe takes seconds, and its answer now comes ten minutes late.
        slow.set_delay(std::chrono::minutes(10));
        if (stopped) {
            ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGSTOP), 0);
        }
        EXPECT_EQ(step.state(), ProbeStepState::Running);
        EXPECT_TRUE(gtk_spinner_get_spinning(step.spinner()));
        // The count sees a turning spinner.
        {
            FrameCount count;
            EXPECT_TRUE(vuq_ui_test::run_until([&] { return count.frames() > 5; }, std::chrono::seconds(60)))
                << count.frames() << " frames drawn";
        }
        if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR"); dir != nullptr && !stopped) {
            vuq_ui_test::save_png(GTK_WIDGET(win.window()), std::filesystem::path(dir) / "source-probe-hanging.png");
        }

        click(probe.back_button());
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return gtk_stack_get_visible_child(win.w().stack) == m.edit_page(); }));
        click(editor.widgets().cancel_button);
        ASSERT_TRUE(vuq_ui_test::run_until([&] {
            return gtk_stack_get_visible_child(win.w().stack) == win.w().overview_page &&
                   !gtk_stack_get_transition_running(win.w().stack);
        }));
        EXPECT_TRUE(vuq_ui_test::run_until([&] { return !running(*pid); }, std::chrono::seconds(30)));
        EXPECT_EQ(spinning(GTK_WIDGET(win.window())), 0);
        // What the page change itself asked to draw is done.
        vuq_ui_test::run_for(std::chrono::milliseconds(500));
        EXPECT_LE(frames_in_two_seconds(), 2);
        if (const char* dir = std::getenv("VUQ_SCREENSHOT_DIR"); dir != nullptr && !stopped) {
            vuq_ui_test::save_png(GTK_WIDGET(win.window()), std::filesystem::path(dir) / "source-probe-left.png");
        }
    }
}

}  // namespace
