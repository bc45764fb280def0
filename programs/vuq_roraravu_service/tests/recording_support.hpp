#pragma once
// Shared pieces of the recording tests: configurations built in code, a pipeline run with an
// end-of-stream stop, what gst-discoverer sees in a written file, and what has reached a file
// still being written.

#include "support.hpp"

#include <vuq_gst_test/written.hpp>

#include "gst_helper/record_elements.hpp"
#include "gst_helper/ref.hpp"

#include "roraravu_common/configuration/version4/records.hpp"

#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace recording_test {

namespace v4 = roraravu_common::configuration::version4;
using vuq_roraravu_service_lib::gst_helper::adopt;
using vuq_roraravu_service_lib::gst_helper::Ref;

inline v4::encoder::Encoder encoder(std::string key, v4::property::Properties properties = {},
                                    v4::capability::Capability caps = {}) {
    return v4::encoder::Encoder{std::move(key), std::move(properties), std::move(caps)};
}

inline v4::source::Pad pad(std::string name, std::optional<v4::encoder::Encoder> enc,
                           v4::capability::Capability caps = {}) {
    return v4::source::Pad{std::move(name), std::move(caps), std::move(enc)};
}

inline v4::source::Source source(std::string key, v4::property::Properties properties,
                                 std::vector<v4::source::Pad> pads) {
    return v4::source::Source{std::move(key), std::move(properties), std::move(pads)};
}

inline v4::property::Properties props(std::initializer_list<std::pair<const char*, v4::property::Property>> list) {
    v4::property::Properties out;
    for (const auto& [name, value] : list) out.insert(name, value);
    return out;
}

// x264enc set up for speed, so the tests stay fast on two cores.
inline v4::encoder::Encoder fast_h264() {
    return encoder("x264enc",
                   props({{"speed-preset", v4::property::Property::enumeration(v4::enums::EnumValue(1))},
                          {"tune", v4::property::Property::flags(v4::flags::FlagsValue(4u))},
                          {"key-int-max", v4::property::Property::u32(30)}}),
                   v4::capability::Capability::string("video/x-raw, format=(string)I420"));
}

inline v4::source::Source live_video(int width = 320, int height = 240) {
    return source("videotestsrc", props({{"is-live", v4::property::Property::boolean(true)}}),
                  {pad("src", fast_h264(),
                       v4::capability::Capability::string(
                           "video/x-raw, width=(int)" + std::to_string(width) + ", height=(int)" +
                           std::to_string(height) + ", framerate=(fraction)30/1"))});
}

// A screen capture `key`, with its default properties, taken at 25 frames a second into `enc`.
inline v4::source::Source screen_at_25(std::string key, v4::encoder::Encoder enc) {
    return source(
        std::move(key), {},
        {pad("src", std::move(enc), v4::capability::Capability::string("video/x-raw, framerate=(fraction)25/1"))});
}

inline v4::source::Source live_audio() {
    return source("audiotestsrc", props({{"is-live", v4::property::Property::boolean(true)}}),
                  {pad("src", encoder("opusenc"))});
}

inline v4::property::Properties file_properties(const std::filesystem::path& folder, std::uint64_t minutes = 0) {
    return props({{"location", v4::property::Property::string((folder / "rec_{s}_{f}.mkv").string())},
                  {"max-size-time", v4::property::Property::u64(minutes)}});
}

// A fresh folder for one test's files, removed with the test process's folders.
inline std::filesystem::path output_folder(const std::string& name) {
    auto folder = service_test::folders().root / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs the pipeline: for `live_for` when given, then end-of-stream is sent; otherwise until the
// sources end by themselves. Returns the first error text, or nothing when EOS arrived.
inline std::optional<std::string> run(GstElement* pipeline, std::optional<std::chrono::milliseconds> live_for,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline));
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        return "cannot start";
    }
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    auto text_of = [](GstMessage* message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error != nullptr ? error->message : "error";
        if (error != nullptr) g_error_free(error);
        return text;
    };
    std::optional<std::string> result;
    if (live_for) {
        Ref<GstMessage> early = adopt(gst_bus_timed_pop_filtered(
            bus.get(), static_cast<GstClockTime>(live_for->count()) * GST_MSECOND, GST_MESSAGE_ERROR));
        if (early) result = text_of(early.get());
        if (!result) gst_element_send_event(pipeline, gst_event_new_eos());
    }
    if (!result) {
        Ref<GstMessage> end = adopt(
            gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(limit.count()) * GST_SECOND, types));
        if (!end) {
            result = "timeout";
        } else if (GST_MESSAGE_TYPE(end.get()) == GST_MESSAGE_ERROR) {
            result = text_of(end.get());
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return result;
}

