#include "roraravu/roraravu.hpp"

#include "roraravu_common/configuration/version4/debug_text.hpp"

#include "configuration/cnf.hpp"
#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/pipeline.hpp"
#include "gst_helper/weak_ref.hpp"
#include "gst_helper/x_connection.hpp"
#include "gst_tools/interrupt.hpp"
#include "identity_tags/identity_tags.hpp"
#include "roraravu/probes.hpp"
#include "roraravu/stdin_server.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <vuq_gst/secret.hpp>
#include <vuqnv/vuqutils.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

namespace vuq_roraravu_service_lib::roraravu {

namespace {

using vuq_base::Error;
using vuq_base::Result;

struct BusWatchData {
    explicit BusWatchData(GstElement* pipeline) : pipeline(pipeline) {}
    gst_helper::WeakRef<GstElement> pipeline;
    std::weak_ptr<BusErrorSlot> bus_error;
    std::weak_ptr<GMainLoop> main_loop;
    std::weak_ptr<IdentityTags> identity_tags;

    static void destroy(gpointer data) { delete static_cast<BusWatchData*>(data); }
};

void store_first_error(BusErrorSlot& slot, Error error) {
    std::lock_guard lock(slot.mutex);
    if (!slot.error) slot.error = std::move(error);
}

// Work for the roraravu that another thread hands to the main loop.
struct MainLoopWork {
    std::weak_ptr<Roraravu> roraravu;
    std::function<void(Roraravu&)> work;
};

gboolean run_main_loop_work(gpointer data) {
    vuq_base::PanicAbortGuard guard;
    auto* posted = static_cast<MainLoopWork*>(data);
    if (auto roraravu = posted->roraravu.lock()) {
        std::lock_guard lock(roraravu->mutex());
        posted->work(*roraravu);
    }
    return G_SOURCE_REMOVE;
}

void post_to_main_loop(std::weak_ptr<Roraravu> roraravu, std::function<void(Roraravu&)> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_main_loop_work, new MainLoopWork{std::move(roraravu), std::move(work)},
                    [](gpointer d) { delete static_cast<MainLoopWork*>(d); });
}

std::string_view signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a termination signal";
    }
}

// Watches that the main loop takes up the termination signals handed to it. Its thread can be held
// by a call without a bound of its own (Xlib opening a display whose server stopped answering,
// under a caps query while a recording is built), and then nothing but SIGKILL would end the
// service. A signal not taken up within kSignalTakeUpTimeout ends the process from the watch's own
// thread, with what can be finished without the main loop: the log line and the exit report,
// which also releases the run. Once the main loop has taken a signal up, it ends the service
// itself within the bounds of its own waits, and later signals are left to it.
class SignalWatch {
public:
    // The "ctrl-c" thread, before the signal's work is posted. Only the first signal waiting
    // counts: its bound runs out first.
    void posted(int signal_number) {
        std::lock_guard lock(mutex_);
        if (taken_up_ || waiting_) return;
        waiting_ = Waiting{signal_number, std::chrono::steady_clock::now() + kSignalTakeUpTimeout};
        changed_.notify_all();
    }
    // The main loop, as it runs the work of a signal.
    void taken_up() {
        std::lock_guard lock(mutex_);
        taken_up_ = true;
        waiting_.reset();
        changed_.notify_all();
    }
    void run() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.has_value(); });
        if (changed_.wait_until(lock, waiting_->deadline, [&] { return !waiting_; })) return;
        const int signal_number = waiting_->signal_number;
        lock.unlock();
        // Returns only when the run had reported its end already and is leaving by itself.
        end_without_main_loop(signal_number);
    }

private:
    struct Waiting {
        int signal_number;
        std::chrono::steady_clock::time_point deadline;
    };

    static void end_without_main_loop(int signal_number) {
        const Error error(fmt::format("Ended on {} without the main loop, which did not take the signal up within "
                                      "{} s",
                                      signal_name(signal_number), kSignalTakeUpTimeout.count()));
        VUQ_ERROR(kLogTarget, "{}", error.full_text());
        if (!vuq_investigator::proc_dir::write_report_error(error)) return;
        // Not exit(): destructors and exit handlers could wait on what holds the main thread.
        ::_exit(1);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Waiting> waiting_;
    bool taken_up_ = false;
};

