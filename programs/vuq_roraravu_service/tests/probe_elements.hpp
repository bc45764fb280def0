#pragma once
// Source elements made for the probe tests:
//   "vuqtestsilentsrc"  a video source with an always "src" pad (ANY caps) that never produces
//                       data and ignores end-of-stream, so only a probe's time limit ends it;
//   "vuqtestfailsrc"    a video source that refuses READY without posting anything.

#include <gst/gst.h>

namespace service_test {

struct SilentSrc {
    GstElement parent;
};
struct SilentSrcClass {
    GstElementClass parent_class;
};

inline gboolean silent_src_send_event(GstElement*, GstEvent* event) {
    gst_event_unref(event);
    return FALSE;
}

inline GstStaticPadTemplate* silent_src_template() {
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    return &src;
}

inline void silent_src_class_init(gpointer klass, gpointer) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->send_event = silent_src_send_event;
    gst_element_class_set_static_metadata(element_class, "Silent source", "Source/Video",
                                          "Never produces data", "test");
    gst_element_class_add_static_pad_template(element_class, silent_src_template());
}

inline void silent_src_init(GTypeInstance* instance, gpointer) {
    GstPad* pad = gst_pad_new_from_static_template(silent_src_template(), "src");
    gst_element_add_pad(GST_ELEMENT(instance), pad);
}

struct FailSrc {
    GstElement parent;
};
struct FailSrcClass {
    GstElementClass parent_class;
};

inline GstStateChangeReturn fail_src_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)))->change_state(element, transition);
}

inline void fail_src_class_init(gpointer klass, gpointer) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = fail_src_change_state;
    gst_element_class_set_static_metadata(element_class, "Failing source", "Source/Video",
                                          "Cannot start", "test");
    gst_element_class_add_static_pad_template(element_class, silent_src_template());
}

// Registers both elements (once).
inline void register_probe_elements() {
    static const bool done = [] {
        GTypeInfo silent{};
        silent.class_size = sizeof(SilentSrcClass);
        silent.class_init = silent_src_class_init;
        silent.instance_size = sizeof(SilentSrc);
        silent.instance_init = silent_src_init;
        GType silent_type = g_type_register_static(GST_TYPE_ELEMENT, "VuqTestSilentSrc", &silent, GTypeFlags(0));
        GTypeInfo failing{};
        failing.class_size = sizeof(FailSrcClass);
        failing.class_init = fail_src_class_init;
        failing.instance_size = sizeof(FailSrc);
        GType fail_type = g_type_register_static(GST_TYPE_ELEMENT, "VuqTestFailSrc", &failing, GTypeFlags(0));
        return gst_element_register(nullptr, "vuqtestsilentsrc", GST_RANK_NONE, silent_type) &&
               gst_element_register(nullptr, "vuqtestfailsrc", GST_RANK_NONE, fail_type);
    }();
    (void)done;
}

} // namespace service_test
