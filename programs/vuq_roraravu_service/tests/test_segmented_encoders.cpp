// The segmented NVENC encoders as the service offers them, through the service binary on the
// stand-in NVIDIA libraries: over GStreamer 1.22's own nvcodec they are left out with a warning
// (its encoders lack properties they need); over encoders with the newer property set (the
// stand-in of a newer nvcodec on GST_PLUGIN_PATH) both are offered as video encoders, and a frame
// wider than one encoder takes is recorded as one track per region: as a grid for a test picture,
// along the screens' CRTCs for a screen capture (on Xorg's dummy driver, as Xvfb has one CRTC).

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/protocol/reply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using shell_test::Sandbox;
namespace v4 = roraravu_common::configuration::version4;

namespace {

struct Offered {
    std::set<std::string> encoders;
    std::string log;
};

// The video encoders the service lists, and its log afterwards.
Offered query_video_encoders(Sandbox& box) {
    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Misc":{"QueryElements":"ENCODER | MEDIA_VIDEO"}})");
    const auto reply = child.read_reply(std::chrono::seconds(120));
    Offered offered;
    EXPECT_TRUE(reply);
    if (!reply) return offered;
    auto parsed = roraravu_common::protocol::response::Response::parse(*reply);
    EXPECT_TRUE(parsed);
    if (!parsed) return offered;
    const auto& core = std::get<roraravu_common::protocol::reply::Core>(parsed->value);
    const auto& misc = std::get<roraravu_common::protocol::reply::Misc>(core.value);
    const auto& result = std::get<roraravu_common::protocol::reply::Misc::QueryElements>(misc.value).result;
    EXPECT_TRUE(result);
    if (result) {
        for (const auto& spec : *result) offered.encoders.insert(spec.key.as_str());
    }
    child.send(R"("Exit")");
    EXPECT_EQ(child.wait(), 0);
    offered.log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    return offered;
}

void use_standins(Sandbox& box) {
    box.set_env("LD_LIBRARY_PATH", VUQ_NVIDIA_STANDINS_DIR);
    box.set_env("GST_REGISTRY", (box.root() / "registry.bin").native());
}

const std::string kStartOk = R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})";
const std::string kNotRecording = R"({"Reply":{"Recording":{"IsRecording":false}}})";

// A recording of `source` into vuqnvh264enc at a constant bit rate.
std::string segmented_recording(const std::filesystem::path& folder, const std::string& key,
                                v4::property::Properties properties, const std::string& caps) {
    using v4::property::Property;
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::source(
        key, std::move(properties),
        {recording_test::pad(
            "src",
            recording_test::encoder("vuqnvh264enc",
                                    recording_test::props({{"rc-mode", Property::enumeration(v4::enums::EnumValue(2))},
                                                           {"bitrate", Property::u32(2000)}})),
            v4::capability::Capability::string(caps))}));
    data.record_file_properties = recording_test::file_properties(folder);
    return R"({"Recording":{"Start":)" +
           shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}";
}

// A live 5760×1080 test picture, 10 frames a second.
std::string wide_recording(const std::filesystem::path& folder) {
    return segmented_recording(
        folder, "videotestsrc", recording_test::props({{"is-live", v4::property::Property::boolean(true)}}),
        "video/x-raw, width=(int)5760, height=(int)1080, framerate=(fraction)10/1");
}

// What a program prints on its standard output; nothing when it cannot run or fails.
std::optional<std::string> run_program(const std::vector<std::string>& args) {
    std::vector<const gchar*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                      &out, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr)) {
        g_free(out);
        return std::nullopt;
    }
    std::string text = out != nullptr ? out : "";
    g_free(out);
    return text;
}

// What a program prints on its standard output; empty when it cannot run or fails.
std::string output_of(const std::vector<std::string>& args) { return run_program(args).value_or(""); }

struct Track {
    std::string type;
    int width = 0, height = 0;
    long frames = -1;
};

