// Frame sizes that an encoder of chroma-subsampled formats cannot take, recorded through the
// service binary with the configuration the repository ships (x264enc behind an I420 caps filter)
// from a private Xvfb: a screen or a window of odd width or height loses its last column or row
// and gives a playable file, saying so once in the log; a 1x1 screen, which nothing can be taken
// from, fails at Start with an error that names the size and format the encoder was given.

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "x_keepalive.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace v4 = roraravu_common::configuration::version4;
namespace cnf = roraravu_common::configuration::cnf;
using recording_test::adopt;
using recording_test::Ref;

const std::string kStartOk = R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})";
const std::string kStopOk = R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})";
const std::string kExitOk = R"({"Reply":{"Exit":{"Ok":null}}})";

// The shipped screen configuration, writing into `folder`, with `properties` added to its source.
std::string shipped_configuration(const std::filesystem::path& folder, const v4::property::Properties& properties) {
    std::ifstream in(std::string(VUQ_TEST_DATA_DIR) + "/../../data/screen-recording.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = cnf::parse_tagged(text.str());
    EXPECT_TRUE(parsed) << "the shipped configuration does not parse";
    if (!parsed) return {};
    v4::cnf::ConfigurationData data = cnf::upgrade(std::move(*parsed));
    if (data.sources.size() != 1) return {};
    for (const auto& [name, value] : properties) data.sources[0].properties.insert(name.as_str(), value);
    data.record_file_properties.insert("location", v4::property::Property::string((folder / "rec_{s}.mkv").native()));
    return R"({"Recording":{"Start":)" + shell_test::compact(cnf::Configuration(data).to_json()) + "}}";
}

// A mapped window of the given size at the top left of the server's first screen.
std::uint32_t open_window(xcb_connection_t* connection, std::uint16_t width, std::uint16_t height) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t window = xcb_generate_id(connection);
    const std::uint32_t background = screen->white_pixel;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(connection, window);
    // A round trip: the window exists and is mapped before the service looks at it.
    std::free(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return window;
}

struct Decoded {
    std::optional<std::string> error;  // none when the file played to its end
    int frames = 0;
    int width = 0;
    int height = 0;
};

// Plays the file through decodebin to its end: the decoded frames and their size.
Decoded decode(const std::filesystem::path& file) {
    Decoded out;
    GError* error = nullptr;
    Ref<GstElement> pipeline = adopt(gst_parse_launch(
        ("filesrc location=\"" + file.native() + "\" ! decodebin ! video/x-raw ! fakesink name=sink").c_str(), &error));
    if (error != nullptr) {
        out.error = error->message;
        g_error_free(error);
        return out;
    }
    struct Seen {
        std::mutex mutex;
        Decoded* out;
    } seen{{}, &out};
    Ref<GstElement> sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    Ref<GstPad> pad = adopt(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(
        pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* seen = static_cast<Seen*>(data);
            std::lock_guard lock(seen->mutex);
            if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
                ++seen->out->frames;
            } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) {
                GstCaps* caps = nullptr;
                gst_event_parse_caps(GST_PAD_PROBE_INFO_EVENT(info), &caps);
                const GstStructure* structure = gst_caps_get_structure(caps, 0);
                gst_structure_get_int(structure, "width", &seen->out->width);
                gst_structure_get_int(structure, "height", &seen->out->height);
            }
            return GST_PAD_PROBE_OK;
        },
        &seen, nullptr);
    out.error = recording_test::run(pipeline.get(), std::nullopt, std::chrono::seconds(60));
    std::lock_guard lock(seen.mutex);
    return out;
}

// How often `text` occurs in the service's log files.
int log_count(const shell_test::Sandbox& box, const std::string& text) {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root())) {
        if (entry.path().extension() != ".log") continue;
        const std::string log = shell_test::read_file(entry.path());
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    }
    return count;
}

class FrameSizes : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }
};

TEST_F(FrameSizes, OddScreensAndWindowsRecordWithoutTheirLastColumnOrRow) {
    struct Case {
        const char* what;
        const char* screen;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> window;  // captured by its xid
        int width;
        int height;
        const char* log;
    };
    const Case cases[] = {
        {"a 1366x767 screen", "1366x767x24", std::nullopt, 1366, 766,
         "1366x767 I420 frames have a size their subsampled chroma does not cover: the last row is dropped before "
         "x264enc, the video is 1366x766"},
        {"a 641x481 window", "800x600x24", std::pair<std::uint16_t, std::uint16_t>{641, 481}, 640, 480,
         "641x481 I420 frames have a size their subsampled chroma does not cover: the last column and row are "
         "dropped before x264enc, the video is 640x480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = service_test::Xvfb::start({c.screen});
        if (!server) GTEST_SKIP() << "Xvfb cannot be started";
        service_test::XKeepAlive keep(server->display());
        ASSERT_TRUE(keep.ok());
        v4::property::Properties properties;
        // The window lives as long as the connection that made it.
        std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> window_owner(nullptr, xcb_disconnect);
        if (c.window) {
            window_owner.reset(xcb_connect(server->display().c_str(), nullptr));
            ASSERT_EQ(xcb_connection_has_error(window_owner.get()), 0);
            const std::uint32_t window = open_window(window_owner.get(), c.window->first, c.window->second);
            properties.insert("xid", v4::property::Property::u64(window));
        }

        shell_test::Sandbox box;
        box.set_env("DISPLAY", server->display());
        const auto folder = shell_test::out_folder(box);
        auto child = box.start({"stdin", box.run_dir()});
        child.send(shipped_configuration(folder, properties));
        ASSERT_EQ(child.read_line(std::chrono::seconds(30)), kStartOk) << child.stderr_text();
        ASSERT_TRUE(recording_test::wait_until_written(
            folder, [](const recording_test::Written& written) { return written.fewest_packets() >= 10; }))
            << "the file did not reach 10 frames";
        child.send(R"({"Recording":"Stop"})");
        EXPECT_EQ(child.read_line(std::chrono::seconds(30)), kStopOk);
        child.send(R"("Exit")");
        EXPECT_EQ(child.read_line(), kExitOk);
        EXPECT_EQ(child.wait(), 0);

        const auto files = shell_test::files_in(folder);
        ASSERT_EQ(files.size(), 1u);
        const recording_test::Discovered discovered = recording_test::discover(files[0]);
        EXPECT_TRUE(discovered.ok);
        EXPECT_EQ(discovered.video, std::vector<std::string>{"video/x-h264"});
        const Decoded decoded = decode(files[0]);
        EXPECT_EQ(decoded.error, std::nullopt);
        EXPECT_GE(decoded.frames, 10);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(log_count(box, c.log), 1);
    }
}

// Nothing can be dropped from a 1x1 frame: the encoder's refusal names what it was given.
TEST_F(FrameSizes, AOneByOneScreenFailsAtStartNamingTheSizeAndFormat) {
    auto server = service_test::Xvfb::start({"1x1x24"});
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    service_test::XKeepAlive keep(server->display());
    ASSERT_TRUE(keep.ok());
    shell_test::Sandbox box;
    box.set_env("DISPLAY", server->display());
    const auto folder = shell_test::out_folder(box);
    auto child = box.start({"stdin", box.run_dir()});
    child.send(shipped_configuration(folder, {}));
    const auto reply = child.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << child.stderr_text();
    EXPECT_TRUE(reply->starts_with(R"({"Reply":{"Recording":{"Start":{"Error":")")) << *reply;
    EXPECT_NE(reply->find("Error form x264enc: Can not initialize x264 encoder. It was given 1x1 I420 frames."),
              std::string::npos)
        << *reply;
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), kExitOk);
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
