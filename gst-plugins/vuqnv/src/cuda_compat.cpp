#include <vuqnv/cuda_compat.h>

#include <vuqnv/vuqcudaloader.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudautils.h>

struct _VuqCudaStream {
    GstMiniObject parent;
    GstCudaContext* context;
    CUstream handle;
};

namespace {

// Streams in buffer-pool configurations are compared when a pool is configured again: one
// stream equals only itself.
gint compare_streams(const GValue* a, const GValue* b) {
    return g_value_get_boxed(a) == g_value_get_boxed(b) ? GST_VALUE_EQUAL : GST_VALUE_UNORDERED;
}

gchar* serialize_stream(const GValue* value) {
    return g_strdup_printf("%p", g_value_get_boxed(value));
}

// The buffer-pool configuration field that names the stream.
constexpr const char* kConfigStream = "cuda-stream";

void stream_free(VuqCudaStream* stream) {
    if (gst_cuda_context_push(stream->context)) {
        gst_cuda_result(CuStreamDestroy(stream->handle));
        gst_cuda_context_pop(nullptr);
    }
    gst_object_unref(stream->context);
    g_free(stream);
}

GQuark owned_handle_quark() {
    static GQuark quark = g_quark_from_static_string("vuq-cuda-owned-context");
    return quark;
}

void destroy_owned_handle(gpointer handle) {
    gst_cuda_result(CuCtxDestroy(static_cast<CUcontext>(handle)));
}

} // namespace

extern "C" {

GType vuq_cuda_stream_get_type(void) {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        const GType made = g_boxed_type_register_static(
            "VuqCudaStream", reinterpret_cast<GBoxedCopyFunc>(gst_mini_object_ref),
            reinterpret_cast<GBoxedFreeFunc>(gst_mini_object_unref));
        // GStreamer keeps a pointer to the table.
        static GstValueTable table{};
        table.type = made;
        table.compare = compare_streams;
        table.serialize = serialize_stream;
        gst_value_register(&table);
        g_once_init_leave(&type, made);
    }
    return type;
}

VuqCudaStream* vuq_cuda_stream_new(GstCudaContext* context) {
    g_return_val_if_fail(GST_IS_CUDA_CONTEXT(context), nullptr);
    if (!gst_cuda_context_push(context)) return nullptr;
    CUstream handle = nullptr;
    const bool made = gst_cuda_result(CuStreamCreate(&handle, CU_STREAM_DEFAULT));
    gst_cuda_context_pop(nullptr);
    if (!made) return nullptr;

    auto* stream = g_new0(VuqCudaStream, 1);
    gst_mini_object_init(GST_MINI_OBJECT_CAST(stream), 0, vuq_cuda_stream_get_type(), nullptr,
                         nullptr, reinterpret_cast<GstMiniObjectFreeFunction>(stream_free));
    stream->context = static_cast<GstCudaContext*>(gst_object_ref(context));
    stream->handle = handle;
    return stream;
}

VuqCudaStream* vuq_cuda_stream_ref(VuqCudaStream* stream) {
    return reinterpret_cast<VuqCudaStream*>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(stream)));
}

void vuq_cuda_stream_unref(VuqCudaStream* stream) {
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(stream));
}

void vuq_clear_cuda_stream(VuqCudaStream** stream) {
    if (*stream != nullptr) {
        vuq_cuda_stream_unref(*stream);
        *stream = nullptr;
    }
}

CUstream vuq_cuda_stream_get_handle(VuqCudaStream* stream) {
    return stream != nullptr ? stream->handle : nullptr;
}

VuqCudaStream* vuq_buffer_pool_config_get_cuda_stream(GstStructure* config) {
    VuqCudaStream* stream = nullptr;
    if (gst_structure_has_field_typed(config, kConfigStream, VUQ_TYPE_CUDA_STREAM)) {
        gst_structure_get(config, kConfigStream, VUQ_TYPE_CUDA_STREAM, &stream, nullptr);
    }
    return stream;
}

void vuq_buffer_pool_config_set_cuda_stream(GstStructure* config, VuqCudaStream* stream) {
    g_return_if_fail(stream != nullptr);
    gst_structure_set(config, kConfigStream, VUQ_TYPE_CUDA_STREAM, stream, nullptr);
}

GstCudaContext* vuq_cuda_context_new_with_flags(guint device_id, guint flags) {
    if (!vuq_cuda_load_library()) return nullptr;
    int count = 0;
    if (!gst_cuda_result(CuInit(0)) || !gst_cuda_result(CuDeviceGetCount(&count))) return nullptr;
    if (device_id >= static_cast<guint>(count)) {
        GST_WARNING("No CUDA device with id %u (%d devices)", device_id, count);
        return nullptr;
    }
    CUdevice device = 0;
    if (!gst_cuda_result(CuDeviceGet(&device, static_cast<int>(device_id)))) return nullptr;

    CUcontext handle = nullptr;
    if (!gst_cuda_result(CuCtxCreate(&handle, flags, device))) return nullptr;
    // Creation makes the context current on this thread; it is pushed again where it is used.
    CUcontext popped = nullptr;
    gst_cuda_result(CuCtxPopCurrent(&popped));

    GstCudaContext* context = gst_cuda_context_new_wrapped(handle, device);
    if (context == nullptr) {
        gst_cuda_result(CuCtxDestroy(handle));
        return nullptr;
    }
    // GStreamer's object does not destroy a handle it was given: the handle goes with the
    // object's data, which is released after the object's own finalisation.
    g_object_set_qdata_full(G_OBJECT(context), owned_handle_quark(), handle, destroy_owned_handle);
    return context;
}
}