// Runs the live pipeline until `span` of every stream has reached the sink pads of `sink` (at most
// `wait`; a loaded machine may take long to start, capture and encode it), then sends end-of-stream
// and runs it to its end. Returns the first error text, or what fell short, or nothing.
inline std::optional<std::string> run_until_received(GstElement* pipeline, GstElement* sink, GstClockTime span,
                                                     std::chrono::seconds wait = std::chrono::seconds(60)) {
    service_test::ReceivedTime received(sink);
    const bool reached = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE &&
                         received.wait_for(span, wait);
    if (auto failed = run(pipeline, std::chrono::milliseconds(0))) return failed;
    if (reached) return std::nullopt;
    std::ostringstream text;
    text << "not " << static_cast<double>(span) / GST_SECOND << " s of each stream at the sink:" << received.describe();
    return text.str();
}

// Decodes a file through a pipeline description whose last element is named "out", to its end (a
// killed recording's file has no end of its own: an error there ends the decoding as well), and
// hands every buffer that reaches "out" to `on_buffer` with the pad it reached.
inline void decode_each(const std::string& description, std::function<void(GstPad*, GstBuffer*)> on_buffer) {
    Ref<GstElement> pipeline = adopt(gst_parse_launch(description.c_str(), nullptr));
    if (!pipeline) return;
    Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
    Ref<GstPad> pad = adopt(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* probed, GstPadProbeInfo* info, gpointer data) {
            (*static_cast<std::function<void(GstPad*, GstBuffer*)>*>(data))(probed, GST_PAD_PROBE_INFO_BUFFER(info));
            return GST_PAD_PROBE_OK;
        },
        &on_buffer, nullptr);
    run(pipeline.get(), std::nullopt, std::chrono::seconds(60));
}

struct Discovered {
    bool ok = false;
    std::vector<std::string> video;  // caps names of the video streams
    std::vector<std::string> audio;
    GstClockTime duration = 0;
    int width = 0;
};

inline Discovered discover(const std::filesystem::path& file) {
    Discovered out;
    GError* error = nullptr;
    std::unique_ptr<GstDiscoverer, void (*)(gpointer)> discoverer(gst_discoverer_new(10 * GST_SECOND, &error),
                                                                  g_object_unref);
    if (error != nullptr || !discoverer) {
        g_error_free(error);
        return out;
    }
    gchar* uri = gst_filename_to_uri(file.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer.get(), uri, &error);
    g_free(uri);
    if (error != nullptr) g_error_free(error);
    if (info == nullptr) return out;
    out.ok = gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK;
    out.duration = gst_discoverer_info_get_duration(info);
    auto names = [](GList* streams, std::vector<std::string>& into, int* width) {
        for (GList* item = streams; item != nullptr; item = item->next) {
            auto* stream = GST_DISCOVERER_STREAM_INFO(item->data);
            GstCaps* caps = gst_discoverer_stream_info_get_caps(stream);
            into.push_back(caps != nullptr ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "");
            if (caps != nullptr) gst_caps_unref(caps);
            if (width != nullptr && GST_IS_DISCOVERER_VIDEO_INFO(stream)) {
                *width = static_cast<int>(gst_discoverer_video_info_get_width(GST_DISCOVERER_VIDEO_INFO(stream)));
            }
        }
        gst_discoverer_stream_info_list_free(streams);
    };
    names(gst_discoverer_info_get_video_streams(info), out.video, &out.width);
    names(gst_discoverer_info_get_audio_streams(info), out.audio, nullptr);
    gst_discoverer_info_unref(info);
    return out;
}

inline std::vector<std::string> paths_of(const vuq_roraravu_service_lib::gst_helper::CreatedLocations& created) {
    std::lock_guard lock(const_cast<std::mutex&>(created.mutex));
    return created.paths;
}

// What `mkvinfo --continue` (every element, not only those before the first cluster) prints
// about the file; empty when it cannot run.
inline std::string mkvinfo(const std::filesystem::path& file) {
    gchar* out = nullptr;
    gint status = -1;
    const gchar* argv[] = {"mkvinfo", "--continue", "--ui-language", "en_US", file.c_str(), nullptr};
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                      &out, nullptr, &status, nullptr)) {
        return "";
    }
    std::string text = out != nullptr ? out : "";
    g_free(out);
    return text;
}

