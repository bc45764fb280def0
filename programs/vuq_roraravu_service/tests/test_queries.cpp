// The element queries of the service: by name and by media-type flags.

#include "support.hpp"

#include "roraravu/queries.hpp"

#include <algorithm>

namespace {

using namespace vuq_roraravu_service_lib::roraravu;
using MediaType = v4::element_spec::MediaType;

// Collects each spec's key in the order the query returned them, so tests can check both order and
// presence by name.
std::vector<std::string> keys(const std::vector<v4::element_spec::Spec>& specs) {
    std::vector<std::string> out;
    for (const auto& spec : specs) out.push_back(spec.key.as_str());
    return out;
}

// Gives -1 for an absent key, which sorts before every present index, so order checks are paired
// with a check that the element was found.
std::ptrdiff_t index_of(const std::vector<std::string>& list, const std::string& key) {
    auto found = std::find(list.begin(), list.end(), key);
    return found == list.end() ? -1 : found - list.begin();
}

// Reads the registry rank of a factory; called only with keys a query has returned, and drops the
// reference the lookup took.
guint rank_of(const std::string& key) {
    GstElementFactory* factory = gst_element_factory_find(key.c_str());
    guint rank = gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory));
    gst_object_unref(factory);
    return rank;
}

// Each test first starts the service's GStreamer setup, which the queries rely on.
class Queries : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }
};

TEST_F(Queries, ElementsByNamesSkipUnknownNamesAndKeepTheOrder) {
    // The unknown name is dropped, the duplicate "queue" is kept, and the result follows the input
    // order.
    auto found = query_elements_by_names({"nosuchelement", "queue", "videotestsrc", "queue"});
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_EQ(keys(*found), (std::vector<std::string>{"queue", "videotestsrc", "queue"}));

    auto none = query_elements_by_names({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Unlike an unknown name, a known element with no compatible pad fails the whole query instead
    // of being skipped.
    auto failed = query_elements_by_names({"queue", "bin"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "No compatible pad supported");
}

TEST_F(Queries, VideoEncodersReachTheMuxerDirectlyOrThroughAParser) {
    // The flags combine a kind (ENCODER) with a medium (MEDIA_VIDEO); each is needed for a
    // non-empty result.
    auto found = query_elements(MediaType::ENCODER | MediaType::MEDIA_VIDEO);
    ASSERT_TRUE(found) << found.error().full_text();
    const auto names = keys(*found);
    EXPECT_GE(index_of(names, "x264enc"), 0);
    // Produces byte-stream H.264 only, which h264parse turns into what the muxer takes.
    EXPECT_GE(index_of(names, "openh264enc"), 0);
    EXPECT_GE(index_of(names, "vp8enc"), 0);
    // PNG images: a parser whose output the muxer takes once let it through, but none parses PNG.
    EXPECT_EQ(index_of(names, "pngenc"), -1);
    EXPECT_EQ(index_of(names, "videotestsrc"), -1);
    EXPECT_EQ(index_of(names, "opusenc"), -1);
    for (const auto& spec : *found) EXPECT_TRUE(spec.media_type.contains(MediaType::ENCODER)) << spec.key.as_str();
    // Neighbours must not rise in rank, so results come highest rank first; elements of equal rank
    // may appear in any order.
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_GE(rank_of(names[i - 1]), rank_of(names[i])) << names[i - 1] << " before " << names[i];
    }
    // The query must also leave a trace log entry with this heading.
    EXPECT_NE(service_test::log_text().find("TRACE [vuq_roraravu_service_lib::roraravu] \n"
                                            "Determine muxer compatible encoders\n"),
              std::string::npos);
}

TEST_F(Queries, FlagSetsWithoutAKindOrAMediumGiveNothing) {
    // A kind alone, a medium alone, or no flags at all: each gives a successful but empty result.
    for (MediaType flags : {MediaType::SOURCE, MediaType::ENCODER, MediaType::MEDIA_VIDEO, MediaType::empty()}) {
        auto found = query_elements(flags);
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty()) << flags.bits();
    }
}

// With every flag, encoders precede sources, video precedes audio within each kind, and the split
// sink comes last.
TEST_F(Queries, AllFlagsGiveEncodersThenSourcesThenTheSplitSink) {
    auto found = query_elements(MediaType::all());
    ASSERT_TRUE(found) << found.error().full_text();
    const auto names = keys(*found);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "vuqsplitsink");
    const auto video_encoder = index_of(names, "x264enc");
    const auto audio_encoder = index_of(names, "opusenc");
    const auto video_source = index_of(names, "videotestsrc");
    const auto audio_source = index_of(names, "audiotestsrc");
    EXPECT_GE(video_encoder, 0);
    EXPECT_LT(video_encoder, audio_encoder);
    EXPECT_LT(audio_encoder, video_source);
    EXPECT_LT(video_source, audio_source);
    EXPECT_LT(audio_source, static_cast<std::ptrdiff_t>(names.size()) - 1);
}

} // namespace
