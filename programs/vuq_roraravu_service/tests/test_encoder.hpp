/*
 * Registers minimal encoder element types in the test process, one GType per factory name.
 * test_encoder_class_init wires property handlers that keep an owned string and an enum value in
 * TestEncoder, installs both properties and metadata, and adds the shared sink and src templates.
 * test_encoder_init then gives each instance one always-present pad per template.
 * register_test_encoder returns early when a factory of that name already exists, so calling it
 * again is harmless. The rc-mode enum type and the two static templates are shared by every
 * registered type.
 */
#pragma once
// Video "encoders" registered only inside a test process, standing in for the segmented NVENC
// encoders that need NVIDIA hardware: raw video in, AVC H.264 caps out, a text property
// "segmentation-data" and an enumeration "rc-mode" in which 999 is "constqp-vfr" (default 0).
//
//   service_test::register_test_encoder("vuqnvh264enc");   // once GStreamer is initialised

#include <gst/gst.h>

#include <string>

namespace service_test {

// parent must come first for the casts in the handlers. segmentation_data is owned by the instance
// and freed when replaced and on finalize.
struct TestEncoder {
    GstElement parent;
    gchar* segmentation_data;
    gint rc_mode;
};

// Ids start at 1 because GObject does not accept 0 as a property id.
enum { PROP_SEGMENTATION_DATA = 1, PROP_RC_MODE };

inline GType test_rc_mode_get_type() {
    static const GType type = [] {
        // 999 is a sparse value, so anything reading the enum must use the declared values, not
        // positions. 0 is the default.
        static const GEnumValue values[] = {
            {0, "Constant QP", "constqp"},
            {999, "Constant QP, variable frame rate", "constqp-vfr"},
            {0, nullptr, nullptr},
        };
        return g_enum_register_static("VuqTestRcMode", values);
    }();
    return type;
}

// Inline variables give one template object across translation units, which every registered class
// shares.
inline GstStaticPadTemplate test_encoder_sink =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
inline GstStaticPadTemplate test_encoder_src = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-h264, stream-format=(string)avc, alignment=(string)au"));

inline void test_encoder_class_init(gpointer klass, gpointer) {
    auto* object_class = G_OBJECT_CLASS(klass);
    // Only two ids are installed, so every id other than segmentation-data is handled as rc-mode.
    object_class->set_property = [](GObject* object, guint id, const GValue* value, GParamSpec*) {
        auto* self = reinterpret_cast<TestEncoder*>(object);
        if (id == PROP_SEGMENTATION_DATA) {
            // The old string is freed before the copy is stored. g_value_dup_string makes a new
            // copy that the instance owns.
            g_free(self->segmentation_data);
            self->segmentation_data = g_value_dup_string(value);
        } else {
            self->rc_mode = g_value_get_enum(value);
        }
    };
    object_class->get_property = [](GObject* object, guint id, GValue* value, GParamSpec*) {
        auto* self = reinterpret_cast<TestEncoder*>(object);
        if (id == PROP_SEGMENTATION_DATA) {
            g_value_set_string(value, self->segmentation_data);
        } else {
            g_value_set_enum(value, self->rc_mode);
        }
    };
    // Frees the owned string, then chains to GstElement's finalize, which is the direct parent of
    // every registered type.
    object_class->finalize = [](GObject* object) {
        g_free(reinterpret_cast<TestEncoder*>(object)->segmentation_data);
        G_OBJECT_CLASS(g_type_class_peek(GST_TYPE_ELEMENT))->finalize(object);
    };
    g_object_class_install_property(object_class, PROP_SEGMENTATION_DATA,
                                    g_param_spec_string("segmentation-data", "", "", nullptr, G_PARAM_READWRITE));
    g_object_class_install_property(
        object_class, PROP_RC_MODE, g_param_spec_enum("rc-mode", "", "", test_rc_mode_get_type(), 0, G_PARAM_READWRITE));
    auto* element_class = GST_ELEMENT_CLASS(klass);
    // The class text "Codec/Encoder/Video" is what marks the element as a video encoder.
    gst_element_class_set_static_metadata(element_class, "Test encoder", "Codec/Encoder/Video", "Test encoder", "VUQ");
    gst_element_class_add_static_pad_template(element_class, &test_encoder_sink);
    gst_element_class_add_static_pad_template(element_class, &test_encoder_src);
}

inline void test_encoder_init(GTypeInstance* instance, gpointer klass) {
    // The pads are made per instance from the class templates, and gst_element_add_pad takes over
    // the new floating pads.
    for (const char* name : {"sink", "src"}) {
        gst_element_add_pad(GST_ELEMENT(instance),
                            gst_pad_new_from_template(gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), name), name));
    }
}

// One type per factory name, so each element reports its own factory.
inline bool register_test_encoder(const std::string& factory_name) {
    // gst_element_factory_find returns a reference, which is dropped here. An existing name counts
    // as success.
    if (GstElementFactory* existing = gst_element_factory_find(factory_name.c_str())) {
        gst_object_unref(existing);
        return true;
    }
    GTypeQuery element_type;
    // GstElement's class size is reused because this class adds no fields of its own.
    g_type_query(GST_TYPE_ELEMENT, &element_type);
    // Each factory gets its own type name, since registering the same type name twice fails.
    const std::string type_name = "VuqTestEncoder_" + factory_name;
    GType type = g_type_register_static_simple(GST_TYPE_ELEMENT, type_name.c_str(), element_type.class_size,
                                               test_encoder_class_init, sizeof(TestEncoder), test_encoder_init,
                                               GTypeFlags{});
    // Returns whether GStreamer accepted the factory registration.
    return gst_element_register(nullptr, factory_name.c_str(), GST_RANK_NONE, type);
}

} // namespace service_test
