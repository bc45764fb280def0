/*
 * Builds the CUDA stream object, the stream-carrying buffer pool, contexts made with creation
 * flags, and memory over foreign device pointers, over GStreamer's CUDA library and the loader's
 * driver calls. A stream is a mini object that holds a context reference and a driver handle. It
 * travels as a boxed value in a pool configuration's "cuda-stream" field: the pool's set_config
 * keeps it, and its alloc_buffer attaches it to every memory of each new buffer. A memory's stream
 * lives in the memory's qdata, so vuq_cuda_memory_sync works for any CUDA memory, but waits only
 * while the NEED_SYNC flag is set. Wrapped memory keeps a host copy and two flags that tell each
 * map which way to copy first.
 */
#include <vuqnv/cuda_compat.h>

#include <vuqnv/vuqcudaloader.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudabufferpool.h>
#include <gst/cuda/gstcudamemory.h>
#include <gst/cuda/gstcudautils.h>

// context is a reference kept so that stream_free can make the stream's own context current when
// it destroys the handle.
struct _VuqCudaStream {
    GstMiniObject parent;
    GstCudaContext* context;
    CUstream handle;
};

namespace {

// Streams in buffer-pool configurations are compared when a pool is configured again: one
// stream equals only itself.
gint compare_streams(const GValue* a, const GValue* b) {
    // Streams compare by identity. Two configurations that name different streams never compare
    // equal; two that name the same stream do.
    return g_value_get_boxed(a) == g_value_get_boxed(b) ? GST_VALUE_EQUAL : GST_VALUE_UNORDERED;
}

// Only the address is printed. The table has no deserialise function, so a configuration that
// holds a stream cannot be parsed back from text.
gchar* serialize_stream(const GValue* value) {
    return g_strdup_printf("%p", g_value_get_boxed(value));
}

// The buffer-pool configuration field that names the stream.
constexpr const char* kConfigStream = "cuda-stream";

// Runs when the last reference is dropped. The handle is destroyed only when the context can be
// pushed. The context reference is dropped last, because destroying the stream needs that context
// current.
void stream_free(VuqCudaStream* stream) {
    if (gst_cuda_context_push(stream->context)) {
        gst_cuda_result(CuStreamDestroy(stream->handle));
        gst_cuda_context_pop(nullptr);
    }
    gst_object_unref(stream->context);
    g_free(stream);
}

// The key for the driver context handle on contexts made by vuq_cuda_context_new_with_flags. The
// function-local static is initialised once, thread-safely, by the language.
GQuark owned_handle_quark() {
    static GQuark quark = g_quark_from_static_string("vuq-cuda-owned-context");
    return quark;
}

// Destroy function for that qdata. The handle comes from CuCtxCreate and is destroyed when the
// GstCudaContext's data is cleared.
void destroy_owned_handle(gpointer handle) {
    gst_cuda_result(CuCtxDestroy(static_cast<CUcontext>(handle)));
}

// The key for a memory's stream. The qdata owns one reference, which vuq_cuda_stream_unref
// releases when the entry is replaced or removed.
GQuark memory_stream_quark() {
    static GQuark quark = g_quark_from_static_string("vuq-cuda-memory-stream");
    return quark;
}

// The pool: GStreamer's CUDA pool whose buffers' memories get the configuration's stream.
struct VuqCudaBufferPool {
    GstCudaBufferPool parent;
    // The configuration's stream as an owned reference, or null. It is replaced on every
    // set_config and dropped in dispose.
    VuqCudaStream* stream;
};

struct VuqCudaBufferPoolClass {
    GstCudaBufferPoolClass parent_class;
};

// GStreamer's CUDA pool class, set once in pool_class_init. Every override chains to it.
GstBufferPoolClass* pool_parent_class = nullptr;

// The stream is read before the parent runs. It replaces the previous one even when the
// configuration names none, so a configuration without the field stops new buffers from getting a
// stream.
gboolean pool_set_config(GstBufferPool* pool, GstStructure* config) {
    auto* self = reinterpret_cast<VuqCudaBufferPool*>(pool);
    // A new reference or null; ownership passes to self->stream.
    VuqCudaStream* stream = vuq_buffer_pool_config_get_cuda_stream(config);
    vuq_clear_cuda_stream(&self->stream);
    self->stream = stream;
    return pool_parent_class->set_config(pool, config);
}

GstFlowReturn pool_alloc_buffer(GstBufferPool* pool, GstBuffer** buffer,
                                GstBufferPoolAcquireParams* params) {
    auto* self = reinterpret_cast<VuqCudaBufferPool*>(pool);
    // Only freshly allocated buffers get the stream. Buffers the pool reuses are not touched
    // again.
    const GstFlowReturn ret = pool_parent_class->alloc_buffer(pool, buffer, params);
    if (ret == GST_FLOW_OK && self->stream != nullptr) {
        // Every memory of the buffer gets the same stream, and vuq_cuda_memory_set_stream takes a
        // reference for each one.
        for (guint i = 0; i < gst_buffer_n_memory(*buffer); ++i) {
            vuq_cuda_memory_set_stream(gst_buffer_peek_memory(*buffer, i), self->stream);
        }
    }
    return ret;
}

void pool_dispose(GObject* object) {
    // Dispose may run more than once. vuq_clear_cuda_stream nulls the field, so a second run drops
    // nothing.
    vuq_clear_cuda_stream(&reinterpret_cast<VuqCudaBufferPool*>(object)->stream);
    G_OBJECT_CLASS(pool_parent_class)->dispose(object);
}

void pool_class_init(gpointer klass, gpointer) {
    pool_parent_class = GST_BUFFER_POOL_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->dispose = pool_dispose;
    GST_BUFFER_POOL_CLASS(klass)->set_config = pool_set_config;
    GST_BUFFER_POOL_CLASS(klass)->alloc_buffer = pool_alloc_buffer;
}

// Registered once, thread-safely, as a child of GStreamer's CUDA pool type. No instance init is
// needed: GObject zeroes instance memory, so stream starts null.
GType pool_get_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_type_register_static_simple(
                                     GST_TYPE_CUDA_BUFFER_POOL, "VuqCudaBufferPool",
                                     sizeof(VuqCudaBufferPoolClass), pool_class_init,
                                     sizeof(VuqCudaBufferPool), nullptr, GTypeFlags(0)));
    }
    return type;
}

