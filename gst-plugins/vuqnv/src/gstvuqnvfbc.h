#pragma once
// "vuqnvfbc": the live screen capture through NVIDIA's frame-buffer capture (NvFBC), of the whole
// X screen or a rectangle of it, into system or CUDA memory, paced by the pipeline clock at the
// negotiated frame rate. In no-copy mode it hands out NvFBC's own frame memory, one frame at a
// time.

#include <vuqnv/cuda_compat.h>
#include <vuqnv/driver/nvfbc.h>

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

extern "C" {

#define GST_TYPE_VUQ_NVFBC (gst_vuq_nvfbc_get_type())

// The element's state. Properties, the frame rate, the screen size, the in-use flag, the pending
// clock wait and the frame slot are guarded by the object lock; every use of the NvFBC handle by
// the session lock (taken before the object lock).
struct GstVUQNvFBC {
    GstPushSrc parent;

    guint cuda_device_id;
    GstCudaContext* cuda_context;
    VuqCudaStream* cuda_stream;
    GstVideoInfo* video_info;
    gboolean nvfbc_memory_in_use;
    // The bounded wait for that memory ran out: frames are copied until it is released.
    gboolean nvfbc_memory_wait_expired;
    // Whether the log said so already.
    gboolean nvfbc_copy_fallback_logged;
    guint32 screen_width;
    guint32 screen_height;
    gint fps_n;
    gint fps_d;
    guint offset_x;
    guint offset_y;
    guint width;
    guint height;
    gboolean no_copy;
    gboolean capture_pointer;

    GMutex session_lock;
    gboolean session_handle_created;
    NVFBC_SESSION_HANDLE handle;
    gboolean session_created;
    NVFBC_CREATE_CAPTURE_SESSION_PARAMS capture_config;
    void* frame_buffer;
    GstBuffer* prev_buffer;
    GstClockID pending_wait;
    gint64 last_frame_slot;
    gboolean box_or_scaling;
    gboolean add_info;

    // The no-copy mode of the session, as the last caps setting found the property.
    gboolean session_no_copy;
    // Set by unlock until unlock_stop: waits end at once.
    gboolean flushing;
    GCond flushing_cond;
};

struct GstVUQNvFBCClass {
    GstPushSrcClass parent_class;
    // CUDA devices found when the element was registered.
    guint32 cuda_device_count;
};

GType gst_vuq_nvfbc_get_type(void);

// Registers "vuqnvfbc" and its frame meta; FALSE, with a warning, when NvFBC cannot be loaded.
gboolean gst_vuq_nvfbc_register(GstPlugin* plugin);

// Frame pacing on the pipeline clock: the time stamp and duration of the next frame. OK, or
// FLUSHING when unlocked, NOT_NEGOTIATED for an unusable frame rate, ERROR without a clock.
GstFlowReturn gst_vuq_nvfbc_wait(GstVUQNvFBC* self, GstClockTime* timestamp,
                                 GstClockTime* duration);

// Waits, slot by slot, until no buffer wraps NvFBC's frame memory, for about one frame interval
// at most: downstream may keep a buffer for as long as it likes. The caller holds the object
// lock. The last clock wait's result (OK when nothing was waited for).
GstClockReturn wait_until_memory_is_released(GstVUQNvFBC* self);

// Waits until the previous buffer's queued CUDA copy has finished.
void sync_prev_buf(GstVUQNvFBC* self);

// The caps of the element's pad: CUDA memory first when there are CUDA devices, then system
// memory; with NV12 and Y444 when `yuv`.
GstCaps* gst_vuq_nvfbc_caps(guint32 cuda_devices, gboolean yuv);

// The number of CUDA devices, 0 unless found; a failed look is a warning in `category`.
guint32 gst_vuq_nvfbc_cuda_device_count(GstDebugCategory* category);

// Adds the "VUQ_NvFBC_Info" meta with NvFBC's new-frame flag.
gboolean gst_vuq_nvfbc_add_frame_info_meta(GstBuffer* buffer, const NVFBC_FRAME_GRAB_INFO* info);

// The custom query and meta through which a downstream element asks for, and gets, NvFBC's
// frame information.
#define VUQ_NVFBC_ADD_INFO_QUERY "VUQ_NvFBC_AddInfo"
#define VUQ_NVFBC_INFO_META "VUQ_NvFBC_Info"
}