// Termination signals end the recording on the main loop, or the process without it.
Result<void> install_ctrlc_handler(std::weak_ptr<Roraravu> weak) {
    static SignalWatch* const watch = new SignalWatch;  // for the rest of the process
    auto installed = vuq_base::context(
        gst_tools::install_interrupt_handler([weak = std::move(weak)](int signal_number) {
            vuq_base::set_current_thread_name("ctrl-c");
            VUQ_INFO(kLogTarget, "received Ctrl+C {}", gst_tools::rfc3339_utc_now());
            watch->posted(signal_number);
            post_to_main_loop(weak, [](Roraravu& r) {
                watch->taken_up();
                r.on_termination_signal();
            });
        }),
        "Error setting Ctrl-C handler");
    if (!installed) return installed;
    try {
        vuq_base::spawn_named_thread("signal-watch", [] { watch->run(); }).detach();
    } catch (const std::system_error&) {
        vuq_base::panic("failed to spawn thread");
    }
    return {};
}

std::string quoted_path(const std::filesystem::path& path) { return vuq_base::files::quoted(path.native()); }

// The front-end program named in the hint for a missing default configuration.
std::string front_end_program() {
    if (const char* appimage = std::getenv("APPIMAGE")) return appimage;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const std::string dir = exe.parent_path().native();
        if (vuq_base::lossy_utf8(dir) == dir) return (exe.parent_path() / "vuq_roraravu").native();
    }
    return "vuq_roraravu";
}

gst_helper::EndBounds end_bounds(bool after_error) {
    gst_helper::EndBounds bounds;
    bounds.eos = after_error ? kEosTimeoutAfterError : kEosTimeout;
    bounds.after_error = kEosTimeoutAfterError;
    bounds.source_answer = kSourceAnswerTimeout;
    bounds.state_change = kStopTimeout;
    return bounds;
}

// What the end of a recording pipeline has to report: a stalled source first (by name), then an
// end-of-stream that never came, then a pipeline that would not stop.
std::optional<Error> end_error(gst_helper::EndOutcome& end) {
    if (!end.stalled_sources.empty()) {
        std::string names;
        for (const std::string& name : end.stalled_sources) {
            names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", name);
        }
        const bool one = end.stalled_sources.size() == 1;
        std::string text = fmt::format("The source{} {} stopped responding; the recording was finished without "
                                       "waiting for {}",
                                       one ? "" : "s", names, one ? "it" : "them");
        if (!end.sinks_stopped) text += ", and its last file may be incomplete";
        return Error(std::move(text));
    }
    if (end.drained && !end.eos) {
        return Error("End-of-stream did not arrive in time; the pipeline was forced to stop and the last file may "
                     "be incomplete");
    }
    if (end.stop_error) return std::move(*end.stop_error).context("Cannot set pipeline state to Null");
    if (!end.stopped) return Error("The pipeline did not stop in time; it is left to stop in the background");
    return std::nullopt;
}

// The frames of a recording are freed into the allocator's arenas, which keep the pages: give them
// back once a recording has ended, or every recording of a long-running service adds to its size.
// Walking every arena can take a while after a large recording, so it runs beside the main loop;
// ends of recordings that come while it runs are served by one more walk.
void give_back_freed_memory() {
    static std::atomic<int> requests{0};
    if (requests.fetch_add(1) > 0) return;
    try {
        std::thread([] {
            vuq_base::set_current_thread_name("memory-trim");
            for (;;) {
                int seen = requests.load();
                ::malloc_trim(0);
                if (requests.compare_exchange_strong(seen, 0)) return;
            }
        }).detach();
    } catch (const std::system_error&) {
        requests.store(0);  // kept until the next recording ends
    }
}

