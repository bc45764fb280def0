// The component layer on a real GTK main loop: message order and no re-entry, forwarding of
// outputs, background jobs, timers, shutdown, row factories and the update trace.

#include "vuq_ui_components/application.hpp"
#include "vuq_ui_components/component.hpp"
#include "vuq_ui_components/factory.hpp"
#include "vuq_ui_components/init.hpp"

#include <vuq_ui_test/display.hpp>

#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace ui = vuq_ui_components;
using vuq_base::DebugNode;
using namespace std::chrono_literals;

namespace {

// Temporary folder made in SetUp; it becomes HOME, holds the log file that read_log reads, and is
// removed in TearDown.
std::filesystem::path g_run_dir;

class GuiEnvironment : public ::testing::Environment {
public:
    // The order matters: a private display first, then HOME pointed at a fresh folder before
    // misc::init and the logger read it, and ui::init only once display and logging are in place.
    void SetUp() override {
        ASSERT_TRUE(vuq_ui_test::use_private_display());
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable array,
        // and g_run_dir takes the name as filled in.
        char pattern[] = "/tmp/vuq_ui_components_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_run_dir = pattern;
        ::setenv("HOME", pattern, 1);
        vuq_base::misc::init("com", "Tarvelo", "VUQ UI Test", "vuq_ui_components_test", "0");
        vuq_base::logging::Builder builder;
        // No console and no log folder, so the log lands directly in g_run_dir, where read_log
        // expects vuq_ui_components_test.log, the name passed to misc::init above.
        builder.no_console(true).no_log_folder(true);
        ASSERT_TRUE(builder.build(g_run_dir));
        ASSERT_TRUE(ui::init());
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        std::filesystem::remove_all(g_run_dir, ignored);
    }
};

// Registering during static initialisation makes gtest run GuiEnvironment::SetUp once, before any
// test of this binary.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Reads the whole log as written so far on each call, so a caller polling for a line sees anything
// appended since the last read.
std::string read_log() {
    std::ifstream in(g_run_dir / "vuq_ui_components_test.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- A component that records what it handles -----------------------------------------------

struct Journal {
    // Filled in handling order: each Say's word, "sent" at the end of SayTwiceLater, and "command"
    // for each job result.
    std::vector<std::string> handled;
    int updates = 0;  // messages handled, of every kind
    // depth counts updates in progress and deepest keeps its highest value; deepest staying at 1
    // shows that no update ever ran inside another.
    int depth = 0;
    int deepest = 0;
    // Id of the thread the last background job ran on, as reported in its EchoCmd.
    std::thread::id command_thread;
    // Set by ~Echo, so a test can tell that the component was destroyed.
    bool destroyed = false;
    // When set, a background job waits until it is ready (or its promise is gone) instead of 20 ms.
    std::shared_future<void> job_gate;
};

// Echo's input; each alternative selects one branch of Echo::update.
struct EchoMsg {
    struct Say {
        std::string word;
    };
    struct SayTwiceLater {};  // sends itself "a" and "b", then records "sent"
    struct Emit {
        int value;
    };
    struct RunJob {};
    struct Later {};
    std::variant<Say, SayTwiceLater, Emit, RunJob, Later> value;
};

// Rendering used by the update trace; Say quotes its word, so Say{"traced \"word\""} appears as
// Say("traced \"word\"") in the log.
DebugNode debug_node(const EchoMsg& msg) {
    return std::visit(
        [](const auto& m) -> DebugNode {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, EchoMsg::Say>) return DebugNode::tuple("Say", {DebugNode::quoted(m.word)});
            if constexpr (std::is_same_v<T, EchoMsg::SayTwiceLater>) return DebugNode::atom("SayTwiceLater");
            if constexpr (std::is_same_v<T, EchoMsg::Emit>) {
                return DebugNode::tuple("Emit", {DebugNode::atom(std::to_string(m.value))});
            }
            if constexpr (std::is_same_v<T, EchoMsg::RunJob>) return DebugNode::atom("RunJob");
            return DebugNode::atom("Later");
        },
        msg.value);
}

// Result of a background job, carrying the id of the thread that ran it.
struct EchoCmd {
    std::thread::id thread;
};
// Every command renders as Done, which is what the "update_cmd with Done" trace line is matched
// against.
DebugNode debug_node(const EchoCmd&) { return DebugNode::atom("Done"); }

// Test component; the Journal given as Init must outlive it, because the destructor and every
// update write to it.
class Echo {
public:
    using Init = Journal*;
    using Input = EchoMsg;
    using Output = int;
    using CommandOutput = EchoCmd;
    using Root = GtkWindow;
    // Printed before the colon in trace lines, as in "tests::Echo: update with ...".
    static constexpr std::string_view type_path = "tests::Echo";

    // Creates the root widget that is then passed to the constructor.
    static GtkWindow* init_root() { return GTK_WINDOW(gtk_window_new()); }

    // This 0 is the first value the forwarding and connect tests receive.
    Echo(Journal* journal, GtkWindow*, const ui::ComponentSender<Echo>& sender) : journal_(journal) {
        // An output emitted while the component is built waits for the launcher's choice.
        sender.output(0);
    }
    ~Echo() { journal_->destroyed = true; }

    // depth rises before the message is handled and falls after it, so a nested update would push
    // deepest above 1.
    void update(EchoMsg msg, const ui::ComponentSender<Echo>& sender) {
        journal_->deepest = std::max(journal_->deepest, ++journal_->depth);
        std::visit(
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, EchoMsg::Say>) {
                    journal_->handled.push_back(m.word);
                } else if constexpr (std::is_same_v<T, EchoMsg::SayTwiceLater>) {
                    // These are queued behind whatever is already waiting (here "last"), which
                    // gives the order first, sent, last, a, b.
                    sender.input(EchoMsg{EchoMsg::Say{"a"}});
                    sender.input(EchoMsg{EchoMsg::Say{"b"}});
                    // Running the main loop here must not run the two messages inside this update.
                    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
                    journal_->handled.push_back("sent");
                } else if constexpr (std::is_same_v<T, EchoMsg::Emit>) {
                    // Where the value goes is decided by the launcher: forwarded, connected to a
                    // callback, or dropped after detach.
                    sender.output(m.value);
                } else if constexpr (std::is_same_v<T, EchoMsg::RunJob>) {
                    // The gate is captured by value, so the job thread never reads the journal; an
                    // invalid (default) future means no gate.
                    sender.spawn_command([gate = journal_->job_gate] {
                        if (gate.valid()) {
                            gate.wait();
                        } else {
                            // Without a gate the job only takes a fixed 20 ms.
                            std::this_thread::sleep_for(20ms);
                        }
                        return EchoCmd{std::this_thread::get_id()};
                    });
                } else {
                    // About 50 ms later a fresh Say "later" arrives as a message of its own, after
                    // this update has returned.
                    sender.input_after(50ms, EchoMsg{EchoMsg::Say{"later"}});
                }
            },
            msg.value);
        // updates is counted only after handling, so a test waiting on it knows the job was
        // spawned or the timer was armed.
        --journal_->depth;
        ++journal_->updates;
    }