// The streams of the file as ffprobe decodes them all, in order: "type width height frames" lines.
std::vector<Track> ffprobe_tracks(const std::filesystem::path& file) {
    const std::string text =
        output_of({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                   "stream=codec_type,width,height,nb_read_frames", "-of", "csv=p=0", file.native()});
    std::vector<Track> tracks;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        Track track;
        std::istringstream fields(line);
        std::string width, height, frames;
        std::getline(fields, track.type, ',');
        std::getline(fields, width, ',');
        std::getline(fields, height, ',');
        std::getline(fields, frames, ',');
        track.width = std::atoi(width.c_str());
        track.height = std::atoi(height.c_str());
        track.frames = std::atol(frames.c_str());
        tracks.push_back(track);
    }
    return tracks;
}

// The error lines of the log, but for those of GStreamer's plug-ins probing the machine when they
// load (no GPU to compile CUDA kernels for, no DRM device for OpenGL).
std::string recording_errors(const std::string& log) {
    std::string errors;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("ERROR ") || line.starts_with("ERROR [gst::error::cudanvrtc]") ||
            line.starts_with("ERROR [gst::error::gldisplay]")) {
            continue;
        }
        errors += line + "\n";
    }
    return errors;
}

// The length of the file in seconds, as ffprobe reads it; 0 when it cannot.
double ffprobe_duration(const std::filesystem::path& file) {
    const std::string text =
        output_of({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.native()});
    return std::atof(text.c_str());
}

// The system's plug-ins without videocrop, as a system without gst-plugins-good's cropper has
// them.
void hide_videocrop(Sandbox& box) {
    const auto plugins = box.root() / "system-plugins";
    std::filesystem::create_directories(plugins);
    const std::string found = output_of({"pkg-config", "--variable=pluginsdir", "gstreamer-1.0"});
    const std::filesystem::path system(found.substr(0, found.find_last_not_of('\n') + 1));
    for (const auto& entry : std::filesystem::directory_iterator(system)) {
        if (entry.path().filename() == "libgstvideocrop.so") continue;
        std::filesystem::create_symlink(entry.path(), plugins / entry.path().filename());
    }
    box.set_env("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.native());
}

// Xorg on the dummy video driver (its own configuration and log in `folder`, no input devices,
// never switching the console: it runs without a VT) with a 5760×1080 screen laid out as two
// monitors side by side, 3840 and 1920 wide, each on a CRTC of its own. The error says why there
// is none.
struct TwoCrtcScreen {
    std::optional<service_test::Xvfb> server;
    std::string error;
};

TwoCrtcScreen two_crtc_screen(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "xorg.conf.d");
    std::ofstream(folder / "xorg.conf.d" / "10-flags.conf") << R"(Section "ServerFlags"
    Option "DontVTSwitch" "true"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AutoAddGPU" "false"
EndSection
)";
    std::ofstream(folder / "xorg.conf") << R"(Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 5760 1080
    EndSubSection
EndSection
)";
    const auto log = folder / "Xorg.log";
    TwoCrtcScreen screen;
    screen.server = service_test::Xvfb::start_server(
        {"Xorg", "-config", (folder / "xorg.conf").native(), "-configdir", (folder / "xorg.conf.d").native(),
         "-logfile", log.native(), "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
        std::chrono::seconds(30));
    if (!screen.server) {
        std::string fatal;
        std::istringstream lines(shell_test::read_file(log.native()));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("] (EE)") != std::string::npos) fatal += line + "\n";
        }
        screen.error = "Xorg with the dummy driver cannot start: " + (fatal.empty() ? "it wrote no error (is it installed?)" : fatal);
        return screen;
    }
    const std::string display = screen.server->display();
    const std::vector<std::vector<std::string>> layout{
        {"--newmode", "3840x1080", "297", "3840", "4016", "4104", "4400", "1080", "1084", "1089", "1125"},
        {"--addmode", "DUMMY0", "3840x1080"},
        {"--addmode", "DUMMY1", "1920x1080"},
        {"--fb", "5760x1080", "--output", "DUMMY0", "--mode", "3840x1080", "--pos", "0x0", "--output", "DUMMY1",
         "--mode", "1920x1080", "--pos", "3840x0"}};
    for (const auto& step : layout) {
        std::vector<std::string> args{"xrandr", "-display", display};
        args.insert(args.end(), step.begin(), step.end());
        if (!run_program(args)) {
            screen.error = "xrandr cannot lay out two monitors on the dummy driver's screen:";
            for (const auto& arg : args) screen.error += " " + arg;
            screen.server.reset();
            return screen;
        }
    }
    return screen;
}