// The configuration as the log shows it: the values of secret source properties (such as the
// key of a portal's restore token) masked. Needs GStreamer, which tells which properties are secret.
Roraravu::ConfigurationData shown_in_log(const Roraravu::ConfigurationData& configuration) {
    Roraravu::ConfigurationData shown = configuration;
    for (auto& source : shown.sources) {
        auto factory = gst_helper::adopt(gst_element_factory_find(source.key.c_str()));
        if (!factory) continue;
        auto loaded =
            gst_helper::adopt(GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get()))));
        if (!loaded) continue;
        const GType type = gst_element_factory_get_element_type(loaded.get());
        if (type == G_TYPE_INVALID) continue;
        auto* klass = static_cast<GObjectClass*>(g_type_class_ref(type));
        std::vector<std::string> secrets;
        for (const auto& [key, value] : source.properties) {
            if (vuq_gst::secret::is_marked(g_object_class_find_property(klass, key.as_str().c_str()))) {
                secrets.push_back(key.as_str());
            }
        }
        g_type_class_unref(klass);
        for (const auto& name : secrets) {
            *source.properties.find(name) = v4::property::Property::string(vuq_gst::secret::MASK);
        }
    }
    return shown;
}

// The files of the recording that are gone (their folder was removed while it ran): a recording
// whose file vanished did not succeed.
std::optional<Error> missing_files(gst_helper::CreatedLocations& created) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(created.mutex);
        for (const std::string& path : created.paths) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
                gone.push_back(fmt::format("'{}'", vuq_base::lossy_utf8(path)));
            }
        }
    }
    if (gone.empty()) return std::nullopt;
    std::string names;
    for (const std::string& name : gone) names += (names.empty() ? "" : ", ") + name;
    if (gone.size() == 1) {
        return Error(fmt::format("The recorded file {} no longer exists: it was removed while the recording ran",
                                 names));
    }
    return Error(fmt::format("The recorded files {} no longer exist: they were removed while the recording ran",
                             names));
}

} // namespace

std::string_view state_name(RoraravuState state) {
    switch (state) {
    case RoraravuState::Ready: return "Ready";
    case RoraravuState::Recording: return "Recording";
    case RoraravuState::Paused: return "Paused";
    }
    return "Ready";
}

MainLoop new_main_loop() { return MainLoop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref); }

gboolean on_bus_message(GstBus*, GstMessage* message, gpointer data) {
    vuq_base::PanicAbortGuard guard;
    auto* d = static_cast<BusWatchData*>(data);
    auto quit = [&] {
        if (auto loop = d->main_loop.lock()) g_main_loop_quit(loop.get());
    };
    if (auto pipeline = d->pipeline.get()) gst_helper::msg_create_dot_file(GST_BIN(pipeline.get()), message);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        VUQ_DEBUG(kLogTarget, "EOS, stopping");
        quit();
        break;
    case GST_MESSAGE_ERROR: {
        if (auto tags = d->identity_tags.lock()) tags->note_error(message);
        Error error = gst_helper::gst_error_to_anyhow(message);
        VUQ_ERROR(kLogTarget, "{}", error.full_text());
        if (auto slot = d->bus_error.lock()) store_first_error(*slot, std::move(error));
        quit();
        break;
    }
    case GST_MESSAGE_NEED_CONTEXT: {
        const gchar* type = nullptr;
        if (!gst_message_parse_context_type(message, &type) || type == nullptr ||
            std::string_view(type) != "gst.cuda.context") {
            break;
        }
        GstObject* src = GST_MESSAGE_SRC(message);
        if (src == nullptr || !GST_IS_ELEMENT(src)) break;
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(src), "cuda-device-id");
        if (spec == nullptr || spec->value_type != G_TYPE_UINT) break;
        guint device_id = 0;
        g_object_get(src, "cuda-device-id", &device_id, nullptr);
        gst_vuq_utils_element_create_and_set_cuda_context(GST_ELEMENT(src), device_id);
        break;
    }
    default: break;
    }
    return TRUE;
}

Roraravu::Roraravu(AutoStartEntry entry) : auto_start_entry_(std::move(entry)) {}

Roraravu::~Roraravu() {
    stop_device_monitor();
    if (auto cleaned = cleanup(); !cleaned) {
        VUQ_ERROR(kLogTarget, "Cannot cleanup roraravu: {}", cleaned.error().full_text());
    }
}