    // Receives the job's result; it records the job's thread id and then "command".
    void update_cmd(EchoCmd cmd, const ui::ComponentSender<Echo>&) {
        journal_->command_thread = cmd.thread;
        journal_->handled.push_back("command");
    }

private:
    Journal* journal_;
};

// A parent that collects the outputs of an Echo child.
struct ParentMsg {
    // Carries the child's output times ten, as mapped in Parent's constructor.
    int from_child;
};
DebugNode debug_node(const ParentMsg& msg) {
    return DebugNode::tuple("FromChild", {DebugNode::atom(std::to_string(msg.from_child))});
}

class Parent {
public:
    using Init = std::vector<int>*;
    using Input = ParentMsg;
    using Output = ui::NoMessage;
    using CommandOutput = ui::NoMessage;
    static constexpr std::string_view type_path = "tests::Parent";

    // child_ is launched with &journal; members are initialised in declaration order, and journal
    // is declared before child_, so it already exists; moving journal below child_ would hand out
    // a pointer to an unconstructed member.
    Parent(std::vector<int>* received, const ui::ComponentSender<Parent>& sender)
        : received_(received),
          child_(ui::launch<Echo>(&journal).forward(sender.input_sender(),
                                                    [](int value) { return ParentMsg{value * 10}; })) {}