// Wrapped memory: GStreamer's CUDA memory record (context and video info, which consumers read),
// with the device memory, the host copy for host maps and the owner's notification in fields of
// its own. Its allocator, a kind of GStreamer's CUDA allocator, alone maps, copies and frees it.
struct WrappedMemory {
    // Must stay first, because the memory is cast to GstCudaMemory and GstMemory throughout.
    GstCudaMemory parent;
    // The device pointer of the owner passed to vuq_cuda_allocator_alloc_wrapped; nothing here
    // frees it.
    CUdeviceptr data;
    // A page-locked host copy of maxsize bytes. It is made by the first transfer in either
    // direction and freed with the memory.
    void* staging;
    // Serialises maps, unmaps and the flag changes they make.
    GMutex lock;
    gpointer user_data;
    GDestroyNotify notify;
};

struct WrappedAllocator {
    GstCudaAllocator parent;
};

struct WrappedAllocatorClass {
    GstCudaAllocatorClass parent_class;
};

// kNeedDownload is set while the device holds data that the host copy lacks; kNeedUpload marks the
// reverse.
constexpr GstMemoryFlags kNeedDownload =
    static_cast<GstMemoryFlags>(GST_CUDA_MEMORY_TRANSFER_NEED_DOWNLOAD);
constexpr GstMemoryFlags kNeedUpload =
    static_cast<GstMemoryFlags>(GST_CUDA_MEMORY_TRANSFER_NEED_UPLOAD);

