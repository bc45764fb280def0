#include "vuqabstimestamper/vuqabstimestamper.hpp"

#include <vuq_gst/failure.hpp>
#include <vuq_gst/plugin.hpp>

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <new>

G_BEGIN_DECLS
#define GST_TYPE_VUQ_ABS_TIME_STAMPER (gst_vuq_abs_time_stamper_get_type())
G_DECLARE_FINAL_TYPE(GstVuqAbsTimeStamper, gst_vuq_abs_time_stamper, GST, VUQ_ABS_TIME_STAMPER,
                     GstBaseTransform)
G_END_DECLS

struct _GstVuqAbsTimeStamper {
    GstBaseTransform parent;
    vuq_gst::failure::FailedFlag failed;
    // The latest time this element has stamped (only the streaming thread touches it).
    guint64 last_stamp;
};

G_DEFINE_TYPE(GstVuqAbsTimeStamper, gst_vuq_abs_time_stamper, GST_TYPE_BASE_TRANSFORM)

namespace {

// One caps object for the whole process; every meta takes its own reference on it.
GstCaps* unix_reference_caps() {
    static GstCaps* caps = [] {
        GstCaps* c = gst_caps_new_empty_simple("timestamp/x-unix");
        GST_MINI_OBJECT_FLAG_SET(c, GST_MINI_OBJECT_FLAG_MAY_BE_LEAKED);
        return c;
    }();
    return caps;
}

// Removes the stamps that this element itself wrote on an earlier trip of the buffer: capture
// sources that keep their own buffers (ximagesrc) hand the same buffer out again, metas and all.
// Such a stamp carries the shared reference caps and a time this element has already stamped; a
// timestamper further upstream never stamps earlier than this one did, as this one then never
// stamps at all.
void drop_own_stale_stamps(GstVuqAbsTimeStamper* self, GstBuffer* buffer) {
    if (self->last_stamp == 0) {
        return;
    }
    GstCaps* own = unix_reference_caps();
    gpointer state = nullptr;
    while (GstMeta* meta = gst_buffer_iterate_meta_filtered(buffer, &state,
                                                            GST_REFERENCE_TIMESTAMP_META_API_TYPE)) {
        auto* stamp = reinterpret_cast<GstReferenceTimestampMeta*>(meta);
        // After a removal the walk starts over; a meta that cannot be removed is passed by.
        if (stamp->reference == own && stamp->timestamp <= self->last_stamp &&
            gst_buffer_remove_meta(buffer, meta)) {
            state = nullptr;
        }
    }
}

GstFlowReturn transform_ip(GstBaseTransform* trans, GstBuffer* buffer) {
    auto* self = GST_VUQ_ABS_TIME_STAMPER(trans);
    GstElement* element = GST_ELEMENT(trans);
    if (VUQ_FAILED(self->failed, element)) {
        return GST_FLOW_ERROR;
    }
    drop_own_stale_stamps(self, buffer);
    // A stamp from upstream (a network source, another timestamper) is the better capture time.
    if (gst_buffer_get_meta(buffer, GST_REFERENCE_TIMESTAMP_META_API_TYPE) != nullptr) {
        return GST_FLOW_OK;
    }
    const gint64 micros = g_get_real_time();
    if (micros < 0) {
        VUQ_PANIC(self->failed, element,
                  "Wall clock before 1970: out of range integral type conversion");
        return GST_FLOW_ERROR;
    }
    if (static_cast<guint64>(micros) > G_MAXUINT64 / 1000) {
        VUQ_PANIC(self->failed, element, "Out of `ClockTime` range");
        return GST_FLOW_ERROR;
    }
    const guint64 nanos = static_cast<guint64>(micros) * 1000;
    gst_buffer_add_reference_timestamp_meta(buffer, unix_reference_caps(), nanos,
                                            GST_CLOCK_TIME_NONE);
    self->last_stamp = MAX(self->last_stamp, nanos);
    return GST_FLOW_OK;
}

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

vuq_base::Result<void> init(GstPlugin* plugin) {
    return vuq_gst::plugin::register_element(plugin, "vuqabstimestamper",
                                             GST_TYPE_VUQ_ABS_TIME_STAMPER);
}

gboolean plugin_init(GstPlugin* plugin) {
    return vuq_gst::plugin::run_init(plugin, init);
}

constinit const GstPluginDesc plugin_desc =
    vuq_gst::plugin::descriptor("vuqabstimestamper", "gstvuqabstimestamper", plugin_init);

} // namespace

static void gst_vuq_abs_time_stamper_class_init(GstVuqAbsTimeStamperClass* klass) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "VUQ absolute timestamper", "VUQ/Filter",
                                          "Attach unix timestamp meta to any buffer",
                                          vuq_gst::plugin::AUTHOR);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);

    auto* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    trans_class->transform = nullptr;
    trans_class->transform_ip = transform_ip;
    trans_class->passthrough_on_same_caps = FALSE;
    trans_class->transform_ip_on_passthrough = FALSE;
}

static void gst_vuq_abs_time_stamper_init(GstVuqAbsTimeStamper* self) {
    new (&self->failed) vuq_gst::failure::FailedFlag();
    self->last_stamp = 0;
}

namespace vuqabstimestamper {

vuq_base::Result<void> plugin_register_static() {
    return vuq_gst::plugin::register_static(plugin_desc);
}

} // namespace vuqabstimestamper

extern "C" {

int gst_plugin_vuqabstimestamper_register(void) {
    return vuq_gst::plugin::register_static(plugin_desc).has_value();
}

const GstPluginDesc* gst_plugin_vuqabstimestamper_get_desc(void) {
    return &plugin_desc;
}

} // extern "C"