    // Appends in arrival order, which the test compares against {0, 10, 20}.
    void update(ParentMsg msg, const ui::ComponentSender<Parent>&) { received_->push_back(msg.from_child); }

    Journal journal;
    std::vector<int>* received_;
    // Holds the child, which lives as long as this Parent does.
    ui::Controller<Echo> child_;
};

}  // namespace

TEST(Component, MessagesAreHandledInOrderAfterTheSendersUpdateAndNeverReentered) {
    Journal journal;
    // detach gives up the outputs; the returned controller keeps the component until reset or
    // until it goes out of scope.
    auto echo = ui::launch<Echo>(&journal).detach();
    echo.emit(EchoMsg{EchoMsg::Say{"first"}});
    echo.emit(EchoMsg{EchoMsg::SayTwiceLater{}});
    echo.emit(EchoMsg{EchoMsg::Say{"last"}});
    // emit only queues, so nothing is handled before the main loop runs.
    EXPECT_TRUE(journal.handled.empty()) << "nothing runs before the main loop does";
    // Five entries: first, sent, last, a and b.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return journal.handled.size() == 5; }));
    // "sent" comes before "a" and "b" although the nested main loop iterations ran while both were
    // already queued.
    EXPECT_EQ(journal.handled, (std::vector<std::string>{"first", "sent", "last", "a", "b"}));
    EXPECT_EQ(journal.deepest, 1);
}

TEST(Component, OutputsAreForwardedInOrderAndHeldUntilTheLauncherChooses) {
    std::vector<int> received;
    auto parent = ui::launch<Parent>(&received).detach();
    const Parent& model = parent.model();
    // Messages go to the child through the controller Parent owns, reached here through the const
    // model.
    model.child_.emit(EchoMsg{EchoMsg::Emit{1}});
    model.child_.emit(EchoMsg{EchoMsg::Emit{2}});
    // Three values: the 0 from the child's constructor and the two emitted ones.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return received.size() == 3; }));
    // The output of the child's constructor came first.
    EXPECT_EQ(received, (std::vector<int>{0, 10, 20}));
}

TEST(Component, DetachedOutputsAreDropped) {
    Journal journal;
    std::vector<int> seen;
    // The callback also receives the 0 that the constructor emitted, which was held until connect
    // made its choice.
    auto echo = ui::launch<Echo>(&journal).connect([&](int value) { seen.push_back(value); });
    echo.emit(EchoMsg{EchoMsg::Emit{7}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 7}));

    // With detach the 8 goes nowhere; the Say afterwards, handled in order, shows the Emit was
    // handled first without anything failing.
    Journal quiet_journal;
    auto quiet = ui::launch<Echo>(&quiet_journal).detach();
    quiet.emit(EchoMsg{EchoMsg::Emit{8}});
    quiet.emit(EchoMsg{EchoMsg::Say{"done"}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !quiet_journal.handled.empty(); }));
}

TEST(Component, BlockingJobsRunOffTheMainThreadAndReturnAsCommands) {
    Journal journal;
    auto echo = ui::launch<Echo>(&journal).detach();
    echo.emit(EchoMsg{EchoMsg::RunJob{}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !journal.handled.empty(); }));
    EXPECT_EQ(journal.handled, (std::vector<std::string>{"command"}));
    // The job ran on a thread other than the test's, which is the one running the main loop.
    EXPECT_NE(journal.command_thread, std::this_thread::get_id());
}

