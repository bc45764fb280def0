// The inside of the bins, built when the input type is known, over upstream encoders registered in
// this process (test factories that take system memory): the building blocks, the chains of inputs
// that need no cropping, a second report of the type, and a building that fails.

#include "bins_fixture.hpp"

#include <gstvuqnvcodec/segmentation_bin.hpp>

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace gstvuqnvcodec::common;
using segmentation::geometry::Rect;
using segmentation::geometry::Size;

class SegmentationBin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_bins::register_all(); }
};

TEST(RegionBlocks, TagsCropsCapsAndShares) {
    gst_init(nullptr, nullptr);
    const Rect right{{1920, 0}, {1920, 1080}};
    EXPECT_EQ(region_tags(right, 7), "GEOMETRY=1920x1080+1920+0,SOURCE_ID=(string)7");
    EXPECT_EQ(region_tags(right, std::nullopt), "GEOMETRY=1920x1080+1920+0");

    struct CropRow {
        Rect region;
        CropEdges edges;
    };
    for (const CropRow& row : {CropRow{{{0, 0}, {1920, 1080}}, {0, 0, 1920, 0}},
                               CropRow{right, {1920, 0, 0, 0}},
                               CropRow{{{100, 200}, {640, 480}}, {100, 200, 3100, 400}}}) {
        EXPECT_EQ(region_crop(row.region, Size{3840, 1080}), row.edges) << row.region.pos.x;
    }

    GstCaps* caps = input_caps(Size{3840, 1080});
    gchar* text = gst_caps_to_string(caps);
    EXPECT_STREQ(text, "video/x-raw(ANY), width=(int)3840, height=(int)1080");
    g_free(text);
    gst_caps_unref(caps);

    const std::vector<Rect> two{{{0, 0}, {1920, 1080}}, {{1920, 0}, {1280, 1080}}};
    const std::vector<double> shares = region_shares(two);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_DOUBLE_EQ(shares[0], 0.6);
    EXPECT_DOUBLE_EQ(shares[1], 0.4);

    struct SizeRow {
        const char* caps;
        Size size;
    };
    for (const SizeRow& row : {SizeRow{"video/x-raw, width=(int)2560, height=(int)1440", {2560, 1440}},
                               SizeRow{"video/x-raw, width=(int)2560", {0, 0}},
                               SizeRow{"video/x-raw, format=(string)NV12", {0, 0}}, SizeRow{"EMPTY", {0, 0}}}) {
        GstCaps* parsed = gst_caps_from_string(row.caps);
        EXPECT_EQ(caps_size(parsed), row.size) << row.caps;
        gst_caps_unref(parsed);
    }
}

TEST(RegionBlocks, FailuresNameTheElements) {
    gst_init(nullptr, nullptr);
    // Two elements in different bins cannot be linked.
    GstElement* left = gst_bin_new("left");
    GstElement* right = gst_bin_new("right");
    GstElement* queue = gst_element_factory_make("queue", "queue0");
    GstElement* taginject = gst_element_factory_make("taginject", "taginject0");
    gst_bin_add(GST_BIN(left), queue);
    gst_bin_add(GST_BIN(right), taginject);
    auto linked = link_pair(queue, taginject);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().chain(), (std::vector<std::string>{"Cannot link elements 'queue0', 'taginject0'",
                                                                "Failed to link elements 'queue0' and 'taginject0'"}));
    // A child of another bin cannot be added.
    auto added = add_to_bin(GST_BIN(left), taginject);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().chain(),
              (std::vector<std::string>{"Cannot add element 'taginject0' to 'left'", "Failed to add element"}));
    const std::array<GstElement*, 2> both{queue, taginject};
    auto all = add_all_to_bin(GST_BIN(right), both);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().chain(), (std::vector<std::string>{"Cannot add elements 'queue0', 'taginject0' to 'right'",
                                                             "Failed to add elements"}));
    auto made = make_element("nosuchfactory");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "Cannot create element of factory name 'nosuchfactory'");
    gst_object_unref(left);
    gst_object_unref(right);
}

// A force-key-unit request that reaches the probed pad from downstream also leaves the target
// pad upstream; any other upstream event does not. The queue passes every upstream event on, so
// upstream of it a request arrives twice and anything else once.
TEST(RegionBlocks, ForceKeyUnitRequestsAreForwardedPastTheEncoder) {
    gst_init(nullptr, nullptr);
    GstHarness* h = gst_harness_new("queue");
    gst_harness_set_src_caps_str(h, "video/x-raw");
    GstPad* src = gst_element_get_static_pad(h->element, "src");
    GstPad* sink = gst_element_get_static_pad(h->element, "sink");
    add_force_key_unit_forwarding(src, sink);
    struct Row {
        const char* what;
        GstEvent* event;
        guint arrivals;
    };
    GstStructure* other = gst_structure_new_empty("other-request");
    for (const Row& row : {Row{"force-key-unit", gst_video_event_new_upstream_force_key_unit(GST_SECOND, TRUE, 1), 2},
                           Row{"custom", gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, other), 1},
                           Row{"reconfigure", gst_event_new_reconfigure(), 1}}) {
        SCOPED_TRACE(row.what);
        const guint before = gst_harness_upstream_events_received(h);
        gst_harness_push_upstream_event(h, row.event);
        EXPECT_EQ(gst_harness_upstream_events_received(h) - before, row.arrivals);
    }
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_harness_teardown(h);
}