Result<std::shared_ptr<Roraravu>> Roraravu::new_() {
    AutoStartEntry entry;
    entry.app_name = "VUQ Roraravu Service";
    std::filesystem::path path;
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage != nullptr && vuq_base::lossy_utf8(appimage) == appimage) {
        path = appimage;
        entry.arguments = {"--exec-roraravu-service"};
        VUQ_DEBUG(kLogTarget, "AppImage is running");
    } else {
        std::error_code ec;
        path = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            return vuq_base::fail(
                Error::os(ec.value()).context("Cannot get full path to the current running executable"));
        }
    }
    VUQ_TRACE(kLogTarget, "Path of this executable is: {}", quoted_path(path));
    if (vuq_base::lossy_utf8(path.native()) != path.native()) {
        vuq_base::panic("Path of the executable is not valid UTF-8");
    }
    entry.program_path = path.native();
    std::shared_ptr<Roraravu> made(new Roraravu(std::move(entry)));
    made->weak_self_ = made;
    return made;
}

void Roraravu::quit_main_loop() {
    if (auto loop = main_loop_.lock()) g_main_loop_quit(loop.get());
}

void Roraravu::set_state(RoraravuState state) {
    state_ = state;
    recording_flag_->store(state != RoraravuState::Ready);
}

void Roraravu::stop_device_monitor() { device_monitor_.clear(); }

Result<void> Roraravu::start_use_stdin(const MainLoop& main_loop) {
    main_loop_ = main_loop;
    exit_requested_ = false;
    serving_stdin_ = true;
    // Ctrl-C in a terminal reaches the front end's child too.
    if (!signal_handler_installed_) {
        if (auto installed = install_ctrlc_handler(weak_self_); !installed) return installed;
        signal_handler_installed_ = true;
    }
    // One reader serves the whole run: it keeps reading across the passes of the run loop.
    if (!reader_started_) {
        try {
            std::thread(stdin_reader_thread, weak_self_, recording_flag_).detach();
        } catch (const std::system_error&) {
            vuq_base::panic("failed to spawn thread");
        }
        reader_started_ = true;
    }
    return {};
}

Result<void> Roraravu::start_standalone(const MainLoop& main_loop, const std::optional<std::filesystem::path>& file) {
    main_loop_ = main_loop;
    if (auto installed = install_ctrlc_handler(weak_self_); !installed) return installed;
    const auto path = file ? *file : configuration::cnf::Configuration::default_config_file();
    auto loaded = configuration::cnf::Configuration::load(path);
    if (!loaded) return vuq_base::fail(std::move(loaded.error()));
    if (!*loaded) {
        if (file) return vuq_base::fail(fmt::format("Configuration file {} does not exist", quoted_path(path)));
        return vuq_base::fail(fmt::format("Configuration file {} does not exist, please create a configuration "
                                          "with {} first",
                                          quoted_path(path), front_end_program()));
    }
    return start_recording((*loaded)->data());
}

void watch_x_connections(std::weak_ptr<Roraravu> roraravu) {
    gst_helper::watch_x_connections([weak = std::move(roraravu)](const std::string& display) {
        post_to_main_loop(weak, [display](Roraravu& r) { r.on_display_lost(display); });
    });
}

void Roraravu::on_display_lost(const std::string& display) {
    if (!pipeline_) return;
    // Posted as the screen capture's own error, it takes the way of every device failure.
    auto source = gst_helper::find_element_by_factory(GST_BIN(pipeline_.get()), "ximagesrc");
    GstElement* capture = source ? source.get() : pipeline_.get();
    GError* error = g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                                "Connection to the X display \"%s\" was lost", display.c_str());
    gst_element_post_message(capture, gst_message_new_error(GST_OBJECT(capture), error, nullptr));
    g_error_free(error);
}

void Roraravu::on_termination_signal() {
    if (!serving_stdin_) {
        // Stand-alone recording drains and ends its run; a recording that cannot be finished
        // cleanly ends it with that error.
        if (state_ == RoraravuState::Ready && !pipeline_) {
            quit_main_loop();
            return;
        }
        if (auto stopped = stop_recording(); !stopped) store_first_error(*bus_error_, std::move(stopped.error()));
        return;
    }
    // The run ends with the recording's error, if it had one, as after an Exit whose reply
    // nobody reads.
    if (auto ended = exit(); !ended) store_first_error(*bus_error_, std::move(ended.error()));
}

