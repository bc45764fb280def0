#pragma once
// Shared set-up of the service library's GStreamer tests: one temporary folder per test process
// holding the registry cache, the run directory (graph dumps) and the log file; the program
// identity, the logger and the message catalogue; then the service's GStreamer start-up.

#include "gst_helper/init.hpp"
#include "localization/localization.hpp"

#include "vuq_base/json.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace service_test {

struct Folders {
    std::filesystem::path root;
    std::filesystem::path cache;
    std::filesystem::path run;
};

inline const Folders& folders() {
    // Never destroyed: the exit handler below still needs the path after static destructors ran.
    static const Folders& made = *new Folders([] {
        char pattern[] = "/tmp/vuq_service_test_XXXXXX";
        const char* root = mkdtemp(pattern);
        if (root == nullptr) std::abort();
        Folders f{root, std::filesystem::path(root) / "cache", std::filesystem::path(root) / "run"};
        std::filesystem::create_directories(f.cache);
        std::filesystem::create_directories(f.run);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folders().root, ignored);
        });
        return f;
    }());
    return made;
}

// Identity, logger (everything at trace into <run>/service_test.log), catalogue, environment and
// GStreamer: once per process, before any GStreamer thread exists.
inline void start_service_gstreamer() {
    static const bool started = [] {
        vuq_base::misc::init("com", "Vuq", "Vuq Service Test", "service_test", "0.0.0");
        vuq_base::logging::Builder builder;
        builder.no_console(true).no_log_folder(true);
        (void)builder.build(folders().run);
        vuq_roraravu_service_lib::localization::init();
        vuq_roraravu_service_lib::gst_helper::set_environment(folders().cache, folders().run);
        return vuq_roraravu_service_lib::gst_helper::init().has_value();
    }();
    ASSERT_TRUE(started) << "GStreamer initialisation failed";
}

// Everything logged so far.
inline std::string log_text() {
    std::ifstream in(vuq_base::logging::current_log_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A description as compact JSON, the form the front end receives.
template <class T>
std::string json(const T& value) {
    vuq_base::json::Writer writer(vuq_base::json::Writer::Layout::Compact);
    write(writer, value);
    return writer.take();
}

// Files of the run directory whose names end in `suffix`.
inline std::vector<std::string> run_files_ending_with(const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folders().run)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// The stream time that has reached the sink pads an element has now, each pad's from its first
// buffer to the end of its latest: a live recording runs until what its checks need has reached
// the sink, however slowly a loaded machine starts, captures and encodes it.
class ReceivedTime {
public:
    explicit ReceivedTime(GstElement* element) : state_(std::make_shared<State>()) {
        GST_OBJECT_LOCK(element);
        for (GList* item = element->sinkpads; item != nullptr; item = item->next) {
            std::lock_guard lock(state_->mutex);
            const std::size_t index = state_->pads.size();
            state_->pads.push_back(Pad{GST_OBJECT_NAME(item->data)});
            gst_pad_add_probe(GST_PAD(item->data), GST_PAD_PROBE_TYPE_BUFFER, on_buffer, new Probe{state_, index},
                              [](gpointer probe) { delete static_cast<Probe*>(probe); });
        }
        GST_OBJECT_UNLOCK(element);
    }

    // Waits until every pad has received `span` of stream time, at most `limit`.
    bool wait_for(GstClockTime span, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] {
            if (state_->pads.empty()) return false;
            for (const Pad& pad : state_->pads) {
                if (pad.first == GST_CLOCK_TIME_NONE || pad.end < pad.first + span) return false;
            }
            return true;
        });
    }

    // Each pad's name and received time, for a failure's message.
    std::string describe() const {
        std::lock_guard lock(state_->mutex);
        std::string text;
        for (const Pad& pad : state_->pads) {
            const GstClockTime received = pad.first == GST_CLOCK_TIME_NONE ? 0 : pad.end - pad.first;
            text += " " + pad.name + ": " + std::to_string(static_cast<double>(received) / GST_SECOND) + " s";
        }
        return text;
    }

private:
    struct Pad {
        std::string name;
        GstClockTime first = GST_CLOCK_TIME_NONE;
        GstClockTime end = 0;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Pad> pads;
    };
    // What a pad's probe holds: the state stays as long as the pad has the probe.
    struct Probe {
        std::shared_ptr<State> state;
        std::size_t index;
    };

    static GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
        const auto* probe = static_cast<const Probe*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
        const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0;
        {
            std::lock_guard lock(probe->state->mutex);
            Pad& pad = probe->state->pads[probe->index];
            if (pad.first == GST_CLOCK_TIME_NONE || pts < pad.first) pad.first = pts;
            pad.end = std::max(pad.end, pts + duration);
        }
        probe->state->changed.notify_all();
        return GST_PAD_PROBE_OK;
    }

    std::shared_ptr<State> state_;
};

} // namespace service_test
