// The absolute timestamper on GstHarness: stamping, what passes unchanged, and registration.

#include "vuqabstimestamper/vuqabstimestamper.hpp"

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Initializes GStreamer and registers the plug-in once, before any test, since gst_harness_new
// finds the element by its factory name.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(vuqabstimestamper::plugin_register_static().has_value());
    }
};

// The variable exists only so that the registration runs during static initialization; gtest takes
// ownership of the Environment.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Collects every reference timestamp meta of the buffer in order. The pointers hold no reference
// and live only as long as the buffer does.
std::vector<GstReferenceTimestampMeta*> reference_metas(GstBuffer* buffer) {
    std::vector<GstReferenceTimestampMeta*> metas;
    gpointer state = nullptr;
    while (GstMeta* meta = gst_buffer_iterate_meta_filtered(buffer, &state,
                                                            GST_REFERENCE_TIMESTAMP_META_API_TYPE)) {
        metas.push_back(reinterpret_cast<GstReferenceTimestampMeta*>(meta));
    }
    return metas;
}

// Gives each timing field a distinct value, so that expect_same_timing can tell whether the
// element left the buffer's timing alone.
GstBuffer* stamped_input() {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
    GST_BUFFER_PTS(buffer) = 5 * GST_SECOND;
    GST_BUFFER_DTS(buffer) = 4 * GST_SECOND;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    GST_BUFFER_OFFSET(buffer) = 17;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    return buffer;
}

void expect_same_timing(GstBuffer* out) {
    EXPECT_EQ(GST_BUFFER_PTS(out), 5 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DTS(out), 4 * GST_SECOND);
    EXPECT_EQ(GST_BUFFER_DURATION(out), GST_SECOND / 30);
    EXPECT_EQ(GST_BUFFER_OFFSET(out), 17u);
    EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT));
}

// gst_caps_to_string returns a newly allocated string: it is copied, then freed.
std::string caps_text(GstCaps* caps) {
    gchar* text = gst_caps_to_string(caps);
    std::string s(text);
    g_free(text);
    return s;
}

} // namespace

TEST(AbsTimeStamper, StampsWallClockTime) {
    GstHarness* h = gst_harness_new("vuqabstimestamper");
    gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16,framerate=30/1");
    // Computed as the element computes it, microseconds times 1000, so the stamp must fall between
    // before and after.
    const guint64 before = static_cast<guint64>(g_get_real_time()) * 1000;
    GstBuffer* out = gst_harness_push_and_pull(h, stamped_input());
    const guint64 after = static_cast<guint64>(g_get_real_time()) * 1000;
    ASSERT_NE(out, nullptr);

    const auto metas = reference_metas(out);
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(caps_text(metas[0]->reference), "timestamp/x-unix");
    EXPECT_GE(metas[0]->timestamp, before);
    EXPECT_LE(metas[0]->timestamp, after);
    // The stamp comes from microseconds, so the last three digits in nanoseconds are always zero:
    // 12 µs gives 12000 ns.
    EXPECT_EQ(metas[0]->timestamp % 1000, 0u);
    EXPECT_EQ(metas[0]->duration, GST_CLOCK_TIME_NONE);
    expect_same_timing(out);

    gst_buffer_unref(out);
    gst_harness_teardown(h);
}

// transform_ip returns at once when the buffer already carries any reference timestamp meta, so
// the upstream meta stays exactly as it was, caps, time and duration.
TEST(AbsTimeStamper, KeepsAnExistingReferenceTimestamp) {
    GstHarness* h = gst_harness_new("vuqabstimestamper");
    gst_harness_set_src_caps_str(h, "application/x-rtp");
    GstBuffer* in = gst_buffer_new();
    GstCaps* ntp = gst_caps_new_empty_simple("timestamp/x-ntp");
    gst_buffer_add_reference_timestamp_meta(in, ntp, 1234, 5);
    // The meta took its own reference on the caps.
    gst_caps_unref(ntp);

    GstBuffer* out = gst_harness_push_and_pull(h, in);
    const auto metas = reference_metas(out);
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(caps_text(metas[0]->reference), "timestamp/x-ntp");
    EXPECT_EQ(metas[0]->timestamp, 1234u);
    EXPECT_EQ(metas[0]->duration, 5u);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
}

// The second element finds the first one's stamp and adds none, so a single meta reaches the sink.
TEST(AbsTimeStamper, TwoInSeriesStampOnce) {
    GstHarness* h = gst_harness_new_parse("vuqabstimestamper ! vuqabstimestamper");
    gst_harness_set_src_caps_str(h, "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved");
    GstBuffer* out = gst_harness_push_and_pull(h, gst_buffer_new_allocate(nullptr, 8, nullptr));
    EXPECT_EQ(reference_metas(out).size(), 1u);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
}