// Copies the whole memory between the device and the host copy; the memory's lock is held.
gboolean transfer(WrappedMemory* memory, bool to_host) {
    GstMemory* mem = GST_MEMORY_CAST(memory);
    if (!gst_cuda_context_push(memory->parent.context)) return FALSE;
    gboolean done = TRUE;
    if (memory->staging == nullptr) {
        done = gst_cuda_result(CuMemAllocHost(&memory->staging, mem->maxsize));
    }
    if (done) {
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = to_host ? CU_MEMORYTYPE_DEVICE : CU_MEMORYTYPE_HOST;
        copy.srcDevice = memory->data;
        copy.srcHost = memory->staging;
        copy.srcPitch = mem->maxsize;
        copy.dstMemoryType = to_host ? CU_MEMORYTYPE_HOST : CU_MEMORYTYPE_DEVICE;
        copy.dstDevice = memory->data;
        copy.dstHost = memory->staging;
        copy.dstPitch = mem->maxsize;
        copy.WidthInBytes = mem->maxsize;
        copy.Height = 1;
        // The synchronous copy is ordered after work on the legacy default stream. Streams from
        // vuq_cuda_stream_new are blocking, so writes queued on them are waited for too.
        done = gst_cuda_result(CuMemcpy2D(&copy));
    }
    // Popped whether or not the allocation or the copy worked, matching the successful push.
    gst_cuda_context_pop(nullptr);
    return done;
}

// The size argument is unused; every map covers the whole memory. A CUDA map uploads pending host
// writes and returns the device pointer. A host map downloads when needed and returns the host
// copy. Example: after a host map for writing sets kNeedUpload, a later CUDA map copies host to
// device and clears the flag.
gpointer wrapped_map(GstMemory* mem, gsize, GstMapFlags flags) {
    auto* memory = reinterpret_cast<WrappedMemory*>(mem);
    gpointer data = nullptr;
    g_mutex_lock(&memory->lock);
    // A CUDA map leaves NEED_SYNC alone. wrapped_copy, for instance, calls vuq_cuda_memory_sync
    // itself after its CUDA maps.
    if ((flags & GST_MAP_CUDA) == GST_MAP_CUDA) {
        // When the upload fails, kNeedUpload stays set and the map returns null.
        if (GST_MEMORY_FLAG_IS_SET(mem, kNeedUpload) && !transfer(memory, false)) goto out;
        GST_MEMORY_FLAG_UNSET(mem, kNeedUpload);
        data = reinterpret_cast<gpointer>(memory->data);
        goto out;
    }
    // A write queued on the memory's stream lands before the host copy is made.
    vuq_cuda_memory_sync(mem);
    // A download runs when the host copy does not exist yet or is stale.
    if (memory->staging == nullptr || GST_MEMORY_FLAG_IS_SET(mem, kNeedDownload)) {
        if (!transfer(memory, true)) goto out;
    }
    GST_MEMORY_FLAG_UNSET(mem, kNeedDownload);
    // A host map for writing marks the host copy as newer at once, so a CUDA map taken while it is
    // still open uploads it.
    if ((flags & GST_MAP_WRITE) == GST_MAP_WRITE) GST_MINI_OBJECT_FLAG_SET(mem, kNeedUpload);
    data = memory->staging;
out:
    g_mutex_unlock(&memory->lock);
    return data;
}

void wrapped_unmap(GstMemory* mem, GstMapInfo* info) {
    auto* memory = reinterpret_cast<WrappedMemory*>(mem);
    g_mutex_lock(&memory->lock);
    // A write through either view marks the other view stale: CUDA writes set kNeedDownload, host
    // writes set kNeedUpload. Reads change no flag.
    if ((info->flags & GST_MAP_WRITE) == GST_MAP_WRITE) {
        GST_MINI_OBJECT_FLAG_SET(mem, (info->flags & GST_MAP_CUDA) == GST_MAP_CUDA ? kNeedDownload
                                                                               : kNeedUpload);
    }
    g_mutex_unlock(&memory->lock);
}

