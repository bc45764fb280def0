#pragma once
// The component layer of the front end: every window, dialog, page, list row and widget-less
// worker is a component.
//
// A component is a class that is its own model. It declares its message types and root widget,
// builds its widgets in its constructor, and handles one message at a time in `update`, always on
// the GLib main loop and never re-entered:
//
//   class Counter {
//   public:
//       using Init = int;                           // launch payload
//       using Input = CounterMsg;                   // what others and its own widgets send it
//       using Output = CounterOutput;               // what it tells its launcher (or NoMessage)
//       using CommandOutput = CounterCmd;           // results of its background jobs (or NoMessage)
//       using Root = GtkWindow;                     // leave out for a worker without widgets
//       static constexpr std::string_view type_path = "vuq_roraravu::ui::counter::Counter";
//
//       static GtkWindow* init_root() { return GTK_WINDOW(gtk_window_new()); }
//       Counter(int start, GtkWindow* root, const ComponentSender<Counter>& sender);
//       void update(CounterMsg msg, const ComponentSender<Counter>& sender);
//       void update_cmd(CounterCmd cmd, const ComponentSender<Counter>& sender);  // if it has commands
//       void update_view(const ComponentSender<Counter>& sender);  // optional: after each update
//   };
//
// Every message type, and every type inside one, has a diagnostic form `vuq_base::DebugNode
// debug_node(const T&)` found by argument-dependent lookup; the layer writes it into the trace of
// each update (target "vuq_ui_components::runtime").
//
// Launching gives a connector; forwarding its outputs into the launcher's input (or detaching
// them) gives the controller, which owns the child. Dropping the controller shuts the child down:
// its queue closes, its model (and with it every child it owns) is destroyed, a window root is
// destroyed.
//
//   Controller<Counter> counter = launch<Counter>(5).forward(
//       sender.input_sender(), [](CounterOutput out) { return ParentMsg{ParentMsg::Counted{out}}; });
//   counter.emit(CounterMsg{...});
//
// Sending never runs the receiver at once: the message is queued and handled on the main loop
// after the sender's handler has returned, in the order sent. Senders may be copied freely and
// used from any thread; a send to a component that has shut down is dropped and reports false.
//
// Blocking work runs on the blocking pool; its result comes back as a command output:
//
//   sender.spawn_command([token = std::move(token)]() mutable {
//       auto elements = query_elements(token.process_io);
//       return InitDialogCmd{...std::move(elements), std::move(token)};
//   });
//
// Lists of rows are factories (factory.hpp); the application's root component runs through
// run_application (application.hpp).

#include <chrono>
#include <concepts>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vuq_base/debug_text.hpp"
#include "vuq_base/logging.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace vuq_ui_components {

// ---------------------------------------------------------------------------------------------
// Message helpers.

// The message type of a component that has no outputs or no background jobs.
struct NoMessage {
    friend bool operator==(const NoMessage&, const NoMessage&) = default;
};
inline vuq_base::DebugNode debug_node(const NoMessage&) { return vuq_base::DebugNode::atom("()"); }

// A pair (a command output with the token of its task) prints as "(first, second)".
template <class A, class B>
vuq_base::DebugNode debug_node(const std::pair<A, B>& pair) {
    return vuq_base::DebugNode::tuple("", {debug_node(pair.first), debug_node(pair.second)});
}

template <class T>
concept Debuggable = requires(const T& value) {
    { debug_node(value) } -> std::same_as<vuq_base::DebugNode>;
};

// The current position of a factory row. A row keeps its index while rows before it come and go;
// the value read is always the row's position now. Once the row has been removed it reads
// kRemoved, past the end of every list: an output the row sent before it went, still queued for
// its owner, then acts on no other row. Read it on the main thread only.
//
//   const std::size_t at = remove.index.current_index();
//   if (at >= list.size()) return;   // the row is gone already
class DynamicIndex {
public:
    static constexpr std::size_t kRemoved = static_cast<std::size_t>(-1);

    std::size_t current_index() const { return *cell_; }
    bool removed() const { return *cell_ == kRemoved; }
    // The same row.
    friend bool operator==(const DynamicIndex& a, const DynamicIndex& b) { return a.cell_ == b.cell_; }

private:
    template <class F>
    friend class FactoryVecDeque;
    explicit DynamicIndex(std::size_t index) : cell_(std::make_shared<std::size_t>(index)) {}
    std::shared_ptr<std::size_t> cell_;
};