Result<void> Roraravu::start_recording(const ConfigurationData& configuration) {
    VUQ_TRACE(kLogTarget, "start state={}", state_name(state_));
    if (auto ready = gst_helper::init(); !ready) return ready;
    if (vuq_base::logging::enabled(vuq_base::logging::Level::Trace, kLogTarget)) {
        // The service's configuration wrapper around the data, one member per line.
        const auto wrapper =
            vuq_base::DebugNode::tuple("Configuration", {v4::debug_node(shown_in_log(configuration))});
        VUQ_TRACE(kLogTarget, "configuration: {}", wrapper.text(true));
    }
    // An error of an earlier recording that nobody asked for must not answer for this one.
    {
        std::lock_guard lock(bus_error_->mutex);
        if (bus_error_->error) {
            VUQ_WARN(kLogTarget, "Dropping the unreported error of the previous recording: {}",
                     bus_error_->error->full_text());
            bus_error_->error.reset();
        }
    }

    auto pipeline = gst_helper::adopt(gst_pipeline_new("roraravu"));
    auto bus = gst_helper::adopt(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    auto* data = new BusWatchData(pipeline.get());
    data->bus_error = bus_error_;
    data->main_loop = main_loop_;
    if (gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message, data, BusWatchData::destroy) == 0) {
        BusWatchData::destroy(data);
        return vuq_base::fail(Error("Bus already has a watch").context("Cannot add watcher to bus"));
    }
    BusWatch watch(std::move(bus));

    if (auto built = gst_helper::create_record_elements(created_locations_, GST_PIPELINE(pipeline.get()),
                                                        configuration, "sink_element");
        !built) {
        return built;
    }
    auto sink = gst_helper::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink_element"));
    std::optional<std::string> machine_id;
    if (auto id = read_machine_id()) {
        machine_id = std::move(*id);
    } else {
        VUQ_WARN(kLogTarget, "Cannot determine machine id: {}", id.error().full_text());
    }
    std::shared_ptr<IdentityTags> identity_tags;
    if (sink) identity_tags = connect_muxer_ready(sink.get(), std::move(machine_id));
    // The watch runs on this thread, so it sees no message before this is set.
    data->identity_tags = identity_tags;

    // A pipeline left behind by a failed start is stopped before it is replaced.
    if (pipeline_) {
        auto end = gst_helper::end_pipeline(std::move(pipeline_), false, end_bounds(false), [](GstMessage*) {});
        finish_identity_tags(end.sinks_stopped);
    }
    bus_watch_ = std::move(watch);
    pipeline_ = std::move(pipeline);
    identity_tags_ = std::move(identity_tags);
    gst_helper::bin_create_dot_file(GST_BIN(pipeline_.get()), "start");
    bool left_behind = false;
    if (auto playing = gst_helper::set_state_bounded(pipeline_, GST_STATE_PLAYING, kStartTimeout, left_behind);
        !playing) {
        // The element that failed posts its reason from its own thread, at times only just after
        // the state change gave up: wait a moment for it, so that the reply names the cause.
        auto bus = gst_helper::adopt(gst_element_get_bus(pipeline_.get()));
        if (auto message = gst_helper::adopt(gst_bus_timed_pop_filtered(bus.get(), GST_SECOND, GST_MESSAGE_ERROR))) {
            gst_helper::msg_create_dot_file(GST_BIN(pipeline_.get()), message.get());
            Error error = gst_helper::gst_error_to_anyhow(message.get());
            VUQ_ERROR(kLogTarget, "{}", error.full_text());
            store_first_error(*bus_error_, std::move(error));
        }
        // The failed pipeline goes with its watch and whatever else it queued: a second error
        // reaching the watch later would otherwise end the service after this answer.
        bus_watch_.reset();
        auto failed = std::move(pipeline_);
        if (left_behind) {
            // Its state change still runs; the thread that waits for it also stops it.
            identity_tags_.reset();
        } else {
            auto end = gst_helper::end_pipeline(std::move(failed), false, end_bounds(false), [](GstMessage*) {});
            finish_identity_tags(end.sinks_stopped);
            if (auto stopped = end_error(end)) VUQ_WARN(kLogTarget, "{}", stopped->full_text());
        }
        return playing;
    }
    set_state(RoraravuState::Recording);
    return {};
}