// A copy is GStreamer's own CUDA memory of the same layout, plane by plane.
GstMemory* wrapped_copy(GstMemory* mem, gssize, gssize) {
    auto* memory = reinterpret_cast<WrappedMemory*>(mem);
    GstCudaContext* context = memory->parent.context;
    const GstVideoInfo* info = &memory->parent.info;
    // gst_cuda_memory_init_once registered this allocator before any wrapped memory existed. The
    // reference from the lookup is dropped right after allocating.
    GstAllocator* allocator = gst_allocator_find(GST_CUDA_MEMORY_TYPE_NAME);
    GstMemory* copy = gst_cuda_allocator_alloc(GST_CUDA_ALLOCATOR(allocator), context, info);
    gst_object_unref(allocator);
    if (copy == nullptr) return nullptr;
    const GstVideoInfo* copy_info = &reinterpret_cast<GstCudaMemory*>(copy)->info;
    GstMapInfo src, dst;
    if (!gst_memory_map(mem, &src, static_cast<GstMapFlags>(GST_MAP_READ | GST_MAP_CUDA))) {
        gst_memory_unref(copy);
        return nullptr;
    }
    if (!gst_memory_map(copy, &dst, static_cast<GstMapFlags>(GST_MAP_WRITE | GST_MAP_CUDA))) {
        gst_memory_unmap(mem, &src);
        gst_memory_unref(copy);
        return nullptr;
    }
    // The stream is waited for before any plane is read. The plane copies are synchronous, so the
    // returned memory is complete and carries no stream.
    gboolean done = gst_cuda_context_push(context);
    vuq_cuda_memory_sync(mem);
    for (guint p = 0; done && p < GST_VIDEO_INFO_N_PLANES(info); ++p) {
        CUDA_MEMCPY2D plane{};
        plane.srcMemoryType = CU_MEMORYTYPE_DEVICE;
        plane.srcDevice = reinterpret_cast<CUdeviceptr>(src.data) + GST_VIDEO_INFO_PLANE_OFFSET(info, p);
        plane.srcPitch = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(info, p));
        plane.dstMemoryType = CU_MEMORYTYPE_DEVICE;
        plane.dstDevice =
            reinterpret_cast<CUdeviceptr>(dst.data) + GST_VIDEO_INFO_PLANE_OFFSET(copy_info, p);
        plane.dstPitch = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(copy_info, p));
        plane.WidthInBytes = static_cast<size_t>(GST_VIDEO_INFO_COMP_WIDTH(info, p)) *
                             static_cast<size_t>(GST_VIDEO_INFO_COMP_PSTRIDE(info, p));
        plane.Height = static_cast<size_t>(GST_VIDEO_INFO_COMP_HEIGHT(info, p));
        done = gst_cuda_result(CuMemcpy2D(&plane));
    }
    gst_cuda_context_pop(nullptr);
    // Both maps are released, the destination first, even after a failed plane copy; only then is
    // a failed copy dropped.
    gst_memory_unmap(copy, &dst);
    gst_memory_unmap(mem, &src);
    if (!done) {
        gst_memory_unref(copy);
        return nullptr;
    }
    return copy;
}

// Memory comes only from vuq_cuda_allocator_alloc_wrapped, so allocating through this allocator by
// size gives null.
GstMemory* wrapped_alloc(GstAllocator*, gsize, GstAllocationParams*) { return nullptr; }

// The host copy is freed inside the context, then the context reference is dropped, and the
// owner's notify runs last. The device memory itself is never freed here.
void wrapped_free(GstAllocator*, GstMemory* mem) {
    auto* memory = reinterpret_cast<WrappedMemory*>(mem);
    if (memory->staging != nullptr && gst_cuda_context_push(memory->parent.context)) {
        gst_cuda_result(CuMemFreeHost(memory->staging));
        gst_cuda_context_pop(nullptr);
    }
    gst_object_unref(memory->parent.context);
    g_mutex_clear(&memory->lock);
    if (memory->notify != nullptr) memory->notify(memory->user_data);
    g_free(memory);
}

// alloc refuses and free releases wrapped memory; map, unmap and copy are per-instance fields set
// in wrapped_allocator_init.
void wrapped_allocator_class_init(gpointer klass, gpointer) {
    GST_ALLOCATOR_CLASS(klass)->alloc = wrapped_alloc;
    GST_ALLOCATOR_CLASS(klass)->free = wrapped_free;
}

void wrapped_allocator_init(GTypeInstance* instance, gpointer) {
    // The parent's set up GStreamer's map functions; these replace them.
    GstAllocator* allocator = GST_ALLOCATOR(instance);
    allocator->mem_map = wrapped_map;
    allocator->mem_unmap_full = wrapped_unmap;
    allocator->mem_copy = wrapped_copy;
    // GST_MEMORY_FLAG_NO_SHARE, set on every wrapped memory, turns sharing off as well.
    allocator->mem_share = nullptr;
}

