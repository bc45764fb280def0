// The fix-framerate element: behind the compare synchroniser a stream no longer has a
// constant frame rate, so the caps going downstream announce 0/1 (variable) whatever rate
// came in. Buffers pass untouched.

#include "vuqfixframerate.hpp"

#include <vuq_gst/failure.hpp>
#include <vuq_gst/plugin.hpp>

// Own debug category, made the default for GST_DEBUG_OBJECT below and initialised in class_init.
GST_DEBUG_CATEGORY_STATIC(vuq_fix_framerate_debug);
#define GST_CAT_DEFAULT vuq_fix_framerate_debug

// The base transform parent must come first. failed lives on the heap because GObject zero-fills
// the instance and runs no C++ constructor, so init creates it and finalize deletes it.
struct _GstVuqFixFramerate {
    GstBaseTransform parent;
    vuq_gst::failure::FailedFlag* failed;
};

G_DEFINE_TYPE(GstVuqFixFramerate, gst_vuq_fix_framerate, GST_TYPE_BASE_TRANSFORM)

namespace {

// Names the direction for the debug line in fixate_caps; any value other than src or sink reads
// Unknown.
const char* direction_name(GstPadDirection direction) {
    switch (direction) {
    case GST_PAD_SRC:
        return "Src";
    case GST_PAD_SINK:
        return "Sink";
    default:
        return "Unknown";
    }
}

// Base transform hook that owns othercaps and returns fixed caps for the opposite pad. When
// direction is sink, every structure of the result gets framerate 0/1, so sink caps at 30/1 fixate
// to src caps at 0/1. The src direction is fixated unchanged.
GstCaps* fixate_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                     GstCaps* othercaps) {
    auto* self = GST_VUQ_FIX_FRAMERATE(trans);
    if (VUQ_FAILED(*self->failed, GST_ELEMENT(trans))) {
        gst_caps_unref(othercaps);
        return gst_caps_new_empty();
    }
    if (gst_caps_is_any(othercaps)) {
        gst_caps_unref(othercaps);
        VUQ_PANIC(*self->failed, GST_ELEMENT(trans), "Cannot fixate ANY caps");
        return gst_caps_new_empty();
    }
    // Nothing to fixate; gst_caps_fixate would complain about empty caps.
    if (gst_caps_is_empty(othercaps)) return othercaps;
    GstCaps* result = gst_caps_fixate(othercaps);
    if (direction == GST_PAD_SINK) {
        // Fixated caps may still be shared, and setting a field needs writable caps.
        result = gst_caps_make_writable(result);
        for (guint i = 0; i < gst_caps_get_size(result); ++i) {
            gst_structure_set(gst_caps_get_structure(result, i), "framerate", GST_TYPE_FRACTION,
                              0, 1, nullptr);
        }
    }
    GST_DEBUG_OBJECT(trans, "Fixate caps from %" GST_PTR_FORMAT " to %" GST_PTR_FORMAT
                     " in direction %s", caps, result, direction_name(direction));
    return result;
}

// Buffers are never altered; each one only passes the failure check, which turns a failed element
// into a flow error.
GstFlowReturn transform_ip(GstBaseTransform* trans, GstBuffer*) {
    auto* self = GST_VUQ_FIX_FRAMERATE(trans);
    if (VUQ_FAILED(*self->failed, GST_ELEMENT(trans))) {
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

} // namespace

static void gst_vuq_fix_framerate_init(GstVuqFixFramerate* self) {
    self->failed = new vuq_gst::failure::FailedFlag();
}

static void gst_vuq_fix_framerate_finalize(GObject* object) {
    delete GST_VUQ_FIX_FRAMERATE(object)->failed;
    G_OBJECT_CLASS(gst_vuq_fix_framerate_parent_class)->finalize(object);
}

static void gst_vuq_fix_framerate_class_init(GstVuqFixFramerateClass* klass) {
    GST_DEBUG_CATEGORY_INIT(vuq_fix_framerate_debug, "vuqfixframerate", 0, "VUQ fix framerate");

    G_OBJECT_CLASS(klass)->finalize = gst_vuq_fix_framerate_finalize;
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "VUQ Fix Framerate", "VUQ/Filter",
                                          "Fix the framerate after vuqcomparesync",
                                          vuq_gst::plugin::AUTHOR);
    // Both templates accept anything. Each template takes its own reference, so the local one is
    // dropped afterwards.
    GstCaps* any = gst_caps_new_any();
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, any));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, any));
    gst_caps_unref(any);

    GstBaseTransformClass* transform_class = GST_BASE_TRANSFORM_CLASS(klass);
    transform_class->fixate_caps = fixate_caps;
    transform_class->transform_ip = transform_ip;
    // Passthrough is never chosen automatically, so transform_ip and its failure check run on
    // every buffer even when both pads carry equal caps.
    transform_class->passthrough_on_same_caps = FALSE;
    transform_class->transform_ip_on_passthrough = FALSE;
}
