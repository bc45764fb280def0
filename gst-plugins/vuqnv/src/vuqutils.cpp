/*
 * Helps elements answer the allocation query when deciding their allocation. Both deciders take
 * the query's first pool entry, or the frame size of its caps when it offers none, configure a
 * pool for those caps with video meta, and write it back as the first entry. The system-memory
 * decider keeps any downstream pool; the CUDA one keeps only a CUDA pool of the given context and
 * also settles which CUDA stream is used, through *stream. Two further helpers create a CUDA
 * context with flags and give an element a blocking-sync context.
 */
#include <vuqnv/vuqutils.h>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudabufferpool.h>
#include <gst/cuda/gstcudautils.h>
#include <gst/video/video.h>

namespace {

// One allocation-pool entry as read from or written to the query; min and max stay 0 when the
// query offered none.
struct PoolEntry {
    GstBufferPool* pool = nullptr;
    guint size = 0;
    guint min = 0;
    guint max = 0;
    // The query offered an entry, which the chosen pool replaces.
    bool replace = false;
};

// The query's first pool entry, or the size of a frame of `caps` when it offers none.
bool first_entry(GstElement* element, GstQuery* query, GstCaps* caps, PoolEntry& entry) {
    // Only entry 0 is considered; further entries are left in the query as they are.
    if (gst_query_get_n_allocation_pools(query) > 0) {
        // The pool comes back with a reference, which the decider drops after storing the entry.
        gst_query_parse_nth_allocation_pool(query, 0, &entry.pool, &entry.size, &entry.min,
                                            &entry.max);
        entry.replace = true;
        return true;
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        GST_WARNING_OBJECT(element, "Invalid caps in allocation query %" GST_PTR_FORMAT, caps);
        return false;
    }
    // For example I420 at 64x48 gives 3072 luma bytes plus 768 for each chroma plane, 4608 in all.
    entry.size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&info));
    return true;
}

// Overwrites the offered entry rather than adding a second one, so downstream sees one answer at
// index 0.
void store_entry(GstQuery* query, const PoolEntry& entry) {
    if (entry.replace) {
        gst_query_set_nth_allocation_pool(query, 0, entry.pool, entry.size, entry.min, entry.max);
    } else {
        gst_query_add_allocation_pool(query, entry.pool, entry.size, entry.min, entry.max);
    }
}

} // namespace

extern "C" {

gboolean gst_vuq_utils_decide_allocation_sys(GstElement* element, GstQuery* query) {
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    // A query without caps cannot be answered, and the element's allocation fails.
    if (caps == nullptr) return FALSE;

    PoolEntry entry;
    if (!first_entry(element, query, caps, entry)) return FALSE;
    if (entry.pool == nullptr) {
        GST_DEBUG_OBJECT(element, "no downstream pool, create our pool");
        // A new pool holds one reference, dropped at the end once the query holds its own.
        entry.pool = gst_video_buffer_pool_new();
    }

    GstStructure* config = gst_buffer_pool_get_config(entry.pool);
    // With no downstream entry min and max are 0, so the pool has no lower or upper count.
    gst_buffer_pool_config_set_params(config, caps, entry.size, entry.min, entry.max);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_set_config(entry.pool, config);

    store_entry(query, entry);
    gst_object_unref(entry.pool);
    return TRUE;
}

gboolean gst_vuq_utils_decide_allocation_cuda(GstElement* element, GstQuery* query,
                                              GstCudaContext* context, VuqCudaStream** stream) {
    GstCaps* caps = nullptr;
    gst_query_parse_allocation(query, &caps, nullptr);
    if (caps == nullptr) return FALSE;

    // CUDA pools allocate through GStreamer's CUDA allocator, which exists once registered.
    gst_cuda_memory_init_once();

    PoolEntry entry;
    if (!first_entry(element, query, caps, entry)) return FALSE;
    // Only a CUDA pool of this very context can take our frames.
    if (entry.pool != nullptr && !(GST_IS_CUDA_BUFFER_POOL(entry.pool) &&
                                   GST_CUDA_BUFFER_POOL(entry.pool)->context == context)) {
        // Drops the downstream pool's reference and nulls the pointer, so a pool of our own is
        // made below.
        gst_clear_object(&entry.pool);
    }
    if (entry.pool == nullptr) {
        GST_DEBUG_OBJECT(element, "no downstream pool, create our pool");
        // Its memories carry the stream of its configuration.
        entry.pool = vuq_cuda_buffer_pool_new(context);
    }

    GstStructure* config = gst_buffer_pool_get_config(entry.pool);
    // A stream already set in the pool's configuration wins over the caller's: *stream is cleared
    // and then set to it.
    if (VuqCudaStream* pool_stream = vuq_buffer_pool_config_get_cuda_stream(config)) {
        GST_DEBUG_OBJECT(element, "Downstream CUDA stream is available");
        vuq_clear_cuda_stream(stream);
        *stream = pool_stream;
    } else if (*stream != nullptr) {
        GST_DEBUG_OBJECT(element, "Downstream CUDA stream is not available, use ours");
        vuq_buffer_pool_config_set_cuda_stream(config, *stream);
    }
    gst_buffer_pool_config_set_params(config, caps, entry.size, entry.min, entry.max);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_set_config(entry.pool, config);

    // The pool settles the size of its buffers (row pitch included).
    config = gst_buffer_pool_get_config(entry.pool);
    // Reads back the size the pool settled on, so the query states the size its buffers really
    // have.
    gst_buffer_pool_config_get_params(config, nullptr, &entry.size, nullptr, nullptr);
    gst_structure_free(config);

    store_entry(query, entry);
    gst_object_unref(entry.pool);
    return TRUE;
}

GstCudaContext* gst_vuq_utils_cuda_context_new_with_flags(guint device_id, guint flags) {
    return vuq_cuda_context_new_with_flags(device_id, flags);
}

void gst_vuq_utils_element_create_and_set_cuda_context(GstElement* element, guint device_id) {
    GstCudaContext* cuda_context =
        gst_vuq_utils_cuda_context_new_with_flags(device_id, CU_CTX_SCHED_BLOCKING_SYNC);
    if (cuda_context == nullptr) {
        // On failure an element error is posted and no context is set, so the element stays
        // without one.
        GST_ELEMENT_ERROR(element, RESOURCE, FAILED,
                          ("Failed to create CUDA context with device-id %u", device_id),
                          (nullptr));
        return;
    }
    GstContext* context = gst_context_new_cuda_context(cuda_context);
    gst_element_set_context(element, context);
    gst_context_unref(context);
    gst_object_unref(cuda_context);
}
}
