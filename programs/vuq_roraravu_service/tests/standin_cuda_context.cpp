// The recording's bus handler gives a CUDA context to an element that asks for one, on the
// stand-in CUDA driver. The asking source is made only for this test: a live test picture with
// a "cuda-device-id" property that posts a need-context message when it starts.

#include "recording_support.hpp"

#include "roraravu/roraravu.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace recording_test;
namespace roraravu = vuq_roraravu_service_lib::roraravu;

struct AskingSource {
    GstBin parent;
    guint device_id;
    gint int_device_id;
};

// What the last asking source was given: the device id of its CUDA context, or -1.
std::atomic<int> given_device{-1};

GstElementClass* asking_parent_class = nullptr;

GstStateChangeReturn asking_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        gst_element_post_message(element,
                                 gst_message_new_need_context(GST_OBJECT(element), "gst.cuda.context"));
    }
    return asking_parent_class->change_state(element, transition);
}

void asking_set_context(GstElement* element, GstContext* context) {
    guint device = 0;
    if (gst_context_has_context_type(context, "gst.cuda.context") &&
        gst_structure_has_field(gst_context_get_structure(context), "gst.cuda.context") &&
        gst_structure_get_uint(gst_context_get_structure(context), "cuda-device-id", &device)) {
        given_device = static_cast<int>(device);
    }
    asking_parent_class->set_context(element, context);
}

void asking_set_property(GObject* object, guint id, const GValue* value, GParamSpec*) {
    auto* self = reinterpret_cast<AskingSource*>(object);
    if (id == 1) self->device_id = g_value_get_uint(value);
    if (id == 2) self->int_device_id = g_value_get_int(value);
}

void asking_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
    auto* self = reinterpret_cast<AskingSource*>(object);
    if (id == 1) g_value_set_uint(value, self->device_id);
    if (id == 2) g_value_set_int(value, self->int_device_id);
}

// `unsigned_id`: the property is an unsigned int, as the handler expects; else a signed one.
void asking_class_init(gpointer klass, gpointer unsigned_id) {
    asking_parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = asking_set_property;
    object_class->get_property = asking_get_property;
    if (unsigned_id != nullptr) {
        g_object_class_install_property(
            object_class, 1, g_param_spec_uint("cuda-device-id", "", "", 0, 16, 0, G_PARAM_READWRITE));
    } else {
        g_object_class_install_property(
            object_class, 2, g_param_spec_int("cuda-device-id", "", "", 0, 16, 0, G_PARAM_READWRITE));
    }
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = asking_change_state;
    element_class->set_context = asking_set_context;
    static GstStaticPadTemplate src =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element_class, &src);
    gst_element_class_set_static_metadata(element_class, "Asking source", "Source/Video",
                                          "Asks for a CUDA context", "test");
}

void asking_init(GTypeInstance* instance, gpointer klass) {
    GstElement* picture = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(picture, "is-live", TRUE, nullptr);
    gst_bin_add(GST_BIN(instance), picture);
    GstPad* target = gst_element_get_static_pad(picture, "src");
    GstPad* ghost = gst_ghost_pad_new_from_template(
        "src", target, gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "src"));
    gst_object_unref(target);
    gst_element_add_pad(GST_ELEMENT(instance), ghost);
}

void register_asking_sources() {
    static const bool registered = [] {
        GTypeQuery bin_type;
        g_type_query(GST_TYPE_BIN, &bin_type);
        auto register_one = [&](const char* type_name, const char* factory, bool unsigned_id) {
            GTypeInfo info{};
            info.class_size = static_cast<guint16>(bin_type.class_size);
            info.class_init = asking_class_init;
            info.class_data = unsigned_id ? GINT_TO_POINTER(1) : nullptr;
            info.instance_size = static_cast<guint16>(sizeof(AskingSource));
            info.instance_init = asking_init;
            GType type = g_type_register_static(GST_TYPE_BIN, type_name, &info, GTypeFlags{});
            return gst_element_register(nullptr, factory, GST_RANK_NONE, type);
        };
        return register_one("VuqTestAskingCuda", "vuqtestaskingcuda", true) &&
               register_one("VuqTestAskingCudaInt", "vuqtestaskingcudaint", false);
    }();
    ASSERT_TRUE(registered);
}

class BusContext : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VUQ_STANDIN_CUDA_DEVICES", "2", 1);
        service_test::start_service_gstreamer();
        register_asking_sources();
        given_device = -1;
        auto made = roraravu::Roraravu::new_();
        ASSERT_TRUE(made);
        roraravu_ = *made;
    }

    // Starts a recording from the source and runs the main context that carries the pipeline's
    // bus watch until the watch has handled what the start queued.
    void record(const char* factory, guint device_id) {
        v4::cnf::ConfigurationData data;
        data.sources.push_back(source(
            factory, props({{"cuda-device-id", factory == std::string("vuqtestaskingcuda")
                                                    ? v4::property::Property::u32(device_id)
                                                    : v4::property::Property::i32(static_cast<int>(device_id))}}),
            {pad("src", fast_h264(),
                 v4::capability::Capability::string(
                     "video/x-raw, width=(int)64, height=(int)48, framerate=(fraction)30/1"))}));
        data.record_file_properties = file_properties(output_folder(factory));
        std::lock_guard lock(roraravu_->mutex());
        ASSERT_TRUE(roraravu_->start_recording(data));
        // The source asks on its way to Paused, so its question is on the bus once the start has
        // returned; the bus watch answers it, and takes the error an answer may post, when the main
        // context runs until nothing on it is ready. (The pipeline's error is taken only
        // afterwards: taking it drains the bus.)
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_main_context_iteration(nullptr, FALSE)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the main context never settled";
        }
        if (auto error = roraravu_->take_bus_error()) bus_error_ = error->full_text();
        (void)roraravu_->stop_recording();
    }

    std::shared_ptr<roraravu::Roraravu> roraravu_;
    std::optional<std::string> bus_error_;
};

TEST_F(BusContext, AnElementWithAnUnsignedDeviceIdGetsAContextOfItsDevice) {
    record("vuqtestaskingcuda", 1);
    EXPECT_EQ(given_device, 1);
    EXPECT_EQ(bus_error_, std::nullopt);
}

TEST_F(BusContext, AnElementWithAnotherKindOfDeviceIdGetsNone) {
    record("vuqtestaskingcudaint", 1);
    EXPECT_EQ(given_device, -1);
    EXPECT_EQ(bus_error_, std::nullopt);
}

TEST_F(BusContext, AnUnknownDeviceIsAPipelineError) {
    record("vuqtestaskingcuda", 5);
    EXPECT_EQ(given_device, -1);
    ASSERT_TRUE(bus_error_);
    EXPECT_NE(bus_error_->find("Failed to create CUDA context with device-id 5"), std::string::npos)
        << *bus_error_;
}

} // namespace
