// The segmented NVENC encoders as the service offers them, through the service binary on the
// stand-in NVIDIA libraries: over GStreamer 1.22's own nvcodec they are left out with a warning
// (its encoders lack properties they need); over encoders with the newer property set (the
// stand-in of a newer nvcodec on GST_PLUGIN_PATH) both are offered as video encoders.

#include "shell_support.hpp"

#include "roraravu_common/protocol/reply.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using shell_test::Sandbox;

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

} // namespace