TEST(Component, TimersAndShutdown) {
    Journal journal;
    auto echo = ui::launch<Echo>(&journal).detach();
    // The extra reference keeps the window pointer valid after the component is gone, for the
    // visibility check below.
    GtkWidget* window = echo.widget();
    g_object_ref(window);
    echo.emit(EchoMsg{EchoMsg::Later{}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !journal.handled.empty(); }));
    EXPECT_EQ(journal.handled, (std::vector<std::string>{"later"}));

    // A job still running and a timer still pending when the component goes are dropped. The job
    // runs until the component is gone, however slowly the machine goes.
    std::promise<void> release;
    // The next job blocks on this future until set_value, which comes only after the reset, so the
    // job is still running when the component goes.
    journal.job_gate = release.get_future().share();
    // Baseline, so the wait below counts just the RunJob and Later updates.
    const int updates = journal.updates;
    echo.emit(EchoMsg{EchoMsg::RunJob{}});
    echo.emit(EchoMsg{EchoMsg::Later{}});
    // Both updates returned: the job has been spawned and the 50 ms timer armed.
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return journal.updates == updates + 2; }))
        << "the job and the timer were not started";
    // A copy of the sender that outlives the component, used to check what sending does
    // afterwards.
    const auto sender = echo.sender();
    // Destroys the component while its job is blocked and its timer is pending.
    echo.reset();
    // Releases the job only once the component is gone, so its result comes back with nothing left
    // to receive it.
    release.set_value();
    EXPECT_TRUE(journal.destroyed);
    EXPECT_FALSE(sender.is_alive());
    EXPECT_FALSE(sender.send(EchoMsg{EchoMsg::Say{"too late"}}));
    // The window is no longer both realized and visible.
    EXPECT_FALSE(gtk_widget_get_realized(window) && gtk_widget_get_visible(window));
    // Lets the released job finish, so its result would have had its chance to arrive.
    ASSERT_TRUE(ui::wait_for_blocking_jobs(60s));
    // 150 ms is longer than the 50 ms timer, so a pending timer would have fired by now.
    vuq_ui_test::run_for(150ms);
    // Only the first "later": neither the dropped timer's Say nor a "command" was recorded.
    EXPECT_EQ(journal.handled.size(), 1u);
    g_object_unref(window);
}

TEST(Component, UpdatesAreTracedWithTheTypePathAndTheMessage) {
    // Trace level so that updates are written to the log; it stays set for the rest of the
    // process.
    vuq_base::logging::set_log_level(vuq_base::logging::LogLevelFilter::Trace);
    Journal journal;
    auto echo = ui::launch<Echo>(&journal).detach();
    echo.emit(EchoMsg{EchoMsg::Say{"traced \"word\""}});
    ASSERT_TRUE(vuq_ui_test::run_until([&] { return !journal.handled.empty(); }));
    // The escaped quotes of the word must appear escaped in the trace, exactly as the raw string
    // shows them.
    EXPECT_NE(read_log().find(R"(TRACE [vuq_ui_components::runtime] tests::Echo: update with Say("traced \"word\""))"),
              std::string::npos)
        << read_log();

    // A background job's result too, though its trace is written beside the GUI thread.
    echo.emit(EchoMsg{EchoMsg::RunJob{}});
    // Polled, because the trace line may land in the log after update_cmd has already recorded
    // "command".
    EXPECT_TRUE(vuq_ui_test::run_until([&] {
        return journal.handled.back() == "command" &&
               read_log().find("TRACE [vuq_ui_components::runtime] tests::Echo: update_cmd with Done\n") !=
                   std::string::npos;
    })) << read_log();
}

// --- Factories -------------------------------------------------------------------------------

