// The compare result as the compare synchroniser reads it from a buffer.

#include <vuqcomparesync/compare_meta.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace {

using gstvuqcomparesync::compare_meta::META_NAME;
using gstvuqcomparesync::compare_meta::same_frame;

// Checks how same_frame reads the compare result from a buffer's custom meta. It gives no result
// when the meta name was never registered or the buffer carries no meta. It gives the boolean when
// a "same-frame" boolean field is set, and no result for that name with another type or for
// another field name. The fixture initialises GStreamer and gives each test a fresh empty buffer.
// The unregistered case only runs if nothing in the process has registered the name yet, so it is
// skipped otherwise.
class CompareMeta : public ::testing::Test {
protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        buffer_ = gst_buffer_new();
    }
    void TearDown() override { gst_buffer_unref(buffer_); }

    GstBuffer* buffer_ = nullptr;
};

// Declared first: within this binary nothing has registered the meta before it runs.
TEST_F(CompareMeta, ANameNeverRegisteredGivesNoResult) {
    if (gst_meta_get_info(META_NAME) != nullptr) {
        GTEST_SKIP() << "registered by an earlier test of this process";
    }
    EXPECT_EQ(same_frame(buffer_), std::nullopt);
    EXPECT_EQ(gst_meta_get_info(META_NAME), nullptr) << "reading must not register it";
}

TEST_F(CompareMeta, ResultFromTheSameFrameField) {
    gstvuqcomparesync::compare_meta::register_meta();
    EXPECT_EQ(same_frame(buffer_), std::nullopt) << "no meta on the buffer";

    struct Case {
        const char* field;
        GType type;
        gboolean value;
        std::optional<bool> expected;
    };
    // Only a boolean under exactly "same-frame" counts: the int 1 under that name and a TRUE
    // boolean under "other" both read as no result.
    const Case cases[] = {
        {"same-frame", G_TYPE_BOOLEAN, TRUE, true},
        {"same-frame", G_TYPE_BOOLEAN, FALSE, false},
        {"same-frame", G_TYPE_INT, 1, std::nullopt},
        {"other", G_TYPE_BOOLEAN, TRUE, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case gets its own buffer so that one case's field cannot show up in the next case's
        // read.
        GstBuffer* buffer = gst_buffer_new();
        GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, META_NAME);
        ASSERT_NE(meta, nullptr);
        gst_structure_set(gst_custom_meta_get_structure(meta), c.field, c.type, c.value,
                          nullptr);
        EXPECT_EQ(same_frame(buffer), c.expected) << c.field;
        gst_buffer_unref(buffer);
    }
}

TEST_F(CompareMeta, WriterAndReaderAgree) {
    gstvuqcomparesync::compare_meta::add_to_buffer(buffer_, true);
    EXPECT_EQ(same_frame(buffer_), true);
    // add_to_buffer alone is enough for the reader to find the meta, and register_meta called
    // afterwards returns the same info that lookup by name gives.
    EXPECT_EQ(gstvuqcomparesync::compare_meta::register_meta(), gst_meta_get_info(META_NAME));
}

} // namespace