// What has reached a file still being written (see vuq_gst_test/written.hpp).
using test_support::Written;
using test_support::written;

// Reads the file at `path`, or the last by name in the folder at `path` (names that start with
// the time order the files), every 100 ms until `enough` holds for what has reached it; false
// when it does not within `limit`, which only a fault reaches.
inline bool wait_until_written(const std::filesystem::path& path, const std::function<bool(const Written&)>& enough,
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::optional<std::filesystem::path> file;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
                if (!file || entry.path() > *file) file = entry.path();
            }
        } else if (std::filesystem::exists(path, ec)) {
            file = path;
        }
        if (file && enough(written(*file))) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Waits until every stream of the file (see wait_until_written) holds a frame.
inline bool wait_until_frames_written(const std::filesystem::path& path) {
    return wait_until_written(path, [](const Written& written) { return written.fewest_packets() > 0; });
}

// Waits until every stream of the file (see wait_until_written) holds frames past `seconds`.
inline bool wait_until_seconds_written(const std::filesystem::path& path, double seconds) {
    return wait_until_written(path, [seconds](const Written& written) {
        return written.fewest_packets() > 0 && std::all_of(written.streams.begin(), written.streams.end(),
                                                           [&](const auto& stream) { return stream.last > seconds; });
    });
}

// The duration the file's segment information states, in seconds (negative as written).
inline std::optional<double> matroska_duration(const std::filesystem::path& file) {
    const std::string text = mkvinfo(file);
    const std::string key = "+ Duration: ";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const std::string value = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    const bool negative = value.starts_with('-');
    double hours = 0, minutes = 0, seconds = 0;
    if (std::sscanf(value.c_str() + (negative ? 1 : 0), "%lf:%lf:%lf", &hours, &minutes, &seconds) != 3) {
        return std::nullopt;
    }
    const double total = hours * 3600 + minutes * 60 + seconds;
    return negative ? -total : total;
}

// The simple tags of the file as mkvinfo shows them, by name (the last value of a name wins).
inline std::map<std::string, std::string> matroska_tags(const std::filesystem::path& file) {
    std::map<std::string, std::string> tags;
    std::istringstream lines(mkvinfo(file));
    std::string line;
    std::string name;
    while (std::getline(lines, line)) {
        if (const auto at = line.find("+ Name: "); at != std::string::npos) {
            name = line.substr(at + 8);
        } else if (const auto value = line.find("+ String: "); value != std::string::npos && !name.empty()) {
            tags[name] = line.substr(value + 10);
            name.clear();
        }
    }
    return tags;
}

// The tags `mkvinfo` shows for each track, by track number.
inline std::map<std::uint64_t, std::map<std::string, std::string>> matroska_track_tags(
    const std::filesystem::path& file) {
    std::map<std::uint64_t, std::map<std::string, std::string>> tags;
    std::map<std::string, std::uint64_t> numbers;  // track UID → number
    enum class Section { Other, Tracks, Tags } section = Section::Other;
    std::istringstream lines(mkvinfo(file));
    std::string line;
    std::uint64_t number = 0;
    std::string target;  // the track UID of the tag being read
    std::string name;
    auto value_after = [&](const char* key) -> std::optional<std::string> {
        const auto at = line.find(key);
        if (at == std::string::npos) return std::nullopt;
        return line.substr(at + std::strlen(key));
    };
    while (std::getline(lines, line)) {
        if (line.starts_with("|+ ")) {
            section = line == "|+ Tracks" ? Section::Tracks : line == "|+ Tags" ? Section::Tags : Section::Other;
            continue;
        }
        if (section == Section::Tracks) {
            if (auto value = value_after("+ Track number: ")) number = std::stoull(*value);
            if (auto value = value_after("+ Track UID: ")) numbers[*value] = number;
        } else if (section == Section::Tags) {
            if (line.ends_with("+ Tag")) target.clear();
            if (auto value = value_after("+ Track UID: ")) target = *value;
            if (auto value = value_after("+ Name: ")) name = *value;
            if (auto value = value_after("+ String: "); value && numbers.contains(target)) {
                tags[numbers.at(target)][name] = *value;
            }
        }
    }
    return tags;
}

} // namespace recording_test
