#pragma once
// Shared helpers of the portal plug-in's tests: the registered plug-in, a private data folder
// for the token file, short bounds for the portal, and readers of element and bus state.

#include <gstvuqxdgdesktopportal/plugin_desc.hpp>
#include <gstvuqxdgdesktopportal/portal/client.hpp>

#include <portal_test/standin.hpp>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace xdg_test {

using namespace std::chrono_literals;

inline void ensure_registered() {
    static const bool done = [] {
        gst_init(nullptr, nullptr);
        EXPECT_TRUE(gstvuqxdgdesktopportal::plugin_desc::plugin_register_static().has_value());
        return true;
    }();
    (void)done;
}

// Where the tokens of this test live: HOME and XDG_DATA_HOME inside a folder of the test's own.
class DataHome {
public:
    DataHome() {
        std::filesystem::create_directories(home());
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    }
    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path token_folder() const { return dir_.path() / "data" / "vuqxdgscreencast"; }
    std::filesystem::path token_file() const { return token_folder() / "tokens.json"; }

private:
    portal_test::TempDir dir_;
};

// A test with the portal stand-in on a private bus that this process uses.
class WithPortal : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_registered();
        portal_ = portal_test::Standin::start("");
        ASSERT_NE(portal_, nullptr);
        portal_->use_bus();
    }

    std::unique_ptr<portal_test::Standin> portal_;
};

// Bounds short enough for tests that wait for a portal that never answers.
inline void short_bounds() {
    gstvuqxdgdesktopportal::portal::set_bounds({std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)});
}

inline std::string string_property(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value != nullptr ? value : "<NULL>";
    g_free(value);
    return text;
}

// The first error message on the bus: its domain, code and text.
struct PostedError {
    GQuark domain = 0;
    gint code = 0;
    std::string text;
    bool has_debug = false;
};

inline std::optional<PostedError> pop_error(GstBus* bus) {
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (message == nullptr) return std::nullopt;
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    PostedError posted{error->domain, error->code, error->message, debug != nullptr};
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
    return posted;
}

} // namespace xdg_test

namespace xdg_test {

// A source element in a pipeline of its own, optionally followed by a caps filter and a sink.
class SourcePipeline {
public:
    SourcePipeline(const char* factory, const char* downstream_caps = nullptr) {
        ensure_registered();
        pipeline_ = gst_pipeline_new(nullptr);
        gst_object_ref_sink(pipeline_);
        source_ = gst_element_factory_make(factory, nullptr);
        gst_bin_add(GST_BIN(pipeline_), source_);
        if (downstream_caps != nullptr) {
            GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
            GstCaps* caps = gst_caps_from_string(downstream_caps);
            g_object_set(filter, "caps", caps, nullptr);
            gst_caps_unref(caps);
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            gst_bin_add_many(GST_BIN(pipeline_), filter, sink, nullptr);
            gst_element_link_many(source_, filter, sink, nullptr);
        }
        bus_ = gst_element_get_bus(pipeline_);
    }
    ~SourcePipeline() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(bus_);
        gst_object_unref(pipeline_);
    }
    SourcePipeline(const SourcePipeline&) = delete;
    SourcePipeline& operator=(const SourcePipeline&) = delete;

    GstElement* source() const { return source_; }
    GstBus* bus() const { return bus_; }
    GstStateChangeReturn set_state(GstState state) { return gst_element_set_state(pipeline_, state); }

    // The source's child made by `factory`, or nullptr (no reference of the caller's).
    GstElement* child(const char* factory) const {
        GstElement* found = nullptr;
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(source_));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (g_strcmp0(GST_OBJECT_NAME(gst_element_get_factory(element)), factory) == 0) found = element;
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return found;
    }

    // The factory of the element the ghost pad "src" leads to, or "" without a target.
    std::string target_factory() const {
        GstPad* ghost = gst_element_get_static_pad(source_, "src");
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(ghost));
        std::string factory;
        if (target != nullptr) {
            factory = GST_OBJECT_NAME(gst_element_get_factory(GST_ELEMENT(GST_OBJECT_PARENT(target))));
            gst_object_unref(target);
        }
        gst_object_unref(ghost);
        return factory;
    }

private:
    GstElement* pipeline_;
    GstElement* source_;
    GstBus* bus_;
};

} // namespace xdg_test
