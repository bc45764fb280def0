// The library's one-time initialisation and the progressive-caps check of an encoder element.

#include "segmentation/localization.hpp"
#include "segmentation/misc.hpp"
#include "test_encoders.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using segmentation::testing::register_encoder;
using segmentation::testing::register_sink_encoder;

// Four threads call init at once and a fifth call follows; every call succeeds. The loader keeps
// its address across calls, so only one exists, with the domain segmentation and English as its
// last language.
TEST(SegmentationInit, OnceFromAnyNumberOfThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { EXPECT_TRUE(segmentation::misc::init()); });
    for (auto& t : threads) t.join();
    const auto* loader = &segmentation::localization::language_loader();
    EXPECT_TRUE(segmentation::misc::init());
    EXPECT_EQ(&segmentation::localization::language_loader(), loader);
    EXPECT_EQ(loader->domain(), "segmentation");
    EXPECT_EQ(loader->current_languages().back(), "en");
}

// The built-in catalogue holds a single English file containing only a newline. The lookup also
// finds it under a backslash path, and a language not in the catalogue gives nullopt.
TEST(SegmentationCatalogue, HoldsOneEmptyEnglishFile) {
    using segmentation::localization::Localizations;
    EXPECT_EQ(Localizations.paths(), (std::vector<std::string_view>{"en/segmentation.ftl"}));
    EXPECT_EQ(Localizations.get("en\\segmentation.ftl"), std::optional<std::string_view>("\n"));
    EXPECT_EQ(Localizations.get("de/segmentation.ftl"), std::nullopt);
}

// Creating an element gives a floating reference. Sinking it leaves one plain reference, which the
// test's final unref releases.
GstElement* make(GstElementFactory* factory, const char* name) {
    GstElement* element = gst_element_factory_create(factory, name);
    EXPECT_NE(element, nullptr);
    return GST_ELEMENT(gst_object_ref_sink(element));
}

// A plain video/x-raw sink template yields progressive caps with the ANY feature. A template that
// already names an interlace mode, or one with no video, yields nothing. An element with no sink
// template is an error naming the element.
TEST(EncoderNeedInterlaceCaps, DependsOnTheSinkTemplate) {
    GstElement* video = make(register_sink_encoder("testencvideoany", "video/x-raw"), "v");
    auto caps = segmentation::misc::encoder_need_interlace_caps(video);
    ASSERT_TRUE(caps) << caps.error().full_text();
    ASSERT_TRUE(caps->has_value());
    gchar* text = gst_caps_to_string(caps->value().get());
    EXPECT_STREQ(text, "video/x-raw(ANY), interlace-mode=(string)progressive");
    g_free(text);

    GstElement* interlaced =
        make(register_sink_encoder("testencinterlaced", "video/x-raw, interlace-mode=(string)interleaved"), "i");
    auto none_for_interlaced = segmentation::misc::encoder_need_interlace_caps(interlaced);
    ASSERT_TRUE(none_for_interlaced);
    EXPECT_FALSE(none_for_interlaced->has_value());

    GstElement* audio = make(register_sink_encoder("testencaudioonly", "audio/x-raw"), "a");
    auto none = segmentation::misc::encoder_need_interlace_caps(audio);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    GstElement* source = make(register_encoder("testencnosink", {{"src", GST_PAD_SRC, "video/x-raw"}}),
                              "my_source");
    auto missing = segmentation::misc::encoder_need_interlace_caps(source);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(), "Cannot find element 'my_source' pad template sink");

    // Each element holds only the reference taken in make.
    for (GstElement* e : {video, interlaced, audio, source}) gst_object_unref(e);
}

} // namespace
