// The device-monitor tool: the X11 screen of a private Xvfb with its launch line, and the layout
// of a device block for caps, features, properties and the three launch-line forms.

#include "support.hpp"
#include "test_device.hpp"
#include "xvfb.hpp"
#include "run_support_fixtures.hpp"

#include "gst_tools/device_monitor/device_monitor.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <signal.h>

namespace {

namespace device_monitor = vuq_roraravu_service_lib::gst_tools::device_monitor;

// A device whose element is a videotestsrc with a pattern other than the default.
GstDevice* test_device(const char* device_class, const char* caps_text, GstStructure* properties) {
    return service_test::new_test_device(
        [](const gchar* name) {
            GstElement* element = gst_element_factory_make("videotestsrc", name);
            g_object_set(element, "pattern", 18, nullptr);
            return element;
        },
        device_class, caps_text, properties);
}

TEST(DeviceBlock, CapsPropertiesAndLaunchLineForms) {
    service_test::start_service_gstreamer();
    GstStructure* properties = gst_structure_new("properties", "device.index", G_TYPE_UINT, 7u, "api.name",
                                                 G_TYPE_STRING, nullptr, "object.path", G_TYPE_STRING, "/dev/x",
                                                 "gain", G_TYPE_DOUBLE, 0.5, nullptr);
    GstDevice* device = test_device("Video/Source",
                                    "video/x-raw, width=(int)640; video/x-raw(memory:GLMemory), format=(string)RGBA; "
                                    "image/jpeg",
                                    properties);
    EXPECT_EQ(device_monitor::device_block(device, false),
              "Device added:\n"
              "\tname  : Test camera\n"
              "\tclass : Video/Source\n"
              "\tcaps  : video/x-raw, width=640\n"
              "\t        video/x-raw(memory:GLMemory), format=RGBA\n"
              "\t        image/jpeg\n"
              "\tproperties:\n"
              "\t\tdevice.index: 7 (0x00000007)\n"
              "\t\tapi.name: NULL\n"
              "\t\tobject.path: /dev/x\n"
              "\t\tgain: 0.5\n"
              "\tvuq_roraravu_service launch videotestsrc pattern=ball ! ...\n"
              "\n");
    gst_object_unref(device);

    struct Case {
        const char* device_class;
        const char* launch;
    };
    const std::vector<Case> cases{
        {"Audio/Sink", "\tvuq_roraravu_service launch ... ! videotestsrc pattern=ball\n"},
        {"Video/CameraSource",
         "\tvuq_roraravu_service launch videotestsrc pattern=ball.vfsrc name=camerasrc ! ... camerasrc.vidsrc ! "
         "[video/x-h264] ...\n"},
        {"Video/Other", ""},
    };
    for (const Case& c : cases) {
        GstDevice* other = test_device(c.device_class, "video/x-raw", nullptr);
        EXPECT_EQ(device_monitor::device_block(other, true),
                  fmt::format("Device modified:\n\tname  : Test camera\n\tclass : {}\n\tcaps  : video/x-raw\n{}\n",
                              c.device_class, c.launch));
        gst_object_unref(other);
    }
}

// Where the child of the test process `pid` writes what the tool printed.
std::string output_path(pid_t pid) { return fmt::format("/tmp/vuq_device_monitor_test_{}.txt", pid); }

// In a child process: the tool's run with standard output going to a file, on a private X server.
[[noreturn]] void run_on_xvfb(vuq_roraravu_service_lib::gst_tools::device_monitor::CmdStruct args) {
    const std::string out = output_path(getppid());
    auto server = service_test::Xvfb::start();
    if (!server) {
        std::cerr << "Xvfb cannot be started\n";
        std::exit(2);
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    service_test::start_service_gstreamer();
    std::fflush(stdout);
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::exit(3);
    auto ran = device_monitor::run(args);
    std::fflush(stdout);
    std::ofstream(out + ".display") << server->display();
    if (!ran) std::ofstream(out + ".error") << ran.error().full_text();
    // Without the exit handlers: ximagesrc of this GStreamer never frees its display name, and
    // the leak check of a sanitizer build would turn that into a failed exit status.
    std::_Exit(ran ? 0 : 1);
}

using vuq_test::read_file;

TEST(DeviceMonitorTool, ListsTheX11ScreenWithItsLaunchLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string out = output_path(getpid());
    EXPECT_EXIT(run_on_xvfb({.filter = std::string("Video/Source"), .follow = false, .include_hidden = false}),
                ::testing::ExitedWithCode(0), "");
    const std::string printed = read_file(out);
    const std::string display = read_file(out + ".display");
    ASSERT_FALSE(display.empty());
    // The screen of DISPLAY: its element keeps the default display, so the launch line is the
    // bare factory name.
    const std::string block = "Device added:\n"
                              "\tname  : X11-Server use DISPLAY environment variable, current value \"" +
                              display +
                              "\"\n"
                              "\tclass : Source/Video\n"
                              "\tcaps  : video/x-raw, width=640, height=480, format=BGRx\n"
                              "\tproperties:\n"
                              "\t\tdisplay-name: NULL\n"
                              "\tvuq_roraravu_service launch ximagesrc ! ...\n"
                              "\n";
    EXPECT_NE(printed.find(block), std::string::npos) << printed;

    std::remove(out.c_str());
    std::remove((out + ".display").c_str());
}

TEST(DeviceMonitorTool, FilterCapsLeaveOutWhatTheScreenDoesNotOffer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string out = output_path(getpid());
    EXPECT_EXIT(run_on_xvfb({.filter = std::string("Video/Source:image/jpeg"), .follow = false, .include_hidden = false}),
                ::testing::ExitedWithCode(0), "");
    const std::string printed = read_file(out);
    EXPECT_EQ(printed.find("ximagesrc"), std::string::npos) << printed;
    std::remove(out.c_str());
    std::remove((out + ".display").c_str());
    std::remove(out.c_str());
    std::remove((out + ".display").c_str());
}

TEST(DeviceMonitorTool, FollowRunsUntilAnInterrupt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string out = output_path(getpid());
    auto child = [] {
        // Interrupts once the screen has been printed: only that ends a following monitor.
        std::thread([] {
            const std::string path = output_path(getppid());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (read_file(path).find("Device added:") == std::string::npos) {
                if (std::chrono::steady_clock::now() > deadline) {
                    std::cerr << "the screen was never printed\n";
                    std::_Exit(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(getpid(), SIGINT);
        }).detach();
        run_on_xvfb({.filter = std::nullopt, .follow = true, .include_hidden = false});
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(read_file(out).find("\tvuq_roraravu_service launch ximagesrc ! ...\n"), std::string::npos);
    std::remove(out.c_str());
    std::remove((out + ".display").c_str());
}

} // namespace
