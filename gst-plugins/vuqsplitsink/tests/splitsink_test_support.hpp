#pragma once
// Shared set-up of the split sink tests: GStreamer with the own plug-ins registered, and small
// helpers around elements and temporary folders.

#include "vuqabstimestamper/vuqabstimestamper.hpp"
#include "vuqsplitsink/vuqsplitsink.hpp"

#include <vuq_gst_test/bus.hpp>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(vuqsplitsink::plugin_register_static().has_value());
        ASSERT_TRUE(vuqabstimestamper::plugin_register_static().has_value());
    }
};

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        gchar* dir = g_dir_make_tmp("vuqsplitsink-XXXXXX", nullptr);
        path_ = dir;
        g_free(dir);
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        [[maybe_unused]] int rc = std::system(command.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The split sink's inner splitmuxsink.
inline GstElement* inner_sink(GstElement* split_sink) {
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(split_sink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        if (g_str_equal(GST_OBJECT_NAME(gst_element_get_factory(child)), "splitmuxsink")) {
            found = GST_ELEMENT(gst_object_ref(child));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

inline std::string string_property(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string s = value != nullptr ? value : "(null)";
    g_free(value);
    return s;
}

struct Announced {
    std::mutex lock;
    std::vector<std::string> paths;
    std::vector<std::string> creation_times; // of the muxer, "<unix seconds>_<microseconds>"
    int muxer_ready_without_location = 0;
};

inline void on_new_location(GstElement*, const gchar* path, gpointer data) {
    auto* announced = static_cast<Announced*>(data);
    std::lock_guard lock(announced->lock);
    announced->paths.emplace_back(path);
}

inline void on_muxer_ready(GstElement*, GstElement* muxer, gpointer data) {
    auto* announced = static_cast<Announced*>(data);
    GDateTime* created = nullptr;
    g_object_get(muxer, "creation-time", &created, nullptr);
    std::lock_guard lock(announced->lock);
    if (announced->paths.size() != announced->creation_times.size() + 1) {
        ++announced->muxer_ready_without_location;
    }
    if (created != nullptr) {
        gchar* text = g_strdup_printf("%" G_GINT64_FORMAT "_%06d", g_date_time_to_unix(created),
                                      g_date_time_get_microsecond(created));
        announced->creation_times.emplace_back(text);
        g_free(text);
        g_date_time_unref(created);
    } else {
        announced->creation_times.emplace_back("(none)");
    }
}

// Runs the pipeline to its end and stops it; returns the text of the first error, empty at
// a clean end of stream.
inline std::string run_pipeline(GstElement* pipeline) {
    std::string failure;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The element that refused says why.
        GstMessage* refused = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        failure = refused != nullptr ? error_text(refused) : "cannot start the pipeline";
        if (refused != nullptr) gst_message_unref(refused);
    }
    GstMessage* message = failure.empty() ? gst_bus_timed_pop_filtered(
                                                bus, 60 * GST_SECOND,
                                                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
                                          : nullptr;
    if (failure.empty() && message == nullptr) {
        failure = "no end of stream within a minute";
    }
    if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        failure = error_text(message);
    }
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return failure;
}

// The split sink with the Matroska muxer, added to the pipeline and fed by the named elements:
// the first on "video", the others on "video_aux_%u". The muxer is set before any pad is
// requested, as the inner element makes its muxer with the first pad.
inline GstElement* add_split_sink(GstElement* pipeline, const std::string& location, Announced& announced,
                           std::initializer_list<const char*> video_feeds) {
    GstElement* sink = gst_element_factory_make("vuqsplitsink", nullptr);
    g_object_set(sink, "muxer", gst_element_factory_make("matroskamux", nullptr), "location",
                 location.c_str(), "max-size-time", static_cast<guint64>(1), nullptr);
    g_signal_connect(sink, "new-location", G_CALLBACK(on_new_location), &announced);
    g_signal_connect(sink, "muxer-ready", G_CALLBACK(on_muxer_ready), &announced);
    gst_bin_add(GST_BIN(pipeline), GST_ELEMENT(gst_object_ref(sink)));
    const char* pad = "video";
    for (const char* feed : video_feeds) {
        GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), feed);
        EXPECT_TRUE(gst_element_link_pads(element, "src", sink, pad)) << feed;
        gst_object_unref(element);
        pad = "video_aux_%u";
    }
    return sink;
}

} // namespace test_support