// The factory names of the bin's children, counted.
std::map<std::string, int> children_of(GstElement* bin) {
    std::map<std::string, int> out;
    GST_OBJECT_LOCK(bin);
    for (GList* l = GST_BIN_CHILDREN(bin); l != nullptr; l = l->next) {
        ++out[GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(l->data)))];
    }
    GST_OBJECT_UNLOCK(bin);
    return out;
}

// The inner element that the pad's target belongs to.
std::string target_factory(GstElement* bin, const char* pad_name) {
    GstPad* pad = gst_element_get_static_pad(bin, pad_name);
    if (pad == nullptr) return "<no pad>";
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
    gst_object_unref(pad);
    if (target == nullptr) return "<no target>";
    std::string name = GST_OBJECT_NAME(gst_element_get_factory(GST_PAD_PARENT(target)));
    gst_object_unref(target);
    return name;
}

struct Built {
    GstHarness* harness;
    GstElement* bin;
    GstBus* bus;
};

GstElement* child_of_factory(GstElement* bin, const char* factory) {
    GstElement* found = nullptr;
    GST_OBJECT_LOCK(bin);
    for (GList* l = GST_BIN_CHILDREN(bin); l != nullptr && found == nullptr; l = l->next) {
        if (std::string(GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(l->data)))) == factory) {
            found = GST_ELEMENT(gst_object_ref(l->data));
        }
    }
    GST_OBJECT_UNLOCK(bin);
    return found;
}

// A bin with these settings in a harness, its input type announced by caps. Caps that the bin's
// sink does not take (no size) are reported by its type finder directly, as a type finder that
// found them in the data would.
Built build(const char* caps, const char* segmentation_data, const char* rc_mode = "cbr") {
    GstElement* bin = gst_element_factory_make("vuqnvh264enc", nullptr);
    gst_util_set_object_arg(G_OBJECT(bin), "rc-mode", rc_mode);
    g_object_set(bin, "segmentation-data", segmentation_data, nullptr);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(bin, bus);
    GstHarness* h = gst_harness_new_with_element(bin, "sink", "src");
    GstCaps* parsed = gst_caps_from_string(caps);
    if (gst_structure_has_field(gst_caps_get_structure(parsed, 0), "width")) {
        gst_harness_set_src_caps(h, parsed);
    } else {
        GstElement* typefind = child_of_factory(bin, "typefind");
        g_signal_emit_by_name(typefind, "have-type", guint{100}, parsed);
        gst_object_unref(typefind);
        gst_caps_unref(parsed);
    }
    return Built{h, bin, bus};
}

// The stream tags that the bin's tag injectors sent with the first frame, joined by ";". The
// tags property cannot be read back, so a frame is pushed and the tag events are collected.
std::string tags_of(Built& built) {
    std::vector<GstPad*> pads;
    GST_OBJECT_LOCK(built.bin);
    for (GList* l = GST_BIN_CHILDREN(built.bin); l != nullptr; l = l->next) {
        if (std::string(GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(l->data)))) != "taginject") continue;
        pads.push_back(gst_element_get_static_pad(GST_ELEMENT(l->data), "src"));
    }
    GST_OBJECT_UNLOCK(built.bin);
    if (pads.empty()) return "";
    gst_harness_push(built.harness, gst_buffer_new_allocate(nullptr, 16, nullptr));
    std::string tags;
    for (GstPad* pad : pads) {
        GstEvent* event = nullptr;
        // Each region's chain runs on its own queue's thread: its tags are waited for, at most a
        // minute.
        const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, 0);
        while (event == nullptr && g_get_monotonic_time() < deadline) {
            g_usleep(10000);
            event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, 0);
        }
        if (event != nullptr) {
            GstTagList* list = nullptr;
            gst_event_parse_tag(event, &list);
            gchar* geometry = nullptr;
            gchar* source_id = nullptr;
            gst_tag_list_get_string(list, "GEOMETRY", &geometry);
            gst_tag_list_get_string(list, "SOURCE_ID", &source_id);
            if (!tags.empty()) tags += ";";
            tags += std::string("GEOMETRY=") + (geometry != nullptr ? geometry : "");
            if (source_id != nullptr) tags += std::string(",SOURCE_ID=") + source_id;
            g_free(geometry);
            g_free(source_id);
            gst_event_unref(event);
        }
        gst_object_unref(pad);
    }
    return tags;
}