Result<void> Roraravu::stop_recording() {
    VUQ_TRACE(kLogTarget, "stop state={}", state_name(state_));
    bus_watch_.reset();
    auto pipeline = std::move(pipeline_);
    std::optional<Error> failure;
    if (pipeline) {
        auto slot = bus_error_;
        bool failed = false;
        {
            std::lock_guard lock(slot->mutex);
            failed = slot->error.has_value();
        }
        GstBin* bin = GST_BIN(pipeline.get());  // alive while end_pipeline reads its bus
        auto end = gst_helper::end_pipeline(std::move(pipeline), true, end_bounds(failed), [&](GstMessage* message) {
            gst_helper::msg_create_dot_file(bin, message);
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return;
            if (identity_tags_) identity_tags_->note_error(message);
            Error error = gst_helper::gst_error_to_anyhow(message);
            VUQ_ERROR(kLogTarget, "{}", error.full_text());
            store_first_error(*slot, std::move(error));
        });
        finish_identity_tags(end.sinks_stopped);
        give_back_freed_memory();
        failure = end_error(end);
        if (auto gone = missing_files(*created_locations_)) {
            if (failure) VUQ_ERROR(kLogTarget, "{}", failure->full_text());
            failure = std::move(gone);
        }
    }
    set_state(RoraravuState::Ready);
    quit_main_loop();
    if (failure) return vuq_base::fail(std::move(*failure));
    return {};
}

Result<void> Roraravu::exit() {
    VUQ_TRACE(kLogTarget, "exit state={}", state_name(state_));
    exit_requested_ = true;
    if (state_ != RoraravuState::Ready) return stop_recording();
    quit_main_loop();
    return {};
}

Result<void> Roraravu::cleanup() {
    set_state(RoraravuState::Ready);
    bus_watch_.reset();
    std::optional<Error> error;
    {
        std::lock_guard lock(bus_error_->mutex);
        error = std::exchange(bus_error_->error, std::nullopt);
    }
    auto pipeline = std::move(pipeline_);
    if (error) {
        if (!pipeline) return vuq_base::fail(std::move(*error));
        VUQ_WARN(kLogTarget, "Got a bus error, try to finish pipeline");
        auto end = gst_helper::end_pipeline(std::move(pipeline), true, end_bounds(true), [&](GstMessage* message) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                if (identity_tags_) identity_tags_->note_error(message);
                VUQ_TRACE(kLogTarget, "{}", gst_helper::gst_error_to_anyhow(message).full_text());
            }
        });
        finish_identity_tags(end.sinks_stopped);
        give_back_freed_memory();
        if (auto ended = end_error(end)) VUQ_ERROR(kLogTarget, "Cannot cleanup pipeline: {}", ended->full_text());
        return vuq_base::fail(std::move(*error));
    }
    if (!pipeline) return {};
    auto end = gst_helper::end_pipeline(std::move(pipeline), false, end_bounds(false), [](GstMessage*) {});
    finish_identity_tags(end.sinks_stopped);
    give_back_freed_memory();
    if (auto ended = end_error(end)) return vuq_base::fail(std::move(*ended));
    return {};
}

void Roraravu::finish_identity_tags(bool files_closed) {
    auto tags = std::exchange(identity_tags_, nullptr);
    if (!tags) return;
    // A file that may still be written to is left as it is.
    if (files_closed) {
        tags->finish();
    } else {
        VUQ_WARN(kLogTarget, "The last file is still open; its identity tags are not written");
    }
}