// One allocator per process, made once; ref_sink leaves the static holding the only reference,
// which is kept for the life of the process. CUSTOM_ALLOC marks it for direct use only.
// gst_cuda_memory_init_once runs first, so the CUDA allocator that wrapped_copy finds by name is
// registered.
GstAllocator* wrapped_allocator() {
    static GstAllocator* allocator = nullptr;
    if (g_once_init_enter(&allocator)) {
        gst_cuda_memory_init_once();
        const GType type = g_type_register_static_simple(
            GST_TYPE_CUDA_ALLOCATOR, "VuqCudaWrappedAllocator", sizeof(WrappedAllocatorClass),
            wrapped_allocator_class_init, sizeof(WrappedAllocator), wrapped_allocator_init,
            GTypeFlags(0));
        auto* made = static_cast<GstAllocator*>(g_object_new(type, nullptr));
        gst_object_ref_sink(made);
        GST_OBJECT_FLAG_SET(made, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
        g_once_init_leave(&allocator, made);
    }
    return allocator;
}

} // namespace

extern "C" {

GType vuq_cuda_stream_get_type(void) {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        // Boxed copy and free are mini-object ref and unref. Storing a stream in a GValue or a
        // configuration keeps a reference, and gst_structure_get returns a new one.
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
    // CU_STREAM_DEFAULT makes a blocking stream, ordered with the legacy default stream;
    // cuda_compat.h relies on this for GStreamer's synchronous copies.
    const bool made = gst_cuda_result(CuStreamCreate(&handle, CU_STREAM_DEFAULT));
    gst_cuda_context_pop(nullptr);
    if (!made) return nullptr;

    auto* stream = g_new0(VuqCudaStream, 1);
    // No copy or dispose function: streams are shared only by reference, never copied.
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

// A null *stream is allowed; the pointer itself must not be null.
void vuq_clear_cuda_stream(VuqCudaStream** stream) {
    if (*stream != nullptr) {
        vuq_cuda_stream_unref(*stream);
        *stream = nullptr;
    }
}

// A null handle makes driver calls use the legacy default stream, as in vuq_cuda_memory_sync for a
// memory without a stream.
CUstream vuq_cuda_stream_get_handle(VuqCudaStream* stream) {
    return stream != nullptr ? stream->handle : nullptr;
}

VuqCudaStream* vuq_buffer_pool_config_get_cuda_stream(GstStructure* config) {
    VuqCudaStream* stream = nullptr;
    // The type check stops a field of another type from being read as a stream. A missing field
    // gives null.
    if (gst_structure_has_field_typed(config, kConfigStream, VUQ_TYPE_CUDA_STREAM)) {
        gst_structure_get(config, kConfigStream, VUQ_TYPE_CUDA_STREAM, &stream, nullptr);
    }
    return stream;
}

void vuq_buffer_pool_config_set_cuda_stream(GstStructure* config, VuqCudaStream* stream) {
    // Null is refused rather than stored. A stream leaves a configuration only when its
    // "cuda-stream" field is removed.
    g_return_if_fail(stream != nullptr);
    gst_structure_set(config, kConfigStream, VUQ_TYPE_CUDA_STREAM, stream, nullptr);
}

// Steps: load the driver, CuInit, check the id against the device count, create, pop, wrap, then
// hand the handle to the object. Example: with 2 devices, ids 0 and 1 pass, and id 2 logs a
// warning and returns null.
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
    // flags go to the driver as given, for instance CU_CTX_SCHED_BLOCKING_SYNC (0x04) for the
    // blocking synchronisation that vuqutils.h describes.
    if (!gst_cuda_result(CuCtxCreate(&handle, flags, device))) return nullptr;
    // Creation makes the context current on this thread; it is pushed again where it is used.
    CUcontext popped = nullptr;
    gst_cuda_result(CuCtxPopCurrent(&popped));

    GstCudaContext* context = gst_cuda_context_new_wrapped(handle, device);
    if (context == nullptr) {
        // No object owns the handle yet, so it is destroyed here directly.
        gst_cuda_result(CuCtxDestroy(handle));
        return nullptr;
    }
    // GStreamer's object does not destroy a handle it was given: the handle goes with the
    // object's data, which is released after the object's own finalisation.
    g_object_set_qdata_full(G_OBJECT(context), owned_handle_quark(), handle, destroy_owned_handle);
    return context;
}

// Borrowed: the qdata holds the reference, so a caller that keeps the stream takes its own.
VuqCudaStream* vuq_cuda_memory_get_stream(GstMemory* memory) {
    return static_cast<VuqCudaStream*>(
        gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(memory), memory_stream_quark()));
}

