/*
 * Keeps one CUDA context for the element and hands it to its neighbours, while buffers pass
 * through untouched. start checks the driver and device count and clamps the device id. It then
 * drops any held context, creates a new one with blocking-sync scheduling, sets it on the element
 * itself and posts it in a have-context message. Between start and stop the held context answers
 * context queries. An offered context is adopted only while none is held, and stop or dispose
 * release it.
 */
#include "gstvuqcudaforcectx.h"

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqutils.h>

#include <vuq_gst/plugin.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudautils.h>

GST_DEBUG_CATEGORY_STATIC(gst_vuq_cuda_force_ctx_debug);
#define GST_CAT_DEFAULT gst_vuq_cuda_force_ctx_debug

// PROP_0 takes id zero, which GObject does not accept for a property, so the device id property
// gets 1.
enum { PROP_0, PROP_CUDA_DEVICE_ID };

extern "C" {
G_DEFINE_TYPE(GstVUQCudaForceCtx, gst_vuq_cuda_force_ctx, GST_TYPE_BASE_TRANSFORM)
}

namespace {

// A plain cast is enough because the instance struct begins with its GstBaseTransform parent; no
// type check is made.
GstVUQCudaForceCtx* self_of(gpointer object) { return reinterpret_cast<GstVUQCudaForceCtx*>(object); }

// Stores the new id without touching the held context, so it takes effect at the next start or
// context adoption. The param spec limits values to 0..G_MAXINT, and its flags allow changes up to
// the READY state.
void gst_vuq_cuda_force_ctx_set_property(GObject* object, guint id, const GValue* value,
                                         GParamSpec* spec) {
    GstVUQCudaForceCtx* self = self_of(object);
    switch (id) {
    case PROP_CUDA_DEVICE_ID: {
        const guint device_id = g_value_get_uint(value);
        GST_INFO_OBJECT(self, "Change property %s from %u to %u", spec->name, self->device_id,
                        device_id);
        self->device_id = device_id;
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
}

void gst_vuq_cuda_force_ctx_get_property(GObject* object, guint id, GValue* value,
                                         GParamSpec* spec) {
    switch (id) {
    case PROP_CUDA_DEVICE_ID: g_value_set_uint(value, self_of(object)->device_id); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
}

// Dispose can run more than once; clearing sets the pointer to null, so a repeat call releases
// nothing twice.
void gst_vuq_cuda_force_ctx_dispose(GObject* object) {
    gst_clear_object(&self_of(object)->context);
    G_OBJECT_CLASS(gst_vuq_cuda_force_ctx_parent_class)->dispose(object);
}

void gst_vuq_cuda_force_ctx_set_context(GstElement* element, GstContext* context) {
    GstVUQCudaForceCtx* self = self_of(element);
    GST_DEBUG_OBJECT(self, "set context %s", gst_context_get_context_type(context));
    // Adopts an offered context only while the element holds none.
    gst_cuda_handle_set_context(element, context, static_cast<gint>(self->device_id),
                                &self->context);
    // Chaining up lets the parent class record the context too, whether or not it was adopted.
    GST_ELEMENT_CLASS(gst_vuq_cuda_force_ctx_parent_class)->set_context(element, context);
}

// Returning FALSE fails the state change, so a pipeline without a driver or a device cannot start.
gboolean gst_vuq_cuda_force_ctx_start(GstBaseTransform* trans) {
    GstVUQCudaForceCtx* self = self_of(trans);

    // The element is registered without the driver, so that it can be listed; it cannot
    // start without it.
    if (!vuq_cuda_load_library()) {
        GST_WARNING_OBJECT(self, "No available device, the CUDA driver library is not loaded");
        return FALSE;
    }
    int count = 0;
    // CuInit must succeed before the device count is asked; a count of zero is treated like a
    // driver error.
    CUresult result = CuInit(0);
    if (result == CUDA_SUCCESS) result = CuDeviceGetCount(&count);
    if (result != CUDA_SUCCESS || count == 0) {
        const char* name = nullptr;
        const char* text = nullptr;
        CuGetErrorName(result, &name);
        CuGetErrorString(result, &text);
        GST_WARNING_OBJECT(self, "No available device, cuDeviceGetCount ret: 0x%x: %s %s",
                           static_cast<unsigned>(result), GST_STR_NULL(name), GST_STR_NULL(text));
        return FALSE;
    }

    // An out-of-range id falls back to device 0 and is written back, so the property then reads 0.
    // For example, with 2 devices an id of 5 becomes 0, while 1 is kept.
    if (self->device_id >= static_cast<guint>(count)) {
        GST_WARNING_OBJECT(self, "No cuda-device-id %u fallback to 0", self->device_id);
        self->device_id = 0;
    }

    // Always a fresh context, also over one adopted while stopped.
    gst_clear_object(&self->context);
    self->context =
        gst_vuq_utils_cuda_context_new_with_flags(self->device_id, CU_CTX_SCHED_BLOCKING_SYNC);
    if (self->context == nullptr) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                          ("Failed to create CUDA context with device-id %u", self->device_id),
                          (nullptr));
        return FALSE;
    }

    // Setting the context on the element itself passes through set_context above; the have-context
    // message then takes the reference the new GstContext was created with.
    GstContext* context = gst_context_new_cuda_context(self->context);
    gst_element_set_context(GST_ELEMENT(self), context);
    gst_element_post_message(GST_ELEMENT(self),
                             gst_message_new_have_context(GST_OBJECT(self), context));
    return TRUE;
}

gboolean gst_vuq_cuda_force_ctx_stop(GstBaseTransform* trans) {
    // Dropping the context lets a later start, or a context offered while stopped, begin from
    // none.
    gst_clear_object(&self_of(trans)->context);
    return TRUE;
}

gboolean gst_vuq_cuda_force_ctx_query(GstBaseTransform* trans, GstPadDirection direction,
                                      GstQuery* query) {
    GstVUQCudaForceCtx* self = self_of(trans);
    // Only context queries are looked at; when the held context does not answer one, for example
    // because none is held yet, the parent class handles it like any other query.
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT) {
        GST_DEBUG_OBJECT(self, "handle context query %" GST_PTR_FORMAT, query);
        if (gst_cuda_handle_context_query(GST_ELEMENT(self), query, self->context)) return TRUE;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_vuq_cuda_force_ctx_parent_class)
        ->query(trans, direction, query);
}

} // namespace