namespace {

// Row's input: the new text for its label.
struct RowMsg {
    std::string text;
};
DebugNode debug_node(const RowMsg& msg) { return DebugNode::tuple("Set", {DebugNode::quoted(msg.text)}); }

// Carries the row's DynamicIndex rather than a fixed number, so the receiver reads the row's
// position at the time it handles the output.
struct RowOutput {
    ui::DynamicIndex index;
    std::string text;
};

// Row type built by FactoryVecDeque; each row gets its own GtkLabel and a DynamicIndex.
class Row {
public:
    using Init = std::string;
    using Input = RowMsg;
    using Output = RowOutput;
    using CommandOutput = ui::NoMessage;
    using Root = GtkLabel;
    static constexpr std::string_view type_path = "tests::Row";

    static GtkLabel* init_root() { return GTK_LABEL(gtk_label_new("")); }
    // The Init text, the row's index, the label made by init_root, and the sender.
    Row(std::string text, const ui::DynamicIndex& index, GtkLabel* root, const ui::ComponentSender<Row>&)
        : index_(index), root_(root), text_(std::move(text)) {
        gtk_label_set_text(root_, text_.c_str());
    }
    void update(RowMsg msg, const ui::ComponentSender<Row>& sender) {
        text_ = msg.text;
        gtk_label_set_text(root_, text_.c_str());
        // Every update reports the row's index together with its new text.
        sender.output(RowOutput{index_, text_});
    }
    const std::string& text() const { return text_; }

private:
    ui::DynamicIndex index_;
    GtkLabel* root_;
    std::string text_;
};

// Collects the label texts in widget order; every child of box must be a GtkLabel.
std::vector<std::string> labels_of(GtkWidget* box) {
    std::vector<std::string> out;
    for (GtkWidget* child = gtk_widget_get_first_child(box); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        out.emplace_back(gtk_label_get_text(GTK_LABEL(child)));
    }
    return out;
}

}  // namespace

TEST(Factory, RowsKeepTheirCurrentPositionThroughRemovalsAndSwaps) {
    // ref_sink takes the floating reference, so the box survives the factory taking its rows out
    // and is freed only by the unref at the end.
    GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    std::vector<std::pair<std::size_t, std::string>> outputs;
    {
        // The callback reads current_index when the output is handled, not when the row was
        // created.
        ui::FactoryVecDeque<Row> rows(ui::containers::box(GTK_BOX(box)), [&](RowOutput&& out) {
            outputs.emplace_back(out.index.current_index(), out.text);
        });
        for (const char* text : {"a", "b", "c", "d"}) rows.push_back(text);
        EXPECT_EQ(labels_of(box), (std::vector<std::string>{"a", "b", "c", "d"}));

        // Later rows shift down, so "d" is now at 2.
        rows.remove(1);
        EXPECT_EQ(labels_of(box), (std::vector<std::string>{"a", "c", "d"}));
        // The index of position 2 renders as its current position.
        EXPECT_EQ(ui::debug_node(rows.index_of(2)).text(), "DynamicIndex { inner: 2 }");

        // Swapping 0 and 2 turns a, c, d into d, c, a.
        rows.swap(0, 2);
        EXPECT_EQ(labels_of(box), (std::vector<std::string>{"d", "c", "a"}));
        EXPECT_EQ(rows.get(0).text(), "d");

        // The row that held "a" sends its current position.
        rows.send(2, RowMsg{"A"});
        // Outputs arrive through the main loop, not inside send.
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return !outputs.empty(); }));
        // Position 2 after the swap, although this row was created at position 0.
        EXPECT_EQ(outputs.front(), (std::pair<std::size_t, std::string>{2, "A"}));

        // clear takes every row out of the box; the push_back afterwards gives the destructor a
        // row to take out.
        rows.clear();
        EXPECT_TRUE(labels_of(box).empty());
        rows.push_back("again");
    }
    // The factory took its rows out of the container when it went.
    EXPECT_TRUE(labels_of(box).empty());
    // Drops the reference taken by ref_sink.
    g_object_unref(box);
}