TEST(SegmentedEncoders, LeftOutOverGStreamer122EncodersWithAWarning) {
    Sandbox box;
    use_standins(box);
    const Offered offered = query_video_encoders(box);
    EXPECT_TRUE(offered.encoders.contains("nvh264enc"));
    EXPECT_TRUE(offered.encoders.contains("nvh265enc"));
    EXPECT_FALSE(offered.encoders.contains("vuqnvh264enc"));
    EXPECT_FALSE(offered.encoders.contains("vuqnvh265enc"));
    EXPECT_NE(offered.log.find("Cannot register vuqnvh264enc: Cannot find property 'tune'"), std::string::npos)
        << offered.log;
    EXPECT_NE(offered.log.find("Cannot register vuqnvh265enc: Cannot find property 'tune'"), std::string::npos);
}

TEST(SegmentedEncoders, OfferedAsVideoEncodersOverTheNewerEncoders) {
    Sandbox box;
    use_standins(box);
    box.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
    const Offered offered = query_video_encoders(box);
    EXPECT_TRUE(offered.encoders.contains("vuqnvh264enc"));
    EXPECT_TRUE(offered.encoders.contains("vuqnvh265enc"));
    EXPECT_EQ(offered.log.find("Cannot register vuqnv"), std::string::npos) << offered.log;
}

// Three seconds of a picture at 10 frames a second: a wide recording runs until a track of its
// file holds them. The live source waits for encoders that cannot keep up on a loaded machine (a
// second may bring a third of a second's frames), so the time the recording runs says nothing of
// how much of it there is.
constexpr long kRecordedFrames = 30;

// Waits until a track of the recording in `folder` holds kRecordedFrames frames; the time stamp of
// the last of them, in seconds.
std::optional<double> wait_for_recorded_frames(const std::filesystem::path& folder) {
    std::optional<double> last;
    const bool done = recording_test::wait_until_written(folder, [&](const recording_test::Written& written) {
        for (const auto& stream : written.streams) {
            if (stream.packets >= kRecordedFrames) last = stream.last;
        }
        return last.has_value();
    });
    return done ? last : std::nullopt;
}

// The recorded file holds two video tracks of height 1080 and these widths, both of at least
// kRecordedFrames frames and of the same length, each tagged with its region's geometry and the
// source's id, and the log names no error.
void expect_two_region_tracks(const std::filesystem::path& file, const std::string& log, int first_width,
                              int second_width, const std::string& first_geometry, const std::string& second_geometry) {
    const auto tracks = ffprobe_tracks(file);
    ASSERT_EQ(tracks.size(), 2u) << log;
    EXPECT_EQ(tracks[0].width, first_width);
    EXPECT_EQ(tracks[1].width, second_width);
    for (const Track& track : tracks) {
        EXPECT_EQ(track.type, "video");
        EXPECT_EQ(track.height, 1080);
        EXPECT_GE(track.frames, kRecordedFrames) << "a track lacks frames the file held before the stop";
    }
    EXPECT_EQ(tracks[0].frames, tracks[1].frames) << "both tracks last the whole recording";

    const auto tags = recording_test::matroska_track_tags(file);
    ASSERT_TRUE(tags.contains(1) && tags.contains(2)) << recording_test::mkvinfo(file);
    EXPECT_EQ(tags.at(1).at("GEOMETRY"), first_geometry);
    EXPECT_EQ(tags.at(2).at("GEOMETRY"), second_geometry);
    EXPECT_EQ(tags.at(1).at("SOURCE_ID"), "0");
    EXPECT_EQ(tags.at(2).at("SOURCE_ID"), "0");
    EXPECT_EQ(recording_errors(log), "") << log;
}

