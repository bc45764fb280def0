// Stream geometry: the monitor rectangles of the captured X screen relative to the source's crop
// box, from a private Xvfb (one 640 x 480 monitor).

#include "support.hpp"
#include "x_keepalive.hpp"
#include "xvfb.hpp"

#include "stream_geometry/stream_geometry.hpp"

namespace {

namespace v4 = roraravu_common::configuration::version4;
using namespace vuq_roraravu_service_lib;
using segmentation::geometry::Position;
using segmentation::geometry::Rect;
using segmentation::geometry::Regions;
using segmentation::geometry::Size;
using v4::property::Property;

// Builds a source with no pads, inserting the properties in the order given.
v4::source::Source source(std::string key, std::initializer_list<std::pair<const char*, Property>> properties) {
    v4::source::Source s{std::move(key), {}, {}};
    for (const auto& [name, value] : properties) s.properties.insert(name, value);
    return s;
}

// Every expected result carries the 640 x 480 size of the test Xvfb's single screen.
Regions screen(std::vector<Rect> rects) { return Regions{std::move(rects), Size{640, 480}}; }

// The sources here must give empty regions successfully even though DISPLAY names no server, so
// they return without any X request. An ximagesrc given xname or xid counts as a window capture,
// yet xname with no value still captures the screen (see CropBoxesOfScreenSources).
TEST(StreamGeometry, OtherSourcesAndWindowCapturesGetEmptyRegionsWithoutX) {
    ::setenv("DISPLAY", ":65000", 1);  // no such server: any X request would fail
    for (const auto& s : {source("v4l2src", {}), source("pipewiresrc", {}),
                          source("ximagesrc", {{"xname", Property::string("")}}),
                          source("ximagesrc", {{"xid", Property::u64(5)}})}) {
        auto regions = stream_geometry::source_regions(s);
        ASSERT_TRUE(regions) << s.key;
        EXPECT_EQ(*regions, Regions{}) << s.key;
    }
}

// The same error comes from a named display and from a source's display-name. A refused connection
// fails at once, so it is not a silent display.
TEST(StreamGeometry, UnreachableDisplayFailsWithCannotConnect) {
    auto regions = stream_geometry::screen_regions(std::string(":65000"));
    ASSERT_FALSE(regions);
    EXPECT_EQ(regions.error().message(), "Cannot connect XCB");
    auto from_source = stream_geometry::source_regions(source("ximagesrc", {{"display-name", Property::string(":65000")}}));
    ASSERT_FALSE(from_source);
    EXPECT_EQ(from_source.error().message(), "Cannot connect XCB");
    // Nothing there is no server that does not answer: a capture of it fails at once by itself.
    EXPECT_FALSE(stream_geometry::is_silent_display(from_source.error())) << from_source.error().full_text();
}

// Each test gets its own Xvfb, or is skipped. DISPLAY points at that server so calls with no
// display name reach it. The keep-alive connection keeps the server from resetting between the
// code's repeated connections, and it is closed in TearDown.
class StreamGeometryX : public ::testing::Test {
protected:
    void SetUp() override {
        service_test::start_service_gstreamer();
        server_.reset();
        if (auto started = service_test::Xvfb::start()) server_.emplace(std::move(*started));
        if (!server_) GTEST_SKIP() << "Xvfb cannot be started";
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        keep_.emplace(server_->display());
        ASSERT_TRUE(keep_->ok());
    }
    void TearDown() override { keep_.reset(); }
    std::optional<service_test::Xvfb> server_;
    std::optional<service_test::XKeepAlive> keep_;
};

TEST_F(StreamGeometryX, ScreenRegionsListTheMonitorsAndTheScreenSize) {
    // With no name, DISPLAY is used and must match the result for the same display given by name.
    // Screen 7 does not exist on a one-screen server, so that call fails.
    auto by_default = stream_geometry::screen_regions(std::nullopt);
    ASSERT_TRUE(by_default) << by_default.error().full_text();
    EXPECT_EQ(*by_default, screen({Rect{Position{0, 0}, Size{640, 480}}}));
    auto by_name = stream_geometry::screen_regions(server_->display());
    ASSERT_TRUE(by_name) << by_name.error().full_text();
    EXPECT_EQ(*by_name, *by_default);
    auto no_screen = stream_geometry::screen_regions(server_->display() + ".7");
    EXPECT_FALSE(no_screen);
}

// A server that has stopped answering (as one behind a dead network) gives an error naming its
// display within the bound, for a screen source too; once it answers again it is looked at again.
TEST_F(StreamGeometryX, ServerThatDoesNotAnswerGivesAnErrorWithinTheBound) {
    // The server resumes before anything is asserted, so a failing check cannot leave it paused
    // for the rest of the test. Both calls may each wait up to kAnswerBound, hence twice the bound
    // plus 5 s of slack. The error must be a silent display and quote the display's name. The call
    // made after resuming succeeds, so the earlier failure is not remembered.
    server_->pause();
    const auto asked = std::chrono::steady_clock::now();
    auto regions = stream_geometry::screen_regions(server_->display());
    auto from_source = stream_geometry::source_regions(source("ximagesrc", {}));
    const auto waited = std::chrono::steady_clock::now() - asked;
    server_->resume();
    for (const auto* result : {&regions, &from_source}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().message(), "Cannot connect XCB");
        EXPECT_TRUE(stream_geometry::is_silent_display(result->error())) << result->error().full_text();
        EXPECT_NE(result->error().full_text().find("\"" + server_->display() + "\""), std::string::npos)
            << result->error().full_text();
    }
    EXPECT_LT(waited, 2 * stream_geometry::kAnswerBound + std::chrono::seconds(5));
    auto again = stream_geometry::screen_regions(server_->display());
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(*again, screen({Rect{Position{0, 0}, Size{640, 480}}}));
}