// DynamicIndex { inner: 3 }; DynamicIndex { inner: removed } for a row that is gone.
inline vuq_base::DebugNode debug_node(const DynamicIndex& index) {
    return vuq_base::DebugNode::record(
        "DynamicIndex", {{"inner", vuq_base::DebugNode::atom(index.removed() ? std::string("removed")
                                                                              : std::to_string(index.current_index()))}});
}

namespace detail {

// Something the main loop handles messages for. `schedule` may be called from any thread; the
// main loop then calls `dispatch` once for any number of schedules.
class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
public:
    virtual ~Dispatcher() = default;
    void schedule();
    virtual void dispatch() = 0;

private:
    std::mutex mutex_;
    bool scheduled_ = false;
    friend struct DispatchAccess;
};

// The queue behind every Sender.
template <class M>
class Mailbox {
public:
    explicit Mailbox(std::weak_ptr<Dispatcher> owner) : owner_(std::move(owner)) {}

    bool push(M&& message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(message));
        }
        if (auto owner = owner_.lock()) owner->schedule();
        return true;
    }
    std::optional<M> pop() {
        std::lock_guard lock(mutex_);
        std::optional<M> message;
        if (closed_ || queue_.empty()) return message;
        message.emplace(std::move(queue_.front()));
        queue_.pop_front();
        return message;
    }
    // Drops what is queued; later pushes fail.
    void close() {
        std::deque<M> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<M> queue_;
    bool closed_ = false;
    std::weak_ptr<Dispatcher> owner_;
};

// Runs `job` on the blocking pool: threads made as needed, so one job that waits for long never
// holds up another.
void spawn_blocking(std::move_only_function<void()> job);
// Calls `callback` once on the main loop after `delay`.
void call_after(std::chrono::milliseconds delay, std::move_only_function<void()> callback);

// Holds the root widget of a component: a reference of its own, and for a window the duty to
// destroy it when the component goes.
class RootHolder {
public:
    RootHolder() = default;
    explicit RootHolder(GtkWidget* widget);
    RootHolder(const RootHolder&) = delete;
    RootHolder& operator=(const RootHolder&) = delete;
    ~RootHolder();
    GtkWidget* get() const { return widget_; }

private:
    GtkWidget* widget_ = nullptr;
    std::shared_ptr<bool> destroyed_;
};

inline constexpr std::string_view kRuntimeTarget = "vuq_ui_components::runtime";

// A background job's result, and whether the job has written the trace of its update already.
template <class M>
struct Traced {
    M value;
    bool traced;
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Senders.

// The sending end of a component's input (or of any other queue of the layer). Copyable; usable
// from any thread.
template <class M>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::Mailbox<M>> mailbox) : mailbox_(std::move(mailbox)) {}

    // Queues the message; false when the receiver has shut down (the message is dropped).
    bool send(M message) const { return mailbox_ && mailbox_->push(std::move(message)); }
    // Whether the receiver still takes messages.
    bool is_alive() const { return mailbox_ && !mailbox_->closed(); }

private:
    std::shared_ptr<detail::Mailbox<M>> mailbox_;
};

// What a component's output turns into, as set up by its launcher.
template <class Out>
using OutputHandler = std::function<void(Out&&)>;

// A handler that sends each output, mapped by `map`, to `to`. `map` returns the message, or an
// optional message (none: the output is dropped).
template <class P, class Map>
auto forward_to(Sender<P> to, Map map) {
    return [to = std::move(to), map = std::move(map)](auto&& output) {
        using Mapped = std::invoke_result_t<Map&, decltype(output)>;
        if constexpr (std::is_same_v<std::decay_t<Mapped>, std::optional<P>>) {
            if (auto message = map(std::forward<decltype(output)>(output))) to.send(std::move(*message));
        } else {
            to.send(map(std::forward<decltype(output)>(output)));
        }
    };
}

template <class C>
class Runtime;

// What a component is handed to talk with the world: its own input, its output, its background
// jobs and timers.
template <class C>
class ComponentSender {
public:
    using Input = typename C::Input;
    using Output = typename C::Output;
    using CommandOutput = typename C::CommandOutput;

    // Queues a message for the component itself.
    void input(Input message) const { input_.send(std::move(message)); }
    const Sender<Input>& input_sender() const { return input_; }

    // Hands an output to the launcher's forwarding (main thread only). Outputs emitted before the
    // launcher has chosen are kept for it; after a detach they are dropped.
    void output(Output message) const {
        if (auto runtime = runtime_.lock()) runtime->emit(std::move(message));
    }