extern "C" {

static void gst_vuq_cuda_force_ctx_class_init(GstVUQCudaForceCtxClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    object_class->set_property = gst_vuq_cuda_force_ctx_set_property;
    object_class->get_property = gst_vuq_cuda_force_ctx_get_property;
    object_class->dispose = gst_vuq_cuda_force_ctx_dispose;
    element_class->set_context = gst_vuq_cuda_force_ctx_set_context;
    trans_class->start = gst_vuq_cuda_force_ctx_start;
    trans_class->stop = gst_vuq_cuda_force_ctx_stop;
    trans_class->query = gst_vuq_cuda_force_ctx_query;
    // Buffers leave unchanged: the element is in passthrough from init, and only start, stop,
    // query and the context hooks are overridden.
    trans_class->passthrough_on_same_caps = TRUE;
    trans_class->transform_ip_on_passthrough = TRUE;

    // The upper bound G_MAXINT keeps every id representable as the gint handed to
    // gst_cuda_handle_set_context.
    g_object_class_install_property(
        object_class, PROP_CUDA_DEVICE_ID,
        g_param_spec_uint("cuda-device-id", "CUDA Device ID", "CUDA device ID to use", 0,
                          G_MAXINT, 0,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY |
                                                   G_PARAM_STATIC_STRINGS)));

    gst_element_class_set_static_metadata(element_class, "VUQ CUDA Force Ctx", "Filter/Video",
                                          "Force new CUDA context for upstream the elements",
                                          vuq_gst::plugin::AUTHOR);
    // Both pads take anything; the parent class makes them from these templates.
    GstCaps* any = gst_caps_new_any();
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_REQUEST, any));
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_REQUEST, any));
    gst_caps_unref(any);
}

static void gst_vuq_cuda_force_ctx_init(GstVUQCudaForceCtx* self) {
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

// Registration does not load the driver, so the element is listed even where start would fail.
gboolean gst_vuq_cuda_force_ctx_register(GstPlugin* plugin) {
    // The category is created once, even if the element is registered again.
    if (gst_vuq_cuda_force_ctx_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_cuda_force_ctx_debug, "vuqcudaforcectx", 0,
                                "vuqcudaforcectx element debug");
    }
    if (!gst_element_register(plugin, "vuqcudaforcectx", GST_RANK_NONE,
                              GST_TYPE_VUQ_CUDA_FORCE_CTX)) {
        GST_WARNING("Failed to register vuqcudaforcectx element");
        return FALSE;
    }
    return TRUE;
}

// The context must be writable, as gst_context_writable_structure requires. The device id is read
// from the CUDA context's own cuda-device-id property, so the two stored fields agree.
void context_set_cuda_context(GstContext* context, GstCudaContext* cuda_context) {
    g_return_if_fail(context != nullptr);
    guint device_id = 0;
    g_object_get(cuda_context, "cuda-device-id", &device_id, nullptr);
    GstStructure* structure = gst_context_writable_structure(context);
    gst_structure_set(structure, "gst.cuda.context", GST_TYPE_CUDA_CONTEXT, cuda_context,
                      "cuda-device-id", G_TYPE_UINT, device_id, nullptr);
}
}