namespace {

// An owner that removes whichever row speaks: each output of a row is a request to remove it.
struct RemoveMsg {
    ui::DynamicIndex index;
};
DebugNode debug_node(const RemoveMsg& msg) { return DebugNode::tuple("Remove", {ui::debug_node(msg.index)}); }

// Owner component whose row outputs are mapped to removal requests for the row that sent them.
class Remover {
public:
    using Init = GtkBox*;
    using Input = RemoveMsg;
    using Output = ui::NoMessage;
    using CommandOutput = ui::NoMessage;
    static constexpr std::string_view type_path = "tests::Remover";

    // forward_to turns each RowOutput into a RemoveMsg for this component; the four rows exist
    // once construction ends.
    Remover(GtkBox* box, const ui::ComponentSender<Remover>& sender)
        : rows(ui::containers::box(box),
               ui::forward_to(sender.input_sender(), [](RowOutput out) { return RemoveMsg{out.index}; })) {
        for (const char* text : {"A", "B", "C", "D"}) rows.push_back(text);
    }
    // As owners do: the row's position now, checked against the list.
    void update(RemoveMsg msg, const ui::ComponentSender<Remover>&) {
        // Counted before the check, so the test's wait sees both requests even when the second one
        // removes nothing.
        ++handled;
        // For a row already removed this gives kRemoved, and the size check makes that request
        // remove nothing, so C keeps position 1.
        const std::size_t at = msg.index.current_index();
        if (at < rows.size()) rows.remove(at);
    }

    ui::FactoryVecDeque<Row> rows;
    int handled = 0;
};

}  // namespace

TEST(Factory, AnOutputOfARemovedRowActsOnNoOtherRow) {
    GtkWidget* box = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    {
        // The box passed as Init receives the rows.
        auto remover = ui::launch<Remover>(GTK_BOX(box)).detach();
        const Remover& model = remover.model();
        // Kept by value, it goes on tracking row B after B is removed.
        const ui::DynamicIndex b = model.rows.index_of(1);
        // Row B asks twice to be removed (a double click) before its owner handles the first.
        model.rows.send(1, RowMsg{"B"});
        model.rows.send(1, RowMsg{"B"});
        // Both requests handled, the second after B was already gone.
        ASSERT_TRUE(vuq_ui_test::run_until([&] { return model.handled == 2; }));
        // Only B was removed; C, which moved into B's position, is untouched.
        EXPECT_EQ(labels_of(box), (std::vector<std::string>{"A", "C", "D"}));
        EXPECT_TRUE(b.removed());
        EXPECT_EQ(b.current_index(), ui::DynamicIndex::kRemoved);
        EXPECT_EQ(ui::debug_node(b).text(), "DynamicIndex { inner: removed }");
        // Sending through a removed index fails instead of reaching the row now at that position.
        EXPECT_FALSE(model.rows.send(b, RowMsg{"B"}));
        // C's index now reads 1.
        EXPECT_EQ(model.rows.index_of(1).current_index(), 1u);
        EXPECT_EQ(model.rows.get(1).text(), "C");
    }
    g_object_unref(box);
}

TEST(Factory, ListBoxRowsAreReplacedWhenRowsMove) {
    GtkWidget* list = g_object_ref_sink(gtk_list_box_new());
    // No output callback is given here; only row order is checked.
    ui::FactoryVecDeque<Row> rows(ui::containers::list_box(GTK_LIST_BOX(list)));
    // Swapping 0 and 1 gives Zstd, zlib, alsa; swapping 1 and 2 then gives Zstd, alsa, zlib.
    for (const char* text : {"zlib", "Zstd", "alsa"}) rows.push_back(text);
    rows.swap(0, 1);
    rows.swap(1, 2);
    std::vector<std::string> order;
    // Walks rows by index until GTK returns null; each GtkListBoxRow wraps one row's label.
    for (int i = 0;; ++i) {
        GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), i);
        if (row == nullptr) break;
        order.emplace_back(gtk_label_get_text(GTK_LABEL(gtk_list_box_row_get_child(row))));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Zstd", "alsa", "zlib"}));
    // clear also takes the rows out of the list box.
    rows.clear();
    EXPECT_EQ(gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0), nullptr);
    // Drops the reference taken by ref_sink.
    g_object_unref(list);
}
