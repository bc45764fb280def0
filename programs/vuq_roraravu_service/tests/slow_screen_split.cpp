// A 130-second screen recording from ximagesrc on a private Xvfb through the service binary, split
// every minute: three files of their own (ximagesrc hands out its buffers again and again, so the
// file names must come from each frame's own capture time and never from an earlier file's),
// playable, holding the whole time together and chained by their identity tags. Labelled slow.

#include "recording_support.hpp"
#include "shell_support.hpp"
#include "x_keepalive.hpp"
#include "xvfb.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <thread>

namespace {

using namespace recording_test;

TEST(SlowScreenRecording, OneHundredThirtySecondsSplitEveryMinuteGiveThreeFilesThatHoldTheWholeTime) {
    service_test::start_service_gstreamer();
    auto server = service_test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb cannot be started";
    service_test::XKeepAlive keep(server->display());
    ASSERT_TRUE(keep.ok());

    shell_test::Sandbox box;
    box.set_env("DISPLAY", server->display());
    const auto folder = box.root() / "screen";
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source(
        "ximagesrc", props({{"use-damage", v4::property::Property::boolean(false)}}),
        {pad("src", fast_h264(),
             v4::capability::Capability::string("video/x-raw, framerate=(fraction)10/1"))}));
    // Named by the minute, as the default pattern names files.
    data.record_file_properties =
        props({{"location", v4::property::Property::string((folder / "screen_{Y}-{m}-{d}_{H}_{M}.mkv").native())},
               {"max-size-time", v4::property::Property::u64(1)}});
    const std::string configuration = roraravu_common::configuration::cnf::Configuration(data).to_json();

    auto child = box.start({"stdin", box.run_dir()});
    child.send(R"({"Recording":{"Start":)" + shell_test::compact(configuration) + "}}");
    ASSERT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})");
    std::this_thread::sleep_for(std::chrono::seconds(130));
    child.send(R"({"Recording":"Stop"})");
    EXPECT_EQ(child.read_line(std::chrono::seconds(90)), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
    child.send(R"({"Recording":"GetCreatedLocations"})");
    const auto listed = child.read_line();
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    ASSERT_EQ(files.size(), 3u);
    ASSERT_TRUE(listed);
    std::string expected = R"({"Reply":{"Recording":{"GetCreatedLocations":[)";
    for (std::size_t i = 0; i < files.size(); ++i) expected += (i > 0 ? ",\"" : "\"") + files[i].native() + "\"";
    EXPECT_EQ(*listed, expected + "]}}}");

    double total = 0;
    std::vector<std::map<std::string, std::string>> tags;
    for (const auto& path : files) {
        const Discovered file = discover(path);
        EXPECT_TRUE(file.ok) << path;
        EXPECT_EQ(file.video, std::vector<std::string>{"video/x-h264"}) << path;
        total += static_cast<double>(file.duration) / GST_SECOND;
        tags.push_back(matroska_tags(path));
    }
    EXPECT_NEAR(total, 130.0, 3.0);
    // Each file names the next one, and the next names it as its previous.
    for (std::size_t i = 0; i + 1 < tags.size(); ++i) {
        ASSERT_TRUE(tags[i].contains("NEXT_UUID")) << files[i];
        EXPECT_EQ(tags[i]["NEXT_UUID"], tags[i + 1]["CURRENT_UUID"]);
        EXPECT_EQ(tags[i + 1]["PREVIOUS_UUID"], tags[i]["CURRENT_UUID"]);
    }
    EXPECT_FALSE(tags[0].contains("PREVIOUS_UUID"));
}

} // namespace