TEST_F(StreamGeometryX, CropBoxesOfScreenSources) {
    struct Case {
        const char* what;
        v4::source::Source source;
        Regions expected;
    };
    // Rects are relative to the crop box. For startx 100 with an inclusive endx of 639, the
    // monitor is cut to x 100..639, which gives width 540 at origin 0,0. An end past the screen
    // falls back to the whole screen, and endx 99 before startx 100 keeps no rect. An i32 where
    // u32 is read is ignored. For vuqnvfbc, offsets 100,80 with size 540 x 100 end at 640 and 180,
    // so the box fits inside the screen.
    const Rect whole{Position{0, 0}, Size{640, 480}};
    const std::vector<Case> cases{
        {"ximagesrc uncropped", source("ximagesrc", {{"xname", Property::string(std::nullopt)}}), screen({whole})},
        {"ximagesrc inclusive end at the screen edge",
         source("ximagesrc", {{"startx", Property::u32(100)}, {"endx", Property::u32(639)}, {"endy", Property::u32(479)}}),
         screen({Rect{Position{0, 0}, Size{540, 480}}})},
        {"ximagesrc end beyond the screen: whole screen",
         source("ximagesrc", {{"startx", Property::u32(100)}, {"endx", Property::u32(640)}}), screen({whole})},
        {"ximagesrc empty box keeps no rect",
         source("ximagesrc", {{"startx", Property::u32(100)}, {"endx", Property::u32(99)}}), screen({})},
        {"ximagesrc display by name", source("ximagesrc", {{"display-name", Property::string(server_->display())}}),
         screen({whole})},
        {"ximagesrc value of another kind counts as absent", source("ximagesrc", {{"startx", Property::i32(100)}}),
         screen({whole})},
        {"vuqnvfbc zero width means the screen width", source("vuqnvfbc", {{"offset-x", Property::u32(100)}}),
         screen({whole})},
        {"vuqnvfbc box inside the screen",
         source("vuqnvfbc", {{"offset-x", Property::u32(100)}, {"width", Property::u32(540)},
                             {"offset-y", Property::u32(80)}, {"height", Property::u32(100)}}),
         screen({Rect{Position{0, 0}, Size{540, 100}}})},
    };
    for (const Case& c : cases) {
        auto regions = stream_geometry::source_regions(c.source);
        ASSERT_TRUE(regions) << c.what << ": " << regions.error().full_text();
        EXPECT_EQ(*regions, c.expected) << c.what << ": " << stream_geometry::regions_debug_text(*regions);
    }
    // At least one of the cases above must log "Incorrect crop values".
    EXPECT_NE(service_test::log_text().find("Incorrect crop values"), std::string::npos);
}

} // namespace