    // Runs `job` on the blocking pool; its return value comes back to `update_cmd` on the main
    // loop. A result that arrives after the component has shut down is dropped.
    template <class Job>
        requires std::is_invocable_r_v<CommandOutput, Job&>
    void spawn_command(Job job) const {
        detail::spawn_blocking([commands = commands_, job = std::move(job)]() mutable {
            detail::Traced<CommandOutput> traced{job(), false};
            if constexpr (std::is_copy_constructible_v<CommandOutput>) {
                // The trace of a large result (every element the service knows) takes long to
                // write: it is written here, from a copy, while the GUI thread goes on with the
                // result itself.
                if (vuq_base::logging::enabled(vuq_base::logging::Level::Trace, detail::kRuntimeTarget)) {
                    CommandOutput copy = traced.value;
                    traced.traced = true;
                    if (commands.send(std::move(traced))) {
                        VUQ_TRACE(detail::kRuntimeTarget, "{}: update_cmd with {}", C::type_path,
                                  debug_node(copy).text());
                    }
                    return;
                }
            }
            commands.send(std::move(traced));
        });
    }

    // Queues `message` for the component itself once `delay` has passed.
    void input_after(std::chrono::milliseconds delay, Input message) const {
        detail::call_after(delay, [to = input_, message = std::move(message)]() mutable { to.send(std::move(message)); });
    }

private:
    friend class Runtime<C>;
    ComponentSender(Sender<Input> input, Sender<detail::Traced<CommandOutput>> commands,
                    std::weak_ptr<Runtime<C>> runtime)
        : input_(std::move(input)), commands_(std::move(commands)), runtime_(std::move(runtime)) {}

    Sender<Input> input_;
    Sender<detail::Traced<CommandOutput>> commands_;
    std::weak_ptr<Runtime<C>> runtime_;
};

// ---------------------------------------------------------------------------------------------
// What makes a component.

template <class C>
concept Component = requires {
    typename C::Init;
    typename C::Input;
    typename C::Output;
    typename C::CommandOutput;
    { C::type_path } -> std::convertible_to<std::string_view>;
} && Debuggable<typename C::Input> && Debuggable<typename C::CommandOutput>;

// A component with widgets; the others are workers.
template <class C>
concept HasRoot = requires { typename C::Root; };

// ---------------------------------------------------------------------------------------------
// The runtime of one component: its queues, model and root.

template <class C>
class Runtime final : public detail::Dispatcher {
public:
    using Input = typename C::Input;
    using Output = typename C::Output;
    using CommandOutput = typename C::CommandOutput;

    static std::shared_ptr<Runtime> create() {
        auto runtime = std::shared_ptr<Runtime>(new Runtime());
        runtime->input_ = std::make_shared<detail::Mailbox<Input>>(runtime->weak_from_this());
        runtime->commands_ = std::make_shared<detail::Mailbox<detail::Traced<CommandOutput>>>(runtime->weak_from_this());
        return runtime;
    }
    ~Runtime() override { shut_down(); }

    ComponentSender<C> sender() {
        return ComponentSender<C>(Sender<Input>(input_), Sender<detail::Traced<CommandOutput>>(commands_),
                                  std::static_pointer_cast<Runtime>(shared_from_this()));
    }
    Sender<Input> input_sender() const { return Sender<Input>(input_); }

    // Takes the root widget (a new one, floating or not) and makes the model.
    template <class Make>
    void build(GtkWidget* root, Make&& make) {
        root_.emplace(root);
        model_ = make();
    }

    void emit(Output&& output) {
        if (shut_) return;
        if (output_handler_) {
            output_handler_(std::move(output));
        } else if (!outputs_detached_) {
            held_outputs_.push_back(std::move(output));
        }
    }
    void set_output_handler(OutputHandler<Output> handler) {
        output_handler_ = std::move(handler);
        auto held = std::move(held_outputs_);
        held_outputs_.clear();
        for (auto& output : held) output_handler_(std::move(output));
    }
    void detach_outputs() {
        outputs_detached_ = true;
        held_outputs_.clear();
    }

    // Closes the queues, destroys the model (and the children it owns), then lets go of the root.
    void shut_down() {
        if (shut_) return;
        shut_ = true;
        input_->close();
        commands_->close();
        output_handler_ = nullptr;
        held_outputs_.clear();
        model_.reset();
        root_.reset();
    }

    GtkWidget* root() const { return root_ ? root_->get() : nullptr; }
    C& model() const { return *model_; }

    void dispatch() override {
        // A nested main-loop iteration inside an update would come back here: the outer call
        // goes on with the queue once the update has returned.
        if (dispatching_) return;
        auto keep = shared_from_this();
        dispatching_ = true;
        while (!shut_) {
            if (auto message = input_->pop()) {
                handle(std::move(*message));
            } else if (auto command = commands_->pop()) {
                handle_command(std::move(*command));
            } else {
                break;
            }
        }
        dispatching_ = false;
    }

private:
    Runtime() = default;