// Capture sources that keep their own buffer pool (ximagesrc) hand out the same buffer again with
// the metas of its last trip; its stamp then is a stale capture time and must be renewed.
TEST(AbsTimeStamper, ABufferThatComesBackGetsTheTimeOfItsNewPass) {
    GstHarness* h = gst_harness_new("vuqabstimestamper");
    gst_harness_set_src_caps_str(h, "video/x-raw,format=BGRx,width=16,height=16,framerate=30/1");
    GstBuffer* first = gst_harness_push_and_pull(h, gst_buffer_new_allocate(nullptr, 16, nullptr));
    ASSERT_EQ(reference_metas(first).size(), 1u);
    // After this pass the element's last_stamp equals first_time, so the stamp still on the buffer
    // counts as its own stale one.
    const guint64 first_time = reference_metas(first)[0]->timestamp;
    // The 2 ms wait guarantees that the renewed stamp is at least 2'000'000 ns later than the
    // first.
    g_usleep(2000);

    // The harness takes the pulled buffer back with its old meta, as a pool handing the same
    // buffer out again would.
    GstBuffer* again = gst_harness_push_and_pull(h, first);
    const auto metas = reference_metas(again);
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_GE(metas[0]->timestamp, first_time + 2'000'000);
    EXPECT_EQ(caps_text(metas[0]->reference), "timestamp/x-unix");

    // A "timestamp/x-unix" stamp that this element did not write is still the better capture time.
    GstBuffer* foreign = gst_buffer_new();
    // These caps are equal in content but are a different object from the element's shared caps.
    // The element compares the pointer, so this stamp is kept even though 1234 is below
    // last_stamp.
    GstCaps* unix_caps = gst_caps_new_empty_simple("timestamp/x-unix");
    gst_buffer_add_reference_timestamp_meta(foreign, unix_caps, 1234, GST_CLOCK_TIME_NONE);
    gst_caps_unref(unix_caps);
    GstBuffer* kept = gst_harness_push_and_pull(h, foreign);
    ASSERT_EQ(reference_metas(kept).size(), 1u);
    EXPECT_EQ(reference_metas(kept)[0]->timestamp, 1234u);

    gst_buffer_unref(again);
    gst_buffer_unref(kept);
    gst_harness_teardown(h);
}

// The second reference makes the buffer not writable, so the base class copies it before the
// in-place transform; the held buffer keeps no meta, and the copy keeps its timing.
TEST(AbsTimeStamper, SharedBufferOfUpstreamStaysUnchanged) {
    GstHarness* h = gst_harness_new("vuqabstimestamper");
    gst_harness_set_src_caps_str(h, "video/x-raw,format=I420,width=16,height=16,framerate=30/1");
    GstBuffer* in = stamped_input();
    GstBuffer* held = gst_buffer_ref(in);
    GstBuffer* out = gst_harness_push_and_pull(h, in);
    EXPECT_EQ(reference_metas(out).size(), 1u);
    EXPECT_TRUE(reference_metas(held).empty());
    expect_same_timing(out);
    gst_buffer_unref(held);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
}

// Both templates are ANY and the caps are not transformed, so any caps, memory features included,
// come out exactly as they went in.
TEST(AbsTimeStamper, AnyCapsPassUnchanged) {
    for (const char* caps : {"video/x-raw(memory:CUDAMemory),format=NV12,width=64,height=32",
                             "application/x-whatever,field=(int)3", "video/x-h264,stream-format=byte-stream"}) {
        GstHarness* h = gst_harness_new("vuqabstimestamper");
        gst_harness_set_src_caps_str(h, caps);
        // The empty buffer only makes the caps flow to the sink pad; the output is dropped.
        gst_buffer_unref(gst_harness_push_and_pull(h, gst_buffer_new()));
        GstCaps* out = gst_pad_get_current_caps(h->sinkpad);
        ASSERT_NE(out, nullptr);
        GstCaps* expected = gst_caps_from_string(caps);
        EXPECT_TRUE(gst_caps_is_equal(out, expected)) << caps_text(out);
        gst_caps_unref(expected);
        gst_caps_unref(out);
        gst_harness_teardown(h);
    }
}

// Rank 0 is GST_RANK_NONE. The metadata is the one set in class_init, and the plug-in fields come
// from the shared descriptor.
TEST(AbsTimeStamper, Registration) {
    GstElementFactory* factory = gst_element_factory_find("vuqabstimestamper");
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(factory)), 0u);
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                 "VUQ absolute timestamper");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS), "VUQ/Filter");
    EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION),
                 "Attach unix timestamp meta to any buffer");
    EXPECT_STREQ(g_type_name(gst_element_factory_get_element_type(factory)), "GstVuqAbsTimeStamper");
    gst_object_unref(factory);

    // gst_registry_find_plugin returns a reference, released below.
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "vuqabstimestamper");
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(gst_plugin_get_package(plugin), "gstvuqabstimestamper");
    EXPECT_STREQ(gst_plugin_get_version(plugin), "3.2.1-eac08c4");
    EXPECT_STREQ(gst_plugin_get_license(plugin), "Proprietary");
    EXPECT_STREQ(gst_plugin_get_source(plugin), "Unknown source module");
    EXPECT_STREQ(gst_plugin_get_description(plugin), "GStreamer plugin for the VUQ-Roraravu");
    gst_object_unref(plugin);

    // The C entry point hands out the same descriptor that plugin_register_static registered.
    const GstPluginDesc* desc = gst_plugin_vuqabstimestamper_get_desc();
    EXPECT_EQ(desc->major_version, GST_VERSION_MAJOR);
    EXPECT_EQ(desc->minor_version, GST_VERSION_MINOR);
    EXPECT_STREQ(desc->release_datetime, "2025-07-21");
}