// A frame of three 1920-wide screens' width for encoders of at most 4096 pixels: two regions,
// each its own video track of the full length, both playable, each with its geometry and the
// source's id.
TEST(SegmentedEncoders, WideFrameIsRecordedAsOneTrackPerRegion) {
    Sandbox box;
    use_standins(box);
    box.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
    const auto folder = shell_test::out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(wide_recording(folder));
    ASSERT_EQ(child.read_line(std::chrono::seconds(120)), kStartOk) << child.stderr_text();
    const auto recorded = wait_for_recorded_frames(folder);
    ASSERT_TRUE(recorded) << "no track of the file reached " << kRecordedFrames << " frames";
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(std::chrono::seconds(60)), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.wait(), 0);
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");

    const auto files = shell_test::files_in(folder);
    ASSERT_EQ(files.size(), 1u) << log;
    expect_two_region_tracks(files[0], log, 2880, 2880, "2880x1080+0+0", "2880x1080+2880+0");
    EXPECT_GE(ffprobe_duration(files[0]), *recorded) << "the file lost what it held before the stop";
}

// A still screen wider than one encoder takes, captured by NvFBC into vuqnvh264enc at its default
// rate control (constant QP with frame compare): the frames NvFBC reports as not new are dropped
// after their region's copy was queued, which lets go of the captured frame the copy reads. Freed
// frames give their pages back at once here, so that a copy still queued then is refused by the
// CUDA stand-in every time. Four recordings in a row end without a crash, each file playable.
TEST(SegmentedEncoders, StillScreenFromNvfbcWithFrameCompareRecordsFourTimesInARow) {
    auto screen = service_test::Xvfb::start({"4608x256x24"});
    if (!screen) GTEST_SKIP() << "Xvfb cannot be started";
    Sandbox box;
    use_standins(box);
    box.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
    box.set_env("DISPLAY", screen->display());
    box.set_env("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536");
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const auto folder = box.root() / ("out" + std::to_string(run));
        std::filesystem::create_directories(folder);
        v4::cnf::ConfigurationData data;
        data.sources.push_back(recording_test::screen_at_25("vuqnvfbc", recording_test::encoder("vuqnvh264enc")));
        data.record_file_properties = recording_test::file_properties(folder);
        auto child = box.start({"stdin", box.run_dir()});
        child.send(R"({"Recording":{"Start":)" +
                   shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) + "}}");
        ASSERT_EQ(child.read_line(std::chrono::seconds(120)), kStartOk) << child.stderr_text();
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < by) {
            const auto written = shell_test::files_in(folder);
            std::error_code ec;
            if (!written.empty() && std::filesystem::file_size(written[0], ec) > 4096 && !ec) break;
            child.send(R"({"Recording":"IsRecording"})");
            if (child.read_line() == kNotRecording) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        child.send(R"({"Recording":"Stop"})");
        EXPECT_EQ(child.read_line(std::chrono::seconds(60)), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
        child.send(R"("Exit")");
        const int status = child.wait();
        const std::string err = child.stderr_text();
        ASSERT_EQ(status, 0) << err;
        EXPECT_EQ(err.find("libcuda stand-in"), std::string::npos) << err;
        const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
        EXPECT_EQ(recording_errors(log), "") << log;
        const auto files = shell_test::files_in(folder);
        ASSERT_EQ(files.size(), 1u) << log;
        const auto tracks = ffprobe_tracks(files[0]);
        ASSERT_EQ(tracks.size(), 2u) << log;
        for (const Track& track : tracks) EXPECT_GE(track.frames, 1) << "each track plays";
    }
}

