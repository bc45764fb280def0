#pragma once
// The service core: owns the recording pipeline while a recording runs, watches its bus, knows
// the main loop of the current run-loop pass, keeps the first pipeline error until somebody
// reports it, and holds the auto-start entry, the device monitor and the created files.
//
//   auto roraravu = Roraravu::new_();                 // one per process
//   { std::lock_guard lock(roraravu->mutex()); roraravu->start_use_stdin(loop); }
//   g_main_loop_run(loop.get());
//   { std::lock_guard lock(roraravu->mutex()); auto exit = roraravu->finish(); }
//
// Every operation but the configuration ones runs on the main thread with the mutex held.
// Threads, idle sources and bus watches hold weak references only.

#include "gst_helper/pipeline_end.hpp"
#include "gst_helper/record_elements.hpp"
#include "gst_helper/ref.hpp"
#include "roraravu/auto_start.hpp"
#include "roraravu/queries.hpp"

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/configuration/version4/records.hpp"
#include "roraravu_common/protocol/reply.hpp"
#include "vuq_base/error.hpp"

#include <glib.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace vuq_roraravu_service_lib::roraravu {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::roraravu";

// How long Stop, Exit, the clean-up and a lost connection wait for end-of-stream before the
// pipeline is forced to the null state.
inline constexpr std::chrono::seconds kEosTimeout{60};
// The wait once the pipeline has reported an error: an error that stops the data flow keeps the
// end-of-stream from ever arriving, and the service must not go silent meanwhile.
inline constexpr std::chrono::seconds kEosTimeoutAfterError{5};
// A source that has not passed the end-of-stream on after this has stalled (its server does not
// answer): the recording is finished without it.
inline constexpr std::chrono::seconds kSourceAnswerTimeout{5};
// For the files to be closed, and again for the rest of the pipeline to stop; a pipeline still
// stopping then is left to a background thread.
inline constexpr std::chrono::seconds kStopTimeout{5};
// For a new recording to reach Playing (a capture source connecting to its server).
inline constexpr std::chrono::seconds kStartTimeout{30};
// For the main loop to take up a termination signal; past this the process ends without it.
inline constexpr std::chrono::seconds kSignalTakeUpTimeout{10};
// The longest a stop of a recording takes: a pending state change settling, the end-of-stream,
// the files and the rest of the pipeline stopping, and the identity tags (10 s).
inline constexpr std::chrono::seconds kLongestStop = std::chrono::seconds(5) + kEosTimeout + 2 * kStopTimeout +
                                                     std::chrono::seconds(10);

enum class RoraravuState { Ready, Recording, Paused };
std::string_view state_name(RoraravuState state);

// The main loop of one run-loop pass; the roraravu keeps only a weak reference to it.
using MainLoop = std::shared_ptr<GMainLoop>;
MainLoop new_main_loop();

// The first pipeline error not yet reported.
struct IdentityTags;

struct BusErrorSlot {
    std::mutex mutex;
    std::optional<vuq_base::Error> error;
};

// Removes the bus watch when released.
class BusWatch {
public:
    BusWatch() = default;
    explicit BusWatch(gst_helper::Ref<GstBus> bus) : bus_(std::move(bus)) {}
    BusWatch(BusWatch&&) = default;
    BusWatch& operator=(BusWatch&& other) noexcept {
        if (this != &other) {
            reset();
            bus_ = std::move(other.bus_);
        }
        return *this;
    }
    ~BusWatch() { reset(); }
    void reset() {
        if (bus_) gst_bus_remove_watch(bus_.get());
        bus_.reset();
    }
    explicit operator bool() const { return static_cast<bool>(bus_); }

private:
    gst_helper::Ref<GstBus> bus_;
};

class Roraravu {
public:
    using ConfigurationData = roraravu_common::configuration::version4::cnf::ConfigurationData;
    using Document = roraravu_common::configuration::cnf::Configuration;

    // Builds the auto-start entry (APPIMAGE or the running executable) and the shared roraravu.
    static vuq_base::Result<std::shared_ptr<Roraravu>> new_();

    Roraravu(const Roraravu&) = delete;
    Roraravu& operator=(const Roraravu&) = delete;
    // Stops the device monitor and cleans up what is left of a recording.
    ~Roraravu();

    std::mutex& mutex() { return mutex_; }
    std::weak_ptr<Roraravu> weak_self() const { return weak_self_; }

    // stdin mode, every run-loop pass: keeps the loop, clears the exit request and makes sure the
    // standard-input reader runs.
    vuq_base::Result<void> start_use_stdin(const MainLoop& main_loop);
    // Stand-alone recording: the Ctrl-C thread, then the configuration and the recording.
    vuq_base::Result<void> start_standalone(const MainLoop& main_loop,
                                            const std::optional<std::filesystem::path>& file);

