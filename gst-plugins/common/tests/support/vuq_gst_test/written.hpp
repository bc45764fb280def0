#pragma once
// Test support: what of a recording still being written has reached its file, as ffprobe reads
// it. A live source waits for an encoder that cannot keep up, so on a loaded machine a second of
// recording may hold a fraction of a second of stream: tests that need an amount of the recording
// wait for it in the file instead of for a time.

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// Each stream of the file (in the order of its tracks) with its packets and their time stamps.
struct Written {
    struct Stream {
        std::string type;  // "video", "audio", as ffprobe names it
        long packets = 0;
        double first = 0;  // the earliest packet's time stamp, in seconds
        double last = 0;   // the latest packet's
    };
    std::vector<Stream> streams;

    // The packets of the stream that has the fewest; 0 without streams.
    long fewest_packets() const {
        long fewest = streams.empty() ? 0 : streams.front().packets;
        for (const Stream& stream : streams) fewest = std::min(fewest, stream.packets);
        return fewest;
    }

    // The first video stream; none without one.
    const Stream* video() const {
        const auto found = std::find_if(streams.begin(), streams.end(), [](const Stream& s) { return s.type == "video"; });
        return found != streams.end() ? &*found : nullptr;
    }
};

inline Written written(const std::filesystem::path& file) {
    Written out;
    gchar* text = nullptr;
    const gchar* argv[] = {"ffprobe", "-v", "quiet", "-show_entries",
                           "packet=stream_index,pts_time:stream=index,codec_type", "-of", "csv", file.c_str(), nullptr};
    // The last cluster is unfinished while the muxer writes: ffprobe may then end with an error,
    // after what it could read.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                      &text, nullptr, nullptr, nullptr)) {
        return out;
    }
    std::istringstream lines(text != nullptr ? text : "");
    g_free(text);
    auto stream = [&out](const char* index) -> Written::Stream& {
        const auto at = static_cast<std::size_t>(std::max(0, std::atoi(index)));
        if (at >= out.streams.size()) out.streams.resize(at + 1);
        return out.streams[at];
    };
    // Lines are "stream,<index>,<type>" and "packet,<stream index>,<time>[,…]".
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',', 7);
        if (line.starts_with("stream,")) {
            // A stream without packets yet is there all the same.
            Written::Stream& found = stream(line.c_str() + 7);
            if (comma != std::string::npos) found.type = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
        } else if (line.starts_with("packet,") && comma != std::string::npos) {
            Written::Stream& found = stream(line.c_str() + 7);
            const double at = std::atof(line.c_str() + comma + 1);
            found.first = found.packets == 0 ? at : std::min(found.first, at);
            found.last = found.packets == 0 ? at : std::max(found.last, at);
            ++found.packets;
        }
    }
    return out;
}

}  // namespace test_support