// The region a GEOMETRY tag names ("WxH+X+Y").
struct Geometry {
    long width = 0, height = 0, x = 0, y = 0;
};

std::optional<Geometry> parse_geometry(const std::string& text) {
    Geometry g;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ldx%ld+%ld+%ld%c", &g.width, &g.height, &g.x, &g.y, &tail) != 4) {
        return std::nullopt;
    }
    return g;
}

// Frames one pixel and two pixels past the 4096 an encoder takes, across and down: each is cut
// into two regions of even sizes the 4:2:0 encoder takes, which together cover every column and
// row (the odd size's regions overlap by one); both tracks play, each tagged with where it lies.
TEST(SegmentedEncoders, FramesJustPastTheLimitAreCoveredByRegionsTheEncoderTakes) {
    struct Case {
        int width, height;
        Geometry first, second;
    };
    const Case cases[] = {
        {4097, 64, {2050, 64, 0, 0}, {2048, 64, 2049, 0}},
        {4098, 64, {2050, 64, 0, 0}, {2048, 64, 2050, 0}},
        {160, 4097, {160, 2050, 0, 0}, {160, 2048, 0, 2049}},
        {160, 4098, {160, 2050, 0, 0}, {160, 2048, 0, 2050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Sandbox box;
        use_standins(box);
        box.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
        const auto folder = shell_test::out_folder(box);
        auto child = box.start({"stdin", box.run_dir()});
        child.send(segmented_recording(
            folder, "videotestsrc", recording_test::props({{"is-live", v4::property::Property::boolean(true)}}),
            "video/x-raw, width=(int)" + std::to_string(c.width) + ", height=(int)" + std::to_string(c.height) +
                ", framerate=(fraction)10/1"));
        ASSERT_EQ(child.read_line(std::chrono::seconds(120)), kStartOk) << child.stderr_text();
        // Recording until the file has grown past its header (bounded), then a second more.
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < by) {
            const auto written = shell_test::files_in(folder);
            std::error_code ec;
            if (!written.empty() && std::filesystem::file_size(written[0], ec) > 4096 && !ec) break;
            child.send(R"({"Recording":"IsRecording"})");
            if (child.read_line() == kNotRecording) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        child.send(R"({"Recording":"Stop"})");
        EXPECT_EQ(child.read_line(std::chrono::seconds(60)), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
        child.send(R"("Exit")");
        EXPECT_EQ(child.wait(), 0);
        const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
        EXPECT_EQ(recording_errors(log), "") << log;

        const auto files = shell_test::files_in(folder);
        ASSERT_EQ(files.size(), 1u) << log;
        const auto tracks = ffprobe_tracks(files[0]);
        ASSERT_EQ(tracks.size(), 2u) << log;
        const auto tags = recording_test::matroska_track_tags(files[0]);
        ASSERT_TRUE(tags.contains(1) && tags.contains(2)) << recording_test::mkvinfo(files[0]);
        const Geometry expected[] = {c.first, c.second};
        std::vector<std::vector<bool>> covered(static_cast<std::size_t>(c.height),
                                               std::vector<bool>(static_cast<std::size_t>(c.width)));
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(tracks[i].width, expected[i].width) << i;
            EXPECT_EQ(tracks[i].height, expected[i].height) << i;
            EXPECT_EQ(tracks[i].width % 2, 0) << i;
            EXPECT_GE(tracks[i].frames, 1) << "track " << i << " plays";
            const auto geometry = parse_geometry(tags.at(i + 1).at("GEOMETRY"));
            ASSERT_TRUE(geometry) << tags.at(i + 1).at("GEOMETRY");
            EXPECT_EQ(geometry->width, tracks[i].width) << i;
            EXPECT_EQ(geometry->height, tracks[i].height) << i;
            ASSERT_LE(geometry->x + geometry->width, c.width) << i;
            ASSERT_LE(geometry->y + geometry->height, c.height) << i;
            for (long y = geometry->y; y < geometry->y + geometry->height; ++y) {
                for (long x = geometry->x; x < geometry->x + geometry->width; ++x) covered[y][x] = true;
            }
        }
        bool all = true;
        for (const auto& row : covered) all = all && std::all_of(row.begin(), row.end(), [](bool b) { return b; });
        EXPECT_TRUE(all) << "the tracks together cover the whole capture";
    }
}

// A screen of a 3840- and a 1920-wide monitor, captured whole by ximagesrc: cut along its CRTCs,
// not as a grid, into a track per monitor with the monitor's geometry.
TEST(SegmentedEncoders, ScreenOfTwoCrtcsIsRecordedAsOneTrackPerMonitor) {
    Sandbox box;
    const TwoCrtcScreen screen = two_crtc_screen(box.root() / "xorg");
    if (!screen.server) GTEST_SKIP() << screen.error;
    use_standins(box);
    box.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
    box.set_env("DISPLAY", screen.server->display());
    const auto folder = shell_test::out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(segmented_recording(folder, "ximagesrc",
                                   recording_test::props({{"use-damage", v4::property::Property::boolean(false)}}),
                                   "video/x-raw, framerate=(fraction)10/1"));
    ASSERT_EQ(child.read_line(std::chrono::seconds(120)), kStartOk) << child.stderr_text();
    ASSERT_TRUE(wait_for_recorded_frames(folder)) << "no track of the file reached " << kRecordedFrames << " frames";
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(std::chrono::seconds(60)), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"("Exit")");
    EXPECT_EQ(child.wait(), 0);
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");

    const auto files = shell_test::files_in(folder);
    ASSERT_EQ(files.size(), 1u) << log;
    expect_two_region_tracks(files[0], log, 3840, 1920, "3840x1080+0+0", "1920x1080+3840+0");
}

// Without a cropper the wide frame cannot be cut: the bin posts the error and the recording ends
// with it. The inside is built when the first frame arrives, which may be before the start is
// answered (then the start fails with the error) or after it (then the recording stops by itself
// and the next Stop reports the error); either way the client is told, and nothing keeps running.
TEST(SegmentedEncoders, AChildThatCannotBeCreatedEndsTheRecordingWithItsError) {
    Sandbox box;
    use_standins(box);
    box.set_env("GST_PLUGIN_PATH", VUQ_NEWER_NVCODEC_DIR);
    hide_videocrop(box);
    const auto folder = shell_test::out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(wide_recording(folder));
    const std::string cause = "Cannot create element of factory name 'videocrop'";
    std::string reply = child.read_line(std::chrono::seconds(120)).value_or("");
    if (reply == kStartOk) {
        std::string answer;
        const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answer != kNotRecording && std::chrono::steady_clock::now() < by) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            child.send(R"({"Recording":"IsRecording"})");
            answer = child.read_line().value_or("");
        }
        EXPECT_EQ(answer, kNotRecording) << "the recording did not end";
        child.send(R"({"Recording":"Stop"})");
        reply = child.read_line(std::chrono::seconds(60)).value_or("");
        EXPECT_TRUE(reply.starts_with(R"({"Reply":{"Recording":{"Stop":{"Error":")")) << reply;
    } else {
        EXPECT_TRUE(reply.starts_with(R"({"Reply":{"Recording":{"Start":{"Error":")")) << reply;
        child.send(R"({"Recording":"IsRecording"})");
        EXPECT_EQ(child.read_line(), kNotRecording);
    }
    EXPECT_NE(reply.find("Cannot create encoder"), std::string::npos) << reply;
    EXPECT_NE(reply.find(cause), std::string::npos) << reply;
    child.send(R"("Exit")");
    EXPECT_EQ(child.wait(), 0);
    const std::string log = shell_test::read_file(box.run_dir() + "/vuq_roraravu_service.log");
    EXPECT_NE(log.find(cause), std::string::npos) << log;
}

} // namespace