void tear_down(Built& built) {
    gst_harness_teardown(built.harness);
    gst_object_unref(built.bus);
}

// Inputs that need no cropping: a chain without taginject for caps of no size, one with the
// whole frame's tags otherwise; no capsfilter, tee or CUDA copy, and "src" only.
TEST_F(SegmentationBin, SingleChainsOfInputsThatAreNotCut) {
    struct Row {
        const char* caps;
        const char* segmentation_data;
        std::map<std::string, int> children;
        const char* tags;
    };
    const std::vector<Row> rows{
        {"video/x-raw, format=(string)NV12", "", {{"typefind", 1}, {"queue", 1}, {"nvh264enc", 1}}, ""},
        {"video/x-raw, format=(string)NV12, width=(int)2560, height=(int)1440, framerate=(fraction)30/1, interlace-mode=(string)progressive",
         "",
         {{"typefind", 1}, {"queue", 1}, {"taginject", 1}, {"nvh264enc", 1}},
         "GEOMETRY=2560x1440+0+0"},
        {"video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)30/1, interlace-mode=(string)progressive",
         R"({"stream_regions":{"rects":[{"pos":{"x":0,"y":0},"size":{"width":1920,"height":1080}}],)"
         R"("size":{"width":1920,"height":1080}},"source_id":7})",
         {{"typefind", 1}, {"queue", 1}, {"taginject", 1}, {"nvh264enc", 1}},
         "GEOMETRY=1920x1080+0+0,SOURCE_ID=7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caps);
        Built built = build(row.caps, row.segmentation_data);
        EXPECT_EQ(children_of(built.bin), row.children);
        EXPECT_EQ(tags_of(built), row.tags);
        EXPECT_EQ(target_factory(built.bin, "src"), "nvh264enc");
        EXPECT_EQ(built.bin->numpads, 2);
        EXPECT_EQ(gst_bus_pop_filtered(built.bus, GST_MESSAGE_ERROR), nullptr);
        tear_down(built);
    }
}

// The type finder reports anew after the bin went back to READY: the inside stays as it is,
// without a second set of children and without an error.
TEST_F(SegmentationBin, SecondReportOfTheTypeBuildsNothingMore) {
    const char* caps = "video/x-raw, format=(string)NV12, width=(int)640, height=(int)480, framerate=(fraction)30/1, interlace-mode=(string)progressive";
    Built built = build(caps, "");
    const auto first = children_of(built.bin);
    ASSERT_EQ(first.at("nvh264enc"), 1);
    ASSERT_EQ(gst_element_set_state(built.bin, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    ASSERT_NE(gst_element_set_state(built.bin, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    gst_harness_push_event(built.harness, gst_event_new_stream_start("again"));
    gst_harness_set_src_caps_str(built.harness, caps);
    EXPECT_EQ(children_of(built.bin), first);
    GstMessage* error = gst_bus_pop_filtered(built.bus, GST_MESSAGE_ERROR);
    EXPECT_EQ(error, nullptr);
    if (error != nullptr) gst_message_unref(error);
    tear_down(built);
}

// A child that cannot be created ends the building: what was added stays, one error line goes
// to the log and the bin posts the error, so that the pipeline ends with it. This process has no
// CUDA copy, which a frame that is cut needs.
TEST_F(SegmentationBin, FailedBuildingPostsAnError) {
    const std::string log_before = test_log::text();
    Built built = build("video/x-raw, format=(string)NV12, width=(int)5760, height=(int)1080, "
                        "framerate=(fraction)30/1, interlace-mode=(string)progressive",
                        "");
    GstMessage* message = gst_bus_pop_filtered(built.bus, GST_MESSAGE_ERROR);
    ASSERT_NE(message, nullptr) << "an error on the bus";
    EXPECT_EQ(GST_MESSAGE_SRC(message), GST_OBJECT(built.bin));
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const std::string text = error->message;
    EXPECT_TRUE(text.starts_with("Cannot create encoder")) << text;
    EXPECT_NE(text.find("Cannot create element of factory name 'vuqnvcopyasync'"), std::string::npos) << text;
    const std::string log = test_log::text().substr(log_before.size());
    EXPECT_NE(log.find("ERROR [gstvuqnvcodec::common] Cannot create encoder"), std::string::npos) << log;
    // The first chain's queue, tag injector and cropper were made but not added: they are gone.
    EXPECT_EQ(children_of(built.bin), (std::map<std::string, int>{{"typefind", 1}, {"capsfilter", 1}, {"tee", 1}}));
    g_error_free(error);
    gst_message_unref(message);
    tear_down(built);
}

} // namespace