void vuq_cuda_memory_set_stream(GstMemory* memory, VuqCudaStream* stream) {
    // Giving a memory the stream it already has does nothing. A null stream removes the entry, and
    // its destroy function drops the old reference.
    if (vuq_cuda_memory_get_stream(memory) == stream) return;
    gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(memory), memory_stream_quark(),
                              stream != nullptr ? vuq_cuda_stream_ref(stream) : nullptr,
                              reinterpret_cast<GDestroyNotify>(vuq_cuda_stream_unref));
}

// Only for CUDA memory, which is read as GstCudaMemory for its context. The flag alone decides
// whether to wait. It is cleared even when the context could not be pushed.
void vuq_cuda_memory_sync(GstMemory* memory) {
    if (!GST_MEMORY_FLAG_IS_SET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC)) return;
    auto* cuda = reinterpret_cast<GstCudaMemory*>(memory);
    if (gst_cuda_context_push(cuda->context)) {
        gst_cuda_result(
            CuStreamSynchronize(vuq_cuda_stream_get_handle(vuq_cuda_memory_get_stream(memory))));
        gst_cuda_context_pop(nullptr);
    }
    GST_MEMORY_FLAG_UNSET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
}

GstBufferPool* vuq_cuda_buffer_pool_new(GstCudaContext* context) {
    g_return_val_if_fail(GST_IS_CUDA_CONTEXT(context), nullptr);
    auto* pool = static_cast<GstCudaBufferPool*>(g_object_new(pool_get_type(), nullptr));
    // ref_sink leaves the caller with the pool's one reference. The context is stored directly in
    // GStreamer's pool record, with a reference of its own.
    gst_object_ref_sink(pool);
    pool->context = static_cast<GstCudaContext*>(gst_object_ref(context));
    return GST_BUFFER_POOL_CAST(pool);
}

GstMemory* vuq_cuda_allocator_alloc_wrapped(GstCudaContext* context, VuqCudaStream* stream,
                                            const GstVideoInfo* info, CUdeviceptr device,
                                            gpointer user_data, GDestroyNotify notify) {
    g_return_val_if_fail(GST_IS_CUDA_CONTEXT(context), nullptr);
    // A zero device pointer is refused.
    g_return_val_if_fail(info != nullptr && device != 0, nullptr);
    auto* memory = g_new0(WrappedMemory, 1);
    memory->parent.context = static_cast<GstCudaContext*>(gst_object_ref(context));
    // info is copied by value, so the caller's GstVideoInfo may go away after the call.
    // wrapped_copy reads its plane offsets and strides.
    memory->parent.info = *info;
    memory->data = device;
    g_mutex_init(&memory->lock);
    memory->user_data = user_data;
    memory->notify = notify;
    // The memory's size comes from the layout, so the caller's device memory must hold at least
    // that many bytes, since transfer copies them all. Example: 1280x720 RGBA with stride 5120
    // gives 3686400 bytes.
    const gsize size = GST_VIDEO_INFO_SIZE(info);
    // Host maps need a first download; sharing would hand out a part of a frame.
    gst_memory_init(GST_MEMORY_CAST(memory), GST_MEMORY_FLAG_NO_SHARE, wrapped_allocator(),
                    nullptr, size, 0, 0, size);
    GST_MINI_OBJECT_FLAG_SET(GST_MEMORY_CAST(memory), kNeedDownload);
    // The memory takes its own reference to the stream. NEED_SYNC is not set here, so a producer
    // that queues a write sets it itself.
    if (stream != nullptr) vuq_cuda_memory_set_stream(GST_MEMORY_CAST(memory), stream);
    return GST_MEMORY_CAST(memory);
}
}