    vuq_base::Result<void> start_recording(const ConfigurationData& configuration);
    vuq_base::Result<void> stop_recording();
    // Ends the run: the recording stops and the run loop ends. The device monitor keeps running:
    // its providers are stopped only once the Exit reply and the run's report are written (see
    // hand_over_device_monitor), since a sound server's provider has crashed in its teardown.
    vuq_base::Result<void> exit();
    // Moves the device monitor, with its started providers, into `slot`; the roraravu holds none
    // afterwards.
    void hand_over_device_monitor(DeviceMonitorSlot& slot) { device_monitor_.move_to(slot); }
    // Cleans up after a run-loop pass; the result is whether the run loop ends. In stdin mode a
    // recording that ended with an error does not end the service: the error stays pending for
    // the front end's next Stop or Exit.
    vuq_base::Result<bool> finish();
    std::optional<vuq_base::Error> take_bus_error();
    // The connection to the X display `display` broke (main loop): the recording fails with that
    // error, so that its capture stops using the broken display.
    void on_display_lost(const std::string& display);
    // SIGINT, SIGTERM or SIGHUP (main loop): stand-alone recording drains through end-of-stream;
    // in stdin mode the recording is finished (bounded) and the service ends.
    void on_termination_signal();

    RoraravuState state() const { return state_; }
    bool exit_requested() const { return exit_requested_; }
    const std::shared_ptr<gst_helper::CreatedLocations>& created_locations() const { return created_locations_; }
    GstElement* pipeline() const { return pipeline_.get(); }
    // Whether a recording is running, readable from any thread without the mutex.
    const std::shared_ptr<std::atomic<bool>>& recording_flag() const { return recording_flag_; }

    // Configuration file operations (no fields used).
    static vuq_base::Result<Document> load_default_configuration();
    static vuq_base::Result<void> save_default_configuration(const Document& document);
    static vuq_base::Result<void> export_configuration(const std::filesystem::path& path);
    static vuq_base::Result<void> import_configuration(const std::filesystem::path& path);

    // Auto start.
    const AutoStartEntry& auto_start_entry() const { return auto_start_entry_; }
    vuq_base::Result<bool> auto_start_is_enabled() const;
    vuq_base::Result<void> set_auto_start(bool enabled) const;

    // Element and device queries.
    vuq_base::Result<roraravu_common::protocol::reply::ElementSpecs> query_elements_by_names(
        const std::vector<std::string>& names);
    vuq_base::Result<roraravu_common::protocol::reply::ElementSpecs> query_elements(
        roraravu_common::configuration::version4::element_spec::MediaType flags);
    vuq_base::Result<roraravu_common::protocol::reply::DeviceSpecs> query_devices(
        const std::optional<std::string>& classes, bool show_all);

    // Source probes.
    vuq_base::Result<void> probe_source(const roraravu_common::configuration::version4::source::Source& source);
    vuq_base::Result<std::string> probe_source_pad(
        const roraravu_common::configuration::version4::source::Source& source,
        const roraravu_common::configuration::version4::source::Pad& pad);
    vuq_base::Result<void> probe_source_full(const roraravu_common::configuration::version4::source::Source& source);
    vuq_base::Result<roraravu_common::protocol::reply::Duration> probe_reencode(
        const std::string& input, const roraravu_common::configuration::version4::encoder::Encoder& encoder,
        const std::string& output);

    // Standard input ended while a recording runs: finish it (bounded) so the files are whole.
    void finish_recording_for_lost_connection();

private:
    explicit Roraravu(AutoStartEntry entry);

    void quit_main_loop();
    void set_state(RoraravuState state);
    vuq_base::Result<void> cleanup();
    void stop_device_monitor();
    // Once the recording pipeline is down: its files get their identity tags, unless the last one
    // may still be open.
    void finish_identity_tags(bool files_closed);

    std::mutex mutex_;
    AutoStartEntry auto_start_entry_;
    std::weak_ptr<Roraravu> weak_self_;
    std::weak_ptr<GMainLoop> main_loop_;
    std::shared_ptr<BusErrorSlot> bus_error_ = std::make_shared<BusErrorSlot>();
    std::shared_ptr<gst_helper::CreatedLocations> created_locations_ =
        std::make_shared<gst_helper::CreatedLocations>();
    gst_helper::Ref<GstElement> pipeline_;
    std::shared_ptr<IdentityTags> identity_tags_;
    BusWatch bus_watch_;
    DeviceMonitorSlot device_monitor_;
    bool exit_requested_ = true;
    RoraravuState state_ = RoraravuState::Ready;
    std::shared_ptr<std::atomic<bool>> recording_flag_ = std::make_shared<std::atomic<bool>>(false);
    bool reader_started_ = false;
    bool serving_stdin_ = false;
    bool signal_handler_installed_ = false;
};

// From now on a lost X connection ends the recording with an error instead of the process.
void watch_x_connections(std::weak_ptr<Roraravu> roraravu);

// Bus watch handler of the recording pipeline (main-loop thread).
gboolean on_bus_message(GstBus* bus, GstMessage* message, gpointer data);

} // namespace vuq_roraravu_service_lib::roraravu