    void handle(Input&& message) {
        VUQ_TRACE(detail::kRuntimeTarget, "{}: update with {}", C::type_path, debug_node(message).text());
        auto s = sender();
        model_->update(std::move(message), s);
        after_update(s);
    }
    void handle_command(detail::Traced<CommandOutput>&& command) {
        if constexpr (std::is_same_v<CommandOutput, NoMessage>) {
            (void)command;
        } else {
            if (!command.traced) {
                VUQ_TRACE(detail::kRuntimeTarget, "{}: update_cmd with {}", C::type_path, debug_node(command.value).text());
            }
            auto s = sender();
            model_->update_cmd(std::move(command.value), s);
            after_update(s);
        }
    }
    void after_update(const ComponentSender<C>& s) {
        if constexpr (requires(C& c) { c.update_view(s); }) {
            if (!shut_) model_->update_view(s);
        }
    }

    std::shared_ptr<detail::Mailbox<Input>> input_;
    std::shared_ptr<detail::Mailbox<detail::Traced<CommandOutput>>> commands_;
    std::optional<detail::RootHolder> root_;
    std::unique_ptr<C> model_;
    OutputHandler<Output> output_handler_;
    std::vector<Output> held_outputs_;
    bool outputs_detached_ = false;
    bool dispatching_ = false;
    bool shut_ = false;
};

// ---------------------------------------------------------------------------------------------
// Launching.

// Owns a launched component; dropping it shuts the component down. Main thread only.
template <Component C>
class Controller {
public:
    Controller() = default;
    explicit Controller(std::shared_ptr<Runtime<C>> runtime) : runtime_(std::move(runtime)) {}
    Controller(Controller&&) noexcept = default;
    Controller& operator=(Controller&& other) noexcept {
        if (this != &other) {
            reset();
            runtime_ = std::move(other.runtime_);
        }
        return *this;
    }
    ~Controller() { reset(); }

    explicit operator bool() const { return runtime_ != nullptr; }
    // The root widget (none for a worker).
    GtkWidget* widget() const { return runtime_->root(); }
    auto* root() const
        requires HasRoot<C>
    {
        return reinterpret_cast<typename C::Root*>(runtime_->root());
    }
    Sender<typename C::Input> sender() const { return runtime_->input_sender(); }
    bool emit(typename C::Input message) const { return sender().send(std::move(message)); }
    // The model, for an owner that collects edited values when a dialog closes.
    const C& model() const { return runtime_->model(); }
    // Shuts the component down now.
    void reset() {
        if (runtime_) {
            runtime_->shut_down();
            runtime_.reset();
        }
    }

private:
    std::shared_ptr<Runtime<C>> runtime_;
};

// A launched component whose launcher has not yet said where its outputs go.
template <Component C>
class Connector {
public:
    explicit Connector(std::shared_ptr<Runtime<C>> runtime) : runtime_(std::move(runtime)) {}

    GtkWidget* widget() const { return runtime_->root(); }
    Sender<typename C::Input> sender() const { return runtime_->input_sender(); }

    // Every output, mapped by `map`, goes to `to` (see forward_to).
    template <class P, class Map>
    Controller<C> forward(Sender<P> to, Map map) && {
        runtime_->set_output_handler(forward_to(std::move(to), std::move(map)));
        return Controller<C>(std::move(runtime_));
    }
    // Every output goes to `handler`.
    Controller<C> connect(OutputHandler<typename C::Output> handler) && {
        runtime_->set_output_handler(std::move(handler));
        return Controller<C>(std::move(runtime_));
    }
    // Outputs are dropped.
    Controller<C> detach() && {
        runtime_->detach_outputs();
        return Controller<C>(std::move(runtime_));
    }

private:
    std::shared_ptr<Runtime<C>> runtime_;
};

// Creates the component's root (if it has one) and its model. Messages it sends itself while it
// is built are handled once the main loop runs again.
template <Component C>
Connector<C> launch(typename C::Init init) {
    auto runtime = Runtime<C>::create();
    auto sender = runtime->sender();
    if constexpr (HasRoot<C>) {
        typename C::Root* root = C::init_root();
        runtime->build(reinterpret_cast<GtkWidget*>(root),
                       [&] { return std::make_unique<C>(std::move(init), root, sender); });
    } else {
        runtime->build(nullptr, [&] { return std::make_unique<C>(std::move(init), sender); });
    }
    return Connector<C>(std::move(runtime));
}

}  // namespace vuq_ui_components