Result<bool> Roraravu::finish() {
    if (auto cleaned = cleanup(); !cleaned) {
        if (!serving_stdin_ || exit_requested_) return vuq_base::fail(std::move(cleaned.error()));
        // A failing device or a full disk ends the recording, not the service: the front end
        // learns of the error from its next Stop or Exit.
        VUQ_WARN(kLogTarget, "The recording ended with an error; it is kept for the next Stop or Exit");
        store_first_error(*bus_error_, std::move(cleaned.error()));
        return false;
    }
    return exit_requested_;
}

std::optional<Error> Roraravu::take_bus_error() {
    {
        std::lock_guard lock(bus_error_->mutex);
        if (bus_error_->error) return std::exchange(bus_error_->error, std::nullopt);
    }
    if (pipeline_) {
        auto bus = gst_helper::adopt(gst_element_get_bus(pipeline_.get()));
        if (bus) {
            if (auto error = gst_helper::bus_get_error(GST_BIN(pipeline_.get()), bus.get())) {
                quit_main_loop();
                return error;
            }
        }
    }
    return std::nullopt;
}

void Roraravu::finish_recording_for_lost_connection() {
    if (state_ == RoraravuState::Ready) return;
    VUQ_WARN(kLogTarget, "Finishing the running recording before exit");
    if (auto stopped = stop_recording(); !stopped) VUQ_ERROR(kLogTarget, "{}", stopped.error().full_text());
}

// --- configuration file ---------------------------------------------------------------------

Result<Roraravu::Document> Roraravu::load_default_configuration() {
    const auto path = configuration::cnf::Configuration::default_config_file();
    if (!configuration::cnf::path_exists(path)) return Document{};
    return Document::load(path);
}

Result<void> Roraravu::save_default_configuration(const Document& document) {
    return configuration::cnf::save_default(document);
}

Result<void> Roraravu::export_configuration(const std::filesystem::path& path) {
    auto document = load_default_configuration();
    if (!document) return vuq_base::fail(std::move(document.error()));
    return document->save(path);
}

Result<void> Roraravu::import_configuration(const std::filesystem::path& path) {
    if (!configuration::cnf::path_exists(path)) {
        return vuq_base::fail(fmt::format("Configuration file {} does not exist", quoted_path(path)));
    }
    auto document = Document::load(path);
    if (!document) return vuq_base::fail(std::move(document.error()));
    return save_default_configuration(*document);
}

// --- auto start ------------------------------------------------------------------------------

Result<bool> Roraravu::auto_start_is_enabled() const { return auto_start_entry_.is_enabled(); }

Result<void> Roraravu::set_auto_start(bool enabled) const {
    return enabled ? auto_start_entry_.enable() : auto_start_entry_.disable();
}

// --- queries ---------------------------------------------------------------------------------

Result<roraravu_common::protocol::reply::ElementSpecs> Roraravu::query_elements_by_names(
    const std::vector<std::string>& names) {
    return roraravu::query_elements_by_names(names);
}

Result<roraravu_common::protocol::reply::ElementSpecs> Roraravu::query_elements(
    roraravu_common::configuration::version4::element_spec::MediaType flags) {
    return roraravu::query_elements(flags);
}

Result<roraravu_common::protocol::reply::DeviceSpecs> Roraravu::query_devices(const std::optional<std::string>& classes,
                                                                             bool show_all) {
    return roraravu::query_devices(device_monitor_, classes, show_all);
}

// --- probes ----------------------------------------------------------------------------------

Result<void> Roraravu::probe_source(const roraravu_common::configuration::version4::source::Source& source) {
    return roraravu::probe_source(source);
}

Result<std::string> Roraravu::probe_source_pad(const roraravu_common::configuration::version4::source::Source& source,
                                               const roraravu_common::configuration::version4::source::Pad& pad) {
    return roraravu::probe_source_pad(source, pad);
}

Result<void> Roraravu::probe_source_full(const roraravu_common::configuration::version4::source::Source& source) {
    return roraravu::probe_source_full(source);
}

Result<roraravu_common::protocol::reply::Duration> Roraravu::probe_reencode(
    const std::string& input, const roraravu_common::configuration::version4::encoder::Encoder& encoder,
    const std::string& output) {
    return roraravu::probe_reencode(input, encoder, output);
}

} // namespace vuq_roraravu_service_lib::roraravu
