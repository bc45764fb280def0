/*
 * A live push source capturing the screen through NvFBC into system or CUDA memory at the
 * negotiated frame rate. get_caps or start opens the handle and reads the screen size; set_caps
 * builds the capture session from caps and properties, rebuilding it only on change. Each frame
 * waits in gst_vuq_nvfbc_wait for its clock slot, then with_session binds the handle's context
 * under session_lock and either copies the grab into a base-class buffer (fill) or, with no-copy,
 * wraps NvFBC's own frame memory (create), copying while downstream still holds the last one. The
 * object lock guards properties, pacing, flushing and the in-use flags.
 */
#include "gstvuqnvfbc.h"

#include <vuqnv/vuqcudaloader.h>
#include <vuqnv/vuqnvfbcloader.h>
#include <vuqnv/vuqutils.h>

#include <vuq_gst/plugin.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudacontext.h>
#include <gst/cuda/gstcudaloader.h>
#include <gst/cuda/gstcudamemory.h>
#include <gst/cuda/gstcudautils.h>

#include <algorithm>
#include <cstring>

GST_DEBUG_CATEGORY_STATIC(gst_vuq_nvfbc_debug);
// Looked up at registration as GStreamer's own GST_CONTEXT category, under which the have-context
// message is logged.
GST_DEBUG_CATEGORY_STATIC(GST_CAT_CONTEXT);
#define GST_CAT_DEFAULT gst_vuq_nvfbc_debug

namespace {

enum {
    PROP_0,
    PROP_NO_COPY,
    PROP_CUDA_DEVICE_ID,
    PROP_CAPTURE_POINTER,
    PROP_OFFSET_X,
    PROP_OFFSET_Y,
    PROP_WIDTH,
    PROP_HEIGHT,
};

// The caps the element offers; the YUV variants only where the capture size allows them.
constexpr const char* kSysYuvCaps =
    "video/x-raw, format = (string) { BGRx, xRGB, RGB, RGBx, NV12, Y444 }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 1, max ]";
constexpr const char* kSysCaps =
    "video/x-raw, format = (string) { BGRx, xRGB, RGB, RGBx }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 1, max ]";
constexpr const char* kCudaYuvCaps =
    "video/x-raw(memory:CUDAMemory), format = (string) { BGRx, RGB, RGBx, NV12, Y444 }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 1, max ]";
constexpr const char* kCudaCaps =
    "video/x-raw(memory:CUDAMemory), format = (string) { BGRx, RGB, RGBx }, "
    "width = (int) [ 1, max ], height = (int) [ 1, max ], framerate = (fraction) [ 1, max ]";

// How long a CUDA session may stay at its first frame before the capture gives up, and the
// pause between the grabs meanwhile.
constexpr gint64 kFirstFrameLimitUs = G_USEC_PER_SEC;
constexpr gint64 kFirstFramePauseUs = 35000;

// Set by base_class_init, which GLib runs for the base type's class and again for each derived
// class; for the registered element it ends up as the base type's class, whose slots are those
// inherited from GstPushSrc, and all chaining up goes there.
GstElementClass* parent_class = nullptr;

// Class data of the registered type: the CUDA device count found at registration.
struct ClassData {
    gint refs;
    guint32 cuda_device_count;
};

GstVUQNvFBC* self_of(gpointer object) { return reinterpret_cast<GstVUQNvFBC*>(object); }

// Read from the instance's class, where class_init stored the count found at registration.
guint32 device_count_of(gpointer object) {
    return reinterpret_cast<GstVUQNvFBCClass*>(G_OBJECT_GET_CLASS(object))->cuda_device_count;
}

// The caps offered: CUDA first when there are CUDA devices.
GstCaps* offered_caps(guint32 cuda_devices, bool yuv) {
    // Example: with no CUDA devices and yuv false only the four packed system-memory formats are
    // offered; with devices the CUDA structure comes first in the caps and so first in negotiation
    // order.
    GstCaps* caps = gst_caps_new_empty();
    if (cuda_devices > 0) {
        gst_caps_append(caps, gst_caps_from_string(yuv ? kCudaYuvCaps : kCudaCaps));
    }
    gst_caps_append(caps, gst_caps_from_string(yuv ? kSysYuvCaps : kSysCaps));
    return caps;
}

// Posts an error that follows an NvFBC call: the status as a detail, NvFBC's own text as the
// debug text. The session lock is held (the text belongs to the handle).
#define NVFBC_ELEMENT_ERROR(self, domain, code, text, status)                                \
    GST_ELEMENT_ERROR_WITH_DETAILS((self), domain, code, text,                              \
                                   ("NvFBC error: %s", NvFBCGetLastErrorStr((self)->handle)), \
                                   ("nvfbc-status-code", G_TYPE_INT, static_cast<gint>(status), \
                                    NULL))
#define NVFBC_ELEMENT_WARNING(self, domain, code, text, status)                              \
    GST_ELEMENT_WARNING_WITH_DETAILS((self), domain, code, text,                            \
                                     ("NvFBC error: %s", NvFBCGetLastErrorStr((self)->handle)), \
                                     ("nvfbc-status-code", G_TYPE_INT,                        \
                                      static_cast<gint>(status), NULL))

const char* yes_no(NVFBC_BOOL value) { return value ? "TRUE" : "FALSE"; }

// Frame slots of the frame rate n/d: slot(t) and the start of slot k, in running time.
gint64 slot_of(GstClockTime t, gint n, gint d) {
    // slot_of is floor(t·n / (d·1 s)) and slot_start its inverse. Example at 25/1: t = 100 ms
    // gives 2.5, so slot 2, and slot 3 starts at 3 s / 25 = 120 ms.
    return static_cast<gint64>(gst_util_uint64_scale(t, static_cast<guint64>(n),
                                                     static_cast<guint64>(d) * GST_SECOND));
}

GstClockTime slot_start(gint64 k, gint n, gint d) {
    return gst_util_uint64_scale(static_cast<guint64>(k), static_cast<guint64>(d) * GST_SECOND,
                                 static_cast<guint64>(n));
}

// The capture size: the properties, or what the screen leaves right of and below the offsets.
// The object lock is held.
void capture_size(GstVUQNvFBC* self, guint32* width, guint32* height) {
    *width = self->width != 0 ? self->width : self->screen_width - self->offset_x;
    *height = self->height != 0 ? self->height : self->screen_height - self->offset_y;
}

// NvFBC's layout of a frame: planes one after the other, rows without padding.
struct PlaneLayout {
    gsize offset;
    gsize stride;
    gsize row_bytes;
    guint rows;
};

// Fills `planes` and returns the frame's total bytes; component p stands for plane p, which fits
// the offered formats. Example NV12 1920x1080: plane 0 has 1080 rows of 1920 bytes at offset 0;
// plane 1 has 540 rows of 960 two-byte pairs, 1920 bytes, at offset 2073600; the total is 3110400.
gsize nvfbc_layout(const GstVideoInfo* info, PlaneLayout planes[GST_VIDEO_MAX_PLANES]) {
    gsize offset = 0;
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(info); ++p) {
        planes[p].offset = offset;
        planes[p].row_bytes = static_cast<gsize>(GST_VIDEO_INFO_COMP_WIDTH(info, p)) *
                              static_cast<gsize>(GST_VIDEO_INFO_COMP_PSTRIDE(info, p));
        planes[p].stride = planes[p].row_bytes;
        planes[p].rows = static_cast<guint>(GST_VIDEO_INFO_COMP_HEIGHT(info, p));
        offset += planes[p].stride * planes[p].rows;
    }
    return offset;
}

// Whether NvFBC's frame can be handed out as a frame of `info`: it is as long as the video
// size and laid out as `info` says.
bool wrappable(const GstVideoInfo* info, const NVFBC_FRAME_GRAB_INFO& frame) {
    // A frame shorter than the default video size cannot back a buffer of that size.
    if (frame.dwByteSize < GST_VIDEO_INFO_SIZE(info)) return false;
    PlaneLayout planes[GST_VIDEO_MAX_PLANES];
    nvfbc_layout(info, planes);
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(info); ++p) {
        // GstVideoInfo rounds strides of some formats up to 4 bytes while NvFBC packs its rows:
        // RGB at width 1366 has 4098-byte rows but a 4100-byte stride, so such frames are copied
        // rather than wrapped.
        if (planes[p].offset != GST_VIDEO_INFO_PLANE_OFFSET(info, p) ||
            static_cast<gint>(planes[p].stride) != GST_VIDEO_INFO_PLANE_STRIDE(info, p)) {
            return false;
        }
    }
    return true;
}

// A copy reads NvFBC's frame within its byte size only: a shorter frame than its format needs
// is an error.
bool frame_covers_layout(GstVUQNvFBC* self, const NVFBC_FRAME_GRAB_INFO& frame) {
    PlaneLayout planes[GST_VIDEO_MAX_PLANES];
    // Example: NV12 1920x1080 needs 3110400 bytes; a grab reporting fewer fails the copy before
    // any row is read.
    const gsize needed = nvfbc_layout(self->video_info, planes);
    if (frame.dwByteSize >= needed) return true;
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Frame is shorter than the video size"),
                      ("NvFBC delivered %u bytes, the frame needs %" G_GSIZE_FORMAT,
                       frame.dwByteSize, needed));
    return false;
}

void add_video_meta(GstBuffer* buffer, const GstVideoInfo* info) {
    // The meta carries the offsets and strides of `info`, by which downstream maps the buffer; for
    // wrapped NvFBC memory wrappable has checked that they match NvFBC's layout.
    GstVideoInfo layout = *info;
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(info),
                                   GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                                   GST_VIDEO_INFO_N_PLANES(info), layout.offset, layout.stride);
}

void stamp(GstBuffer* buffer, GstClockTime timestamp, GstClockTime duration) {
    GST_BUFFER_PTS(buffer) = timestamp;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;
}

// Properties.

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    // Each change is made under the object lock; offsets, sizes and the cursor are read at the
    // next get_caps, set_caps or grab, and no-copy only with the next session.
    GstVUQNvFBC* self = self_of(object);
    auto set_bool = [&](gboolean* field) {
        const gboolean changed = g_value_get_boolean(value);
        GST_OBJECT_LOCK(self);
        GST_INFO_OBJECT(self, "Change property %s from %s to %s", spec->name,
                        *field ? "TRUE" : "FALSE", changed ? "TRUE" : "FALSE");
        *field = changed;
        GST_OBJECT_UNLOCK(self);
    };
    auto set_uint = [&](guint* field) {
        const guint changed = g_value_get_uint(value);
        GST_OBJECT_LOCK(self);
        GST_INFO_OBJECT(self, "Change property %s from %u to %u", spec->name, *field, changed);
        *field = changed;
        GST_OBJECT_UNLOCK(self);
    };
    switch (id) {
    case PROP_NO_COPY: set_bool(&self->no_copy); break;
    case PROP_CAPTURE_POINTER: set_bool(&self->capture_pointer); break;
    case PROP_OFFSET_X: set_uint(&self->offset_x); break;
    case PROP_OFFSET_Y: set_uint(&self->offset_y); break;
    case PROP_WIDTH: set_uint(&self->width); break;
    case PROP_HEIGHT: set_uint(&self->height); break;
    case PROP_CUDA_DEVICE_ID: {
        const guint device_id = g_value_get_uint(value);
        // An out-of-range id keeps the old value with a warning; with one device only 0 is
        // accepted.
        if (device_id >= device_count_of(object)) {
            GST_WARNING_OBJECT(self, "%u is not a valid cuda device id", device_id);
            break;
        }
        set_uint(&self->cuda_device_id);
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstVUQNvFBC* self = self_of(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_NO_COPY: g_value_set_boolean(value, self->no_copy); break;
    case PROP_CAPTURE_POINTER: g_value_set_boolean(value, self->capture_pointer); break;
    case PROP_CUDA_DEVICE_ID: g_value_set_uint(value, self->cuda_device_id); break;
    case PROP_OFFSET_X: g_value_set_uint(value, self->offset_x); break;
    case PROP_OFFSET_Y: g_value_set_uint(value, self->offset_y); break;
    case PROP_WIDTH: g_value_set_uint(value, self->width); break;
    case PROP_HEIGHT: g_value_set_uint(value, self->height); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// The NvFBC handle and session. The session lock is held by the callers of all of these.

gboolean bind_context(GstVUQNvFBC* self, NVFBCSTATUS* status) {
    // Callers bracket their uses of the handle with bind and release, as get_caps, set_caps and
    // the streaming thread reach it from different threads under session_lock.
    NVFBC_BIND_CONTEXT_PARAMS params{};
    *status = NvFBCBindContext(self->handle, &params);
    return *status == NVFBC_SUCCESS;
}

gboolean release_context(GstVUQNvFBC* self, NVFBCSTATUS* status) {
    NVFBC_RELEASE_CONTEXT_PARAMS params{};
    *status = NvFBCReleaseContext(self->handle, &params);
    return *status == NVFBC_SUCCESS;
}

// The flag is cleared whatever the status, so close does not try a failed destroy again.
NVFBCSTATUS destroy_handle(GstVUQNvFBC* self) {
    NVFBC_DESTROY_HANDLE_PARAMS params{};
    const NVFBCSTATUS status = NvFBCDestroyHandle(self->handle, &params);
    self->session_handle_created = FALSE;
    return status;
}

// After any failure the handle is destroyed again and session_handle_created stays FALSE, so the
// next get_caps or start tries anew. The context is released at the end, leaving it bound to no
// thread.
gboolean gst_vuq_nvfbc_open(GstVUQNvFBC* self) {
    NVFBC_CREATE_HANDLE_PARAMS create{};
    NVFBCSTATUS status = NvFBCCreateHandle(&self->handle, &create);
    if (status != NVFBC_SUCCESS) {
        GST_ELEMENT_ERROR_WITH_DETAILS(self, RESOURCE, OPEN_READ, ("Cannot create handle"),
                                       (nullptr),
                                       ("nvfbc-status-code", G_TYPE_INT, static_cast<gint>(status),
                                        NULL));
        return FALSE;
    }
    self->session_handle_created = TRUE;

    NVFBC_GET_STATUS_PARAMS info{};
    status = NvFBCGetStatus(self->handle, &info);
    if (status != NVFBC_SUCCESS) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot get status"), status);
        destroy_handle(self);
        return FALSE;
    }
    GST_INFO_OBJECT(self,
                    "NvFBC version:%u.%u, size:%ux%u, capture{possible:%s, running:%s, "
                    "creatable:%s}, XRANDR:%s, outputs:%u",
                    (info.dwNvFBCVersion >> 8) & 0xf, info.dwNvFBCVersion & 0xf,
                    info.screenSize.w, info.screenSize.h, yes_no(info.bIsCapturePossible),
                    yes_no(info.bCurrentlyCapturing), yes_no(info.bCanCreateNow),
                    yes_no(info.bXRandRAvailable), info.dwOutputNum);
    // Under the object lock, as capture_size reads the screen size with it held.
    GST_OBJECT_LOCK(self);
    self->screen_width = info.screenSize.w;
    self->screen_height = info.screenSize.h;
    GST_OBJECT_UNLOCK(self);

    if (!release_context(self, &status)) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot release context"), status);
        destroy_handle(self);
        return FALSE;
    }
    return TRUE;
}

// Called with session_lock held and the handle's context bound. The in-use flags are cleared even
// when the wait ran out, so the next session starts without them; memory downstream still holds at
// that point is reported as an error.
NVFBCSTATUS gst_vuq_nvfbc_destroy_session(GstVUQNvFBC* self) {
    GST_OBJECT_LOCK(self);
    wait_until_memory_is_released(self);
    const gboolean still_in_use = self->nvfbc_memory_in_use;
    self->nvfbc_memory_in_use = FALSE;
    self->nvfbc_memory_wait_expired = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (still_in_use) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot wait until used memory is released"),
                          (nullptr));
    }
    // A system session may have no CUDA context; then nothing is pushed and nothing is logged.
    // With one, it is pushed so that the previous buffer's queued copy can be waited for before
    // NvFBC's frame goes with the session.
    const bool pushed = self->cuda_context != nullptr && gst_cuda_context_push(self->cuda_context);
    if (self->cuda_context != nullptr && !pushed) GST_ERROR_OBJECT(self, "Cannot push CUDA context");
    sync_prev_buf(self);
    gst_clear_buffer(&self->prev_buffer);

    NVFBC_DESTROY_CAPTURE_SESSION_PARAMS params{};
    const NVFBCSTATUS status = NvFBCDestroyCaptureSession(self->handle, &params);
    self->session_created = FALSE;
    // The system frame belongs to the session, so its address goes with it.
    self->frame_buffer = nullptr;

    if (pushed && !gst_cuda_context_pop(nullptr)) GST_ERROR_OBJECT(self, "Cannot pop CUDA context");
    return status;
}

// Called from stop and finalize. A failed bind only warns: destroying the session and the handle
// is still tried. The previous buffer, stream, context and video info go even without a handle, so
// the next run creates them afresh.
void gst_vuq_nvfbc_close(GstVUQNvFBC* self) {
    g_mutex_lock(&self->session_lock);
    if (self->session_handle_created) {
        NVFBCSTATUS status = NVFBC_SUCCESS;
        if (!bind_context(self, &status)) {
            NVFBC_ELEMENT_WARNING(self, RESOURCE, FAILED, ("Cannot bind context"), status);
        }
        if (self->session_created) {
            status = gst_vuq_nvfbc_destroy_session(self);
            if (status != NVFBC_SUCCESS) {
                NVFBC_ELEMENT_WARNING(self, RESOURCE, CLOSE, ("Cannot destroy session"), status);
            }
        }
        status = destroy_handle(self);
        if (status != NVFBC_SUCCESS) {
            GST_ELEMENT_WARNING_WITH_DETAILS(self, RESOURCE, CLOSE, ("Cannot destroy handle"),
                                             (nullptr),
                                             ("nvfbc-status-code", G_TYPE_INT,
                                              static_cast<gint>(status), NULL));
        }
    }
    gst_clear_buffer(&self->prev_buffer);
    vuq_clear_cuda_stream(&self->cuda_stream);
    gst_clear_object(&self->cuda_context);
    if (self->video_info != nullptr) {
        gst_video_info_free(self->video_info);
        self->video_info = nullptr;
    }
    g_mutex_unlock(&self->session_lock);
}

// The NvFBC buffer format of a negotiated format, or -1.
gint buffer_format(GstVideoFormat format) {
    // -1 only for formats outside the caps lists.
    switch (format) {
    case GST_VIDEO_FORMAT_RGBx: return NVFBC_BUFFER_FORMAT_RGBA;
    case GST_VIDEO_FORMAT_BGRx: return NVFBC_BUFFER_FORMAT_BGRA;
    case GST_VIDEO_FORMAT_xRGB: return NVFBC_BUFFER_FORMAT_ARGB;
    case GST_VIDEO_FORMAT_RGB: return NVFBC_BUFFER_FORMAT_RGB;
    case GST_VIDEO_FORMAT_Y444: return NVFBC_BUFFER_FORMAT_YUV444P;
    case GST_VIDEO_FORMAT_NV12: return NVFBC_BUFFER_FORMAT_NV12;
    default: return -1;
    }
}

gboolean map_format(GstVUQNvFBC* self, const GstVideoInfo* info, NVFBC_BUFFER_FORMAT* format) {
    const gint mapped = buffer_format(GST_VIDEO_INFO_FORMAT(info));
    if (mapped < 0) {
        GST_ELEMENT_ERROR(self, CORE, NOT_IMPLEMENTED,
                          ("Unsupported video format %s", GST_VIDEO_INFO_NAME(info)), (nullptr));
        return FALSE;
    }
    *format = static_cast<NVFBC_BUFFER_FORMAT>(mapped);
    return TRUE;
}

// NvFBC stores the address of its system frame through ppBuffer, so frame_buffer points at the
// frame each grab fills; no difference map is asked for.
gboolean gst_vuq_nvfbc_set_caps_sys(GstVUQNvFBC* self, const GstVideoInfo* info) {
    NVFBC_TOSYS_SETUP_PARAMS params{};
    if (!map_format(self, info, &params.eBufferFormat)) return FALSE;
    params.ppBuffer = &self->frame_buffer;
    params.bWithDiffMap = NVFBC_FALSE;
    const NVFBCSTATUS status = NvFBCToSysSetUp(self->handle, &params);
    if (status != NVFBC_SUCCESS) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot setup session"), status);
        return FALSE;
    }
    return TRUE;
}

// The CUDA context, created here unless set_context brought one, and the stream are kept across
// sessions and go only in close; NvFBC's setup runs with the context pushed.
gboolean gst_vuq_nvfbc_set_caps_cuda(GstVUQNvFBC* self, const GstVideoInfo* info) {
    NVFBC_TOCUDA_SETUP_PARAMS params{};
    if (!map_format(self, info, &params.eBufferFormat)) return FALSE;

    if (self->cuda_context == nullptr) {
        GST_OBJECT_LOCK(self);
        const guint device_id = self->cuda_device_id;
        GST_OBJECT_UNLOCK(self);
        self->cuda_context =
            gst_vuq_utils_cuda_context_new_with_flags(device_id, CU_CTX_SCHED_BLOCKING_SYNC);
        if (self->cuda_context == nullptr) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                              ("Failed to create CUDA context with device-id %u", device_id),
                              (nullptr));
            return FALSE;
        }
        // Set on the element itself and posted as have-context, so that other elements of the
        // pipeline can share the context.
        GstContext* context = gst_context_new_cuda_context(self->cuda_context);
        gst_element_set_context(GST_ELEMENT(self), context);
        GST_CAT_INFO_OBJECT(GST_CAT_CONTEXT, self,
                            "posting have context (%p) message with CUDA context (%p)", context,
                            self->cuda_context);
        gst_element_post_message(GST_ELEMENT(self),
                                 gst_message_new_have_context(GST_OBJECT(self), context));
    }
    if (self->cuda_stream == nullptr) {
        self->cuda_stream = vuq_cuda_stream_new(self->cuda_context);
        if (self->cuda_stream == nullptr) {
            // A null stream makes the copies queue on the default stream.
            GST_WARNING_OBJECT(self, "Cannot create CUDA stream, will use default stream");
        }
    }
    if (!gst_cuda_context_push(self->cuda_context)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot push CUDA context"), (nullptr));
        return FALSE;
    }
    const NVFBCSTATUS status = NvFBCToCudaSetUp(self->handle, &params);
    if (status != NVFBC_SUCCESS) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot setup cuda session"), status);
        gst_cuda_context_pop(nullptr);
        return FALSE;
    }
    if (!gst_cuda_context_pop(nullptr)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot pop CUDA context"), (nullptr));
        return FALSE;
    }
    return TRUE;
}

// Virtual methods.

void finalize(GObject* object) {
    // close runs here too, for an element finalized without stop.
    GstVUQNvFBC* self = self_of(object);
    gst_vuq_nvfbc_close(self);
    g_mutex_clear(&self->session_lock);
    g_cond_clear(&self->flushing_cond);
    G_OBJECT_CLASS(parent_class)->finalize(object);
}

void dispose(GObject* object) { G_OBJECT_CLASS(parent_class)->dispose(object); }

// Takes a CUDA context offered by the pipeline for the configured device id into cuda_context;
// set_caps_cuda creates none while one is there.
void set_context(GstElement* element, GstContext* context) {
    GstVUQNvFBC* self = self_of(element);
    GST_DEBUG_OBJECT(self, "set context %s", gst_context_get_context_type(context));
    GST_OBJECT_LOCK(self);
    const guint device_id = self->cuda_device_id;
    GST_OBJECT_UNLOCK(self);
    gst_cuda_handle_set_context(element, context, static_cast<gint>(device_id),
                                &self->cuda_context);
    parent_class->set_context(element, context);
}

// Fixation toward the capture size needs the screen size, which only an open handle has given;
// otherwise only the base class fixates. Example: screen width 1920, offset-x 100 and width 0
// fixate the width toward 1820, the rate toward 25/1.
GstCaps* fixate(GstBaseSrc* src, GstCaps* caps) {
    GstVUQNvFBC* self = self_of(src);
    g_mutex_lock(&self->session_lock);
    const gboolean open = self->session_handle_created;
    g_mutex_unlock(&self->session_lock);
    if (open) {
        guint32 width = 0, height = 0;
        GST_OBJECT_LOCK(self);
        capture_size(self, &width, &height);
        GST_OBJECT_UNLOCK(self);
        caps = gst_caps_make_writable(caps);
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            GstStructure* structure = gst_caps_get_structure(caps, i);
            gst_structure_fixate_field_nearest_fraction(structure, "framerate", 25, 1);
            if (gst_structure_has_field(structure, "width")) {
                gst_structure_fixate_field_nearest_int(structure, "width",
                                                       static_cast<gint>(width));
            }
            if (gst_structure_has_field(structure, "height")) {
                gst_structure_fixate_field_nearest_int(structure, "height",
                                                       static_cast<gint>(height));
            }
        }
    }
    return GST_BASE_SRC_CLASS(parent_class)->fixate(src, caps);
}

GstCaps* get_caps(GstBaseSrc* src, GstCaps*) {
    GstVUQNvFBC* self = self_of(src);
    g_mutex_lock(&self->session_lock);
    // The handle is opened here on first need, as the offered caps depend on the screen size;
    // without it the template caps are returned.
    const gboolean open = self->session_handle_created || gst_vuq_nvfbc_open(self);
    g_mutex_unlock(&self->session_lock);
    if (!open) return gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));

    GST_OBJECT_LOCK(self);
    // A crop that leaves the screen resets all four crop properties to full screen. Example: on a
    // 1920-wide screen offset-x 1800 with width 200 ends at 2000 and is reset; so is offset-x 2000
    // with width 0.
    const bool overflow =
        static_cast<guint32>(self->offset_x + self->width) > self->screen_width ||
        static_cast<guint32>(self->offset_y + self->height) > self->screen_height;
    if (overflow) {
        self->offset_x = self->offset_y = self->width = self->height = 0;
    }
    guint32 width = 0, height = 0;
    capture_size(self, &width, &height);
    GST_OBJECT_UNLOCK(self);
    if (overflow) GST_WARNING_OBJECT(self, "Incorrect crop values, fallback to full screen");

    // YUV needs a width divisible by 4 and an even height: a 1366x768 capture is offered packed
    // RGB formats only.
    const bool yuv = width % 4 == 0 && height % 2 == 0;
    if (!yuv) {
        GST_WARNING_OBJECT(self,
                           "YUV formats not supported because width (%u) is not a multiple of 4 "
                           "or height (%u) is not a multiple of 2",
                           width, height);
    }
    return offered_caps(device_count_of(self), yuv);
}

gboolean set_caps(GstBaseSrc* src, GstCaps* caps) {
    GstVUQNvFBC* self = self_of(src);
    GST_DEBUG_OBJECT(self, "set_caps %p", caps);

    g_mutex_lock(&self->session_lock);
    // Without a handle, as before start or after stop, caps cannot be applied.
    if (!self->session_handle_created) {
        g_mutex_unlock(&self->session_lock);
        return FALSE;
    }
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, caps)) {
        g_mutex_unlock(&self->session_lock);
        GST_ELEMENT_ERROR_WITH_DETAILS(self, LIBRARY, FAILED,
                                       ("Cannot get VideoInfo from capabilities"), (nullptr),
                                       ("caps", GST_TYPE_CAPS, caps, NULL));
        return FALSE;
    }

    NVFBC_CREATE_CAPTURE_SESSION_PARAMS config{};
    guint32 width = 0, height = 0;
    guint offset_x = 0, offset_y = 0, asked_width = 0, asked_height = 0;
    gboolean no_copy = FALSE;
    // The properties are read once under the object lock, so a change during set_caps applies in
    // full or not at all; the rate is stored under it because gst_vuq_nvfbc_wait reads it there.
    GST_OBJECT_LOCK(self);
    self->fps_n = GST_VIDEO_INFO_FPS_N(&info);
    self->fps_d = GST_VIDEO_INFO_FPS_D(&info);
    config.bWithCursor = self->capture_pointer ? NVFBC_TRUE : NVFBC_FALSE;
    capture_size(self, &width, &height);
    offset_x = self->offset_x;
    offset_y = self->offset_y;
    asked_width = self->width;
    asked_height = self->height;
    no_copy = self->no_copy;
    GST_OBJECT_UNLOCK(self);
    config.eTrackingType = NVFBC_TRACKING_SCREEN;
    config.dwOutputId = 0;
    // A capture box is set only when a crop property is set; box_or_scaling then turns off the
    // size check of each grab, and only start clears it.
    if (asked_height != 0 || offset_x != 0 || offset_y != 0 || asked_width != 0) {
        self->box_or_scaling = TRUE;
        config.captureBox = {offset_x, offset_y, width, height};
        config.frameSize = {width, height};
    }
    const auto caps_width = static_cast<guint32>(GST_VIDEO_INFO_WIDTH(&info));
    const auto caps_height = static_cast<guint32>(GST_VIDEO_INFO_HEIGHT(&info));
    // Caps of another size than the capture become NvFBC's frame size. Example: capture 1920x1080
    // with caps 1280x720 sets frameSize 1280x720 and box_or_scaling TRUE.
    if (caps_width != width || caps_height != height) {
        self->box_or_scaling = TRUE;
        config.frameSize = {caps_width, caps_height};
    }

    // Only the first caps structure's features choose the capture type.
    GstCapsFeatures* features = gst_caps_get_features(caps, 0);
    if (gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_CUDA_MEMORY)) {
        config.eCaptureType = NVFBC_CAPTURE_SHARED_CUDA;
    } else if (gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY)) {
        config.eCaptureType = NVFBC_CAPTURE_TO_SYS;
    } else {
        g_mutex_unlock(&self->session_lock);
        GST_ELEMENT_ERROR_WITH_DETAILS(self, CORE, NOT_IMPLEMENTED, ("Unsupported feature"),
                                       (nullptr), ("caps", GST_TYPE_CAPS, caps, NULL));
        return FALSE;
    }

    // Both configs start zeroed and are filled the same way, and the stored one keeps a zero
    // version, so an unchanged setup compares equal byte for byte and the running session stays.
    const bool same = self->session_created && self->video_info != nullptr &&
                      gst_video_info_is_equal(self->video_info, &info) &&
                      std::memcmp(&self->capture_config, &config, sizeof config) == 0;
    if (!same) {
        NVFBCSTATUS status = NVFBC_SUCCESS;
        if (!bind_context(self, &status)) {
            NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot bind context"), status);
            g_mutex_unlock(&self->session_lock);
            return FALSE;
        }
        if (self->session_created) {
            status = gst_vuq_nvfbc_destroy_session(self);
            if (status != NVFBC_SUCCESS) {
                NVFBC_ELEMENT_ERROR(self, RESOURCE, CLOSE, ("Cannot destroy session"), status);
                release_context(self, &status);
                g_mutex_unlock(&self->session_lock);
                return FALSE;
            }
        }
        // NvFBC gets a copy, so the stored config stays as built here.
        NVFBC_CREATE_CAPTURE_SESSION_PARAMS create = config;
        status = NvFBCCreateCaptureSession(self->handle, &create);
        if (status != NVFBC_SUCCESS) {
            NVFBC_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Cannot create session"), status);
            release_context(self, &status);
            g_mutex_unlock(&self->session_lock);
            return FALSE;
        }
        self->session_created = TRUE;

        const gboolean set_up = config.eCaptureType == NVFBC_CAPTURE_SHARED_CUDA
                                    ? gst_vuq_nvfbc_set_caps_cuda(self, &info)
                                    : gst_vuq_nvfbc_set_caps_sys(self, &info);
        // A failed setup destroys the session just made, leaving session_created FALSE for the
        // next attempt.
        if (!set_up) {
            gst_vuq_nvfbc_destroy_session(self);
            release_context(self, &status);
            g_mutex_unlock(&self->session_lock);
            return FALSE;
        }
        if (!release_context(self, &status)) {
            NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot release context"), status);
            // Like every other destroy, this one runs with the context bound, which is then
            // released again.
            bind_context(self, &status);
            gst_vuq_nvfbc_destroy_session(self);
            release_context(self, &status);
            g_mutex_unlock(&self->session_lock);
            return FALSE;
        }
        config.dwVersion = 0;
        self->capture_config = config;
        if (self->video_info != nullptr) gst_video_info_free(self->video_info);
        // Every later grab lays out and checks its frames by this copy of the negotiated info.
        self->video_info = gst_video_info_copy(&info);
        // The mode of this session: a later change of the property waits for the next one.
        self->session_no_copy = no_copy;
    }
    g_mutex_unlock(&self->session_lock);
    GST_DEBUG_OBJECT(self, "peer wants %d/%d fps", GST_VIDEO_INFO_FPS_N(&info),
                     GST_VIDEO_INFO_FPS_D(&info));
    return TRUE;
}

// The handle may already be open from get_caps. A slot of -1 makes the first frame due at once,
// and the flags of a previous run are cleared before any caps are set.
gboolean start(GstBaseSrc* src) {
    GstVUQNvFBC* self = self_of(src);
    g_mutex_lock(&self->session_lock);
    const gboolean open = self->session_handle_created || gst_vuq_nvfbc_open(self);
    g_mutex_unlock(&self->session_lock);
    GST_OBJECT_LOCK(self);
    self->last_frame_slot = -1;
    GST_OBJECT_UNLOCK(self);
    self->box_or_scaling = FALSE;
    self->add_info = FALSE;
    return open;
}

// Errors of close are posted as warnings, so stopping always succeeds.
gboolean stop(GstBaseSrc* src) {
    gst_vuq_nvfbc_close(self_of(src));
    return TRUE;
}

// Wakes each wait the streaming thread may be in: the pacing clock waits, whose id is kept in
// pending_wait, and the first-frame pause of CUDA sessions. flushing stays set until unlock_stop.
gboolean unlock(GstBaseSrc* src) {
    GstVUQNvFBC* self = self_of(src);
    GST_OBJECT_LOCK(self);
    self->flushing = TRUE;
    if (self->pending_wait != nullptr) {
        GST_DEBUG_OBJECT(self, "Waking up waiting clock");
        gst_clock_id_unschedule(self->pending_wait);
    }
    g_cond_broadcast(&self->flushing_cond);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean unlock_stop(GstBaseSrc* src) {
    GstVUQNvFBC* self = self_of(src);
    GST_OBJECT_LOCK(self);
    self->flushing = FALSE;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

gboolean query(GstBaseSrc* src, GstQuery* query) {
    GstVUQNvFBC* self = self_of(src);
    // CUDA context queries are answered with this element's context when it has one; everything
    // else goes to the base class.
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT &&
        gst_cuda_handle_context_query(GST_ELEMENT(self), query, self->cuda_context)) {
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(parent_class)->query(src, query);
}

gboolean decide_allocation(GstBaseSrc* src, GstQuery* query) {
    // A custom query asks downstream whether it wants the frame-info meta; a peer that does not
    // answer leaves add_info FALSE. Copy mode sets up a pool for the caps' memory type, the CUDA
    // one with this element's context and stream; no-copy mode makes its buffers in create and
    // leaves the choice to the base class.
    GstVUQNvFBC* self = self_of(src);
    self->add_info = FALSE;
    GstQuery* add_info =
        gst_query_new_custom(GST_QUERY_CUSTOM, gst_structure_new_empty(VUQ_NVFBC_ADD_INFO_QUERY));
    gst_pad_peer_query(GST_BASE_SRC_PAD(src), add_info);
    gboolean wanted = FALSE;
    if (gst_structure_get_boolean(gst_query_get_structure(add_info), "result", &wanted)) {
        self->add_info = wanted;
    }
    gst_query_unref(add_info);

    if (!self->session_no_copy) {
        GstCaps* caps = nullptr;
        gst_query_parse_allocation(query, &caps, nullptr);
        if (caps == nullptr) return FALSE;
        const gboolean decided =
            gst_caps_features_contains(gst_caps_get_features(caps, 0),
                                       GST_CAPS_FEATURE_MEMORY_CUDA_MEMORY)
                ? gst_vuq_utils_decide_allocation_cuda(GST_ELEMENT(self), query,
                                                       self->cuda_context, &self->cuda_stream)
                : gst_vuq_utils_decide_allocation_sys(GST_ELEMENT(self), query);
        if (!decided) return FALSE;
    }
    return GST_BASE_SRC_CLASS(parent_class)->decide_allocation(src, query);
}

// Frame production.

void on_nvfbc_memory_released(gpointer data) {
    // The release notification of wrapped NvFBC memory, run in whichever thread frees it. It also
    // ends an expired wait and drops the element reference the wrap took.
    GstVUQNvFBC* self = self_of(data);
    GST_OBJECT_LOCK(self);
    self->nvfbc_memory_in_use = FALSE;
    self->nvfbc_memory_wait_expired = FALSE;
    GST_OBJECT_UNLOCK(self);
    gst_object_unref(self);
}

// Whether NvFBC's frame memory is still wrapped by a buffer downstream keeps: then the next frame
// is handed out as a copy rather than waited for. Said once in the log.
bool memory_still_in_use(GstVUQNvFBC* self) {
    GST_OBJECT_LOCK(self);
    const bool in_use = self->nvfbc_memory_in_use;
    const bool first = in_use && !self->nvfbc_copy_fallback_logged;
    if (first) self->nvfbc_copy_fallback_logged = TRUE;
    GST_OBJECT_UNLOCK(self);
    if (first) {
        GST_WARNING_OBJECT(self, "Downstream keeps NvFBC's frame longer than a frame interval: "
                                 "copying frames while it does");
    }
    return in_use;
}

// Waits for the end of a flush-free pause, or until unlock; the object lock is held. FALSE
// when unlocked.
gboolean pause_unless_flushing(GstVUQNvFBC* self, gint64 microseconds) {
    const gint64 end = g_get_monotonic_time() + microseconds;
    while (!self->flushing) {
        // g_cond_wait_until returns FALSE at the end time; other wake-ups loop, so only unlock or
        // the end of the pause ends it.
        if (!g_cond_wait_until(&self->flushing_cond, GST_OBJECT_GET_LOCK(self), end)) break;
    }
    return !self->flushing;
}

GstFlowReturn check_resolution(GstVUQNvFBC* self, const NVFBC_FRAME_GRAB_INFO& frame) {
    // Only sessions without a box or scaling are checked, against the screen size read at open.
    // Example: a 1920x1080 screen switched to 1280x1024 during a full-screen capture is an error.
    if (self->box_or_scaling) return GST_FLOW_OK;
    guint32 width = 0, height = 0;
    GST_OBJECT_LOCK(self);
    capture_size(self, &width, &height);
    GST_OBJECT_UNLOCK(self);
    if (frame.dwWidth != width || frame.dwHeight != height) {
        GST_ELEMENT_ERROR(self, CORE, NOT_IMPLEMENTED, ("Resolution change not supported"),
                          ("Expected resolution %ux%u got %ux%u", width, height, frame.dwWidth,
                           frame.dwHeight));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

void log_frame(GstVUQNvFBC* self, const NVFBC_FRAME_GRAB_INFO& frame) {
    GST_DEBUG_OBJECT(self, "FrameInfo {size:%ux%u, bytes:%u, no:%u, new:%s, ts:%" G_GUINT64_FORMAT "}",
                     frame.dwWidth, frame.dwHeight, frame.dwByteSize, frame.dwCurrentFrame,
                     frame.bIsNewFrame ? "TRUE" : "FALSE", frame.ulTimestampUs);
}

GstFlowReturn gst_vuq_nvfbc_grab_sys(GstVUQNvFBC* self, NVFBC_FRAME_GRAB_INFO* frame) {
    NVFBC_TOSYS_GRAB_FRAME_PARAMS params{};
    // NOWAIT returns the latest frame at once, with bIsNewFrame telling whether the screen
    // changed; pacing is left to gst_vuq_nvfbc_wait.
    params.dwFlags = NVFBC_TOSYS_GRAB_FLAGS_NOWAIT;
    params.pFrameGrabInfo = frame;
    params.dwTimeoutMs = 0;
    const NVFBCSTATUS status = NvFBCToSysGrabFrame(self->handle, &params);
    if (status != NVFBC_SUCCESS) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot grab frame"), status);
        return GST_FLOW_ERROR;
    }
    log_frame(self, *frame);
    return check_resolution(self, *frame);
}

// Pops the context begin_grab_cuda pushed; each path after a successful begin calls it once.
GstFlowReturn gst_vuq_nvfbc_end_grab_cuda(GstVUQNvFBC* self) {
    if (!gst_cuda_context_pop(nullptr)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot pop CUDA context"), (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// On OK the CUDA context stays pushed. The wait for the session's first frame lets go of the
// session lock and is bounded; a session that stays at its first frame ends with an error.
GstFlowReturn gst_vuq_nvfbc_begin_grab_cuda(GstVUQNvFBC* self, NVFBC_FRAME_GRAB_INFO* frame,
                                            CUdeviceptr* device) {
    if (!gst_cuda_context_push(self->cuda_context)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot push CUDA context"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // The copy queued from the previous grab reads NvFBC's device frame, so it is waited for
    // before the next grab.
    sync_prev_buf(self);

    // Example: with the 1 s limit and 35 ms pauses about 29 grabs are tried before the error.
    const gint64 give_up = g_get_monotonic_time() + kFirstFrameLimitUs;
    bool waited = false;
    for (;;) {
        NVFBC_TOCUDA_GRAB_FRAME_PARAMS params{};
        params.dwFlags = NVFBC_TOCUDA_GRAB_FLAGS_NOWAIT;
        params.pCUDADeviceBuffer = device;
        params.pFrameGrabInfo = frame;
        params.dwTimeoutMs = 0;
        const NVFBCSTATUS status = NvFBCToCudaGrabFrame(self->handle, &params);
        if (status != NVFBC_SUCCESS) {
            NVFBC_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot grab frame"), status);
            gst_cuda_context_pop(nullptr);
            return GST_FLOW_ERROR;
        }
        // Only a session still reporting its first frame is tried again; any other frame number
        // goes on.
        if (frame->dwCurrentFrame != 1) break;
        if (g_get_monotonic_time() >= give_up) {
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Cannot grab frame"),
                              ("NvFBC delivered nothing after its first frame within %" G_GINT64_FORMAT
                               " ms",
                               kFirstFrameLimitUs / 1000));
            gst_cuda_context_pop(nullptr);
            return GST_FLOW_ERROR;
        }
        // The pause lets go of the CUDA context, the handle's context and the session lock, so
        // that stopping the element is not held up by it.
        waited = true;
        gst_cuda_context_pop(nullptr);
        NVFBCSTATUS released = NVFBC_SUCCESS;
        release_context(self, &released);
        g_mutex_unlock(&self->session_lock);
        GST_OBJECT_LOCK(self);
        const gboolean go_on = pause_unless_flushing(self, kFirstFramePauseUs);
        GST_OBJECT_UNLOCK(self);
        g_mutex_lock(&self->session_lock);
        // A flush, or a session closed by stop during the pause, ends the grab as FLUSHING with
        // the CUDA context already popped.
        if (!go_on || !self->session_created) return GST_FLOW_FLUSHING;
        NVFBCSTATUS bound = NVFBC_SUCCESS;
        if (!bind_context(self, &bound)) {
            NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot bind context"), bound);
            return GST_FLOW_ERROR;
        }
        if (!gst_cuda_context_push(self->cuda_context)) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot push CUDA context"), (nullptr));
            return GST_FLOW_ERROR;
        }
    }
    // A frame that came after waiting is marked new, so reuse_previous does not stand it in with
    // the previous buffer's memory.
    if (waited) frame->bIsNewFrame = NVFBC_TRUE;
    log_frame(self, *frame);
    if (GstFlowReturn ret = check_resolution(self, *frame); ret != GST_FLOW_OK) {
        gst_cuda_context_pop(nullptr);
        return ret;
    }
    return GST_FLOW_OK;
}

// Step 1 of copying a frame: whether the previous buffer's memory can stand for an unchanged
// frame. Returns true when `buffer` now carries it.
bool reuse_previous(GstVUQNvFBC* self, GstBuffer* buffer, const NVFBC_FRAME_GRAB_INFO& frame) {
    if (frame.bIsNewFrame) {
        gst_clear_buffer(&self->prev_buffer);
        return false;
    }
    // Nobody downstream holds the previous buffer, nor a copy of it sharing its memory (as
    // the base class makes when it marks a discontinuity).
    if (self->prev_buffer != nullptr && gst_buffer_is_writable(self->prev_buffer) &&
        gst_buffer_is_all_memory_writable(self->prev_buffer)) {
        // The buffer takes the previous buffer's memory, shared, and loses its own. Example: an
        // unchanged desktop whose last buffer downstream has let go of costs no copy.
        gst_buffer_remove_all_memory(buffer);
        gst_buffer_copy_into(buffer, self->prev_buffer, GST_BUFFER_COPY_MEMORY, 0, -1);
        gst_clear_buffer(&self->prev_buffer);
        return true;
    }
    // The previous buffer is still held downstream, or there is none: the frame is copied.
    gst_clear_buffer(&self->prev_buffer);
    return false;
}

// Copies NvFBC's system-memory frame into a buffer laid out as `video_info`.
GstFlowReturn copy_sys_frame(GstVUQNvFBC* self, GstBuffer* buffer,
                             const NVFBC_FRAME_GRAB_INFO& frame) {
    if (!frame_covers_layout(self, frame)) return GST_FLOW_ERROR;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, self->video_info, buffer, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot map memory"), (nullptr));
        return GST_FLOW_ERROR;
    }
    PlaneLayout planes[GST_VIDEO_MAX_PLANES];
    nvfbc_layout(self->video_info, planes);
    const auto* source = static_cast<const guint8*>(self->frame_buffer);
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&mapped); ++p) {
        auto* destination = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, p));
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, p);
        // Rows go one by one because the buffer's stride may be wider than NvFBC's: RGB at 1366
        // copies 4098 bytes into each 4100-byte row.
        for (guint row = 0; row < planes[p].rows; ++row) {
            std::memcpy(destination + static_cast<gsize>(row) * stride,
                        source + planes[p].offset + row * planes[p].stride, planes[p].row_bytes);
        }
    }
    gst_video_frame_unmap(&mapped);
    return GST_FLOW_OK;
}

// Queues the copy of NvFBC's CUDA frame into the buffer's CUDA memory on that memory's stream;
// the CUDA context is pushed.
GstFlowReturn copy_cuda_frame(GstVUQNvFBC* self, GstBuffer* buffer, CUdeviceptr device,
                              const NVFBC_FRAME_GRAB_INFO& frame) {
    if (!frame_covers_layout(self, frame)) return GST_FLOW_ERROR;
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    if (!gst_is_cuda_memory(memory)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Buffer is not CUDA"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // The stream the memory carries, set by the allocation pool or by create_cuda.
    CUstream stream = vuq_cuda_stream_get_handle(vuq_cuda_memory_get_stream(memory));
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, self->video_info, buffer,
                             static_cast<GstMapFlags>(GST_MAP_WRITE | GST_MAP_CUDA))) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot map CUDA memory"), (nullptr));
        return GST_FLOW_ERROR;
    }
    PlaneLayout planes[GST_VIDEO_MAX_PLANES];
    nvfbc_layout(self->video_info, planes);
    // One 2D copy per plane from NvFBC's packed layout, source pitch the row bytes, into the
    // mapped plane's pitch, queued on the memory's stream.
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&mapped); ++p) {
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
        copy.srcDevice = device + planes[p].offset;
        copy.srcPitch = planes[p].stride;
        copy.dstMemoryType = CU_MEMORYTYPE_DEVICE;
        copy.dstDevice = reinterpret_cast<CUdeviceptr>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, p));
        copy.dstPitch = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, p));
        copy.WidthInBytes = planes[p].row_bytes;
        copy.Height = planes[p].rows;
        if (!gst_cuda_result(CuMemcpy2DAsync(&copy, stream))) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot copy CUDA memory"), (nullptr));
            gst_video_frame_unmap(&mapped);
            return GST_FLOW_ERROR;
        }
    }
    gst_video_frame_unmap(&mapped);
    // The copy may still be queued.
    GST_MINI_OBJECT_FLAG_SET(memory, VUQ_CUDA_MEMORY_TRANSFER_NEED_SYNC);
    return GST_FLOW_OK;
}

// Step 4 of copying a frame.
GstFlowReturn finish_copy(GstVUQNvFBC* self, GstBuffer* buffer, const NVFBC_FRAME_GRAB_INFO& frame) {
    if (self->add_info && !gst_vuq_nvfbc_add_frame_info_meta(buffer, &frame)) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot add frame meta"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // The element keeps a reference to the buffer; once downstream lets go, that reference alone
    // makes it writable again, which reuse_previous tests, and sync_prev_buf waits on its copy.
    gst_buffer_replace(&self->prev_buffer, buffer);
    return GST_FLOW_OK;
}

// Copy mode for system memory into the buffer the base class allocated: grab, reuse or copy, then
// meta and previous buffer.
GstFlowReturn gst_vuq_nvfbc_fill_sys(GstVUQNvFBC* self, GstBuffer* buffer) {
    NVFBC_FRAME_GRAB_INFO frame{};
    if (GstFlowReturn ret = gst_vuq_nvfbc_grab_sys(self, &frame); ret != GST_FLOW_OK) return ret;
    if (!reuse_previous(self, buffer, frame)) {
        if (GstFlowReturn ret = copy_sys_frame(self, buffer, frame); ret != GST_FLOW_OK) return ret;
    }
    return finish_copy(self, buffer, frame);
}

// The same for CUDA; the context pushed by begin_grab_cuda is popped on every path after it.
GstFlowReturn gst_vuq_nvfbc_fill_cuda(GstVUQNvFBC* self, GstBuffer* buffer) {
    NVFBC_FRAME_GRAB_INFO frame{};
    CUdeviceptr device = 0;
    if (GstFlowReturn ret = gst_vuq_nvfbc_begin_grab_cuda(self, &frame, &device);
        ret != GST_FLOW_OK) {
        return ret;
    }
    if (!reuse_previous(self, buffer, frame)) {
        if (GstFlowReturn ret = copy_cuda_frame(self, buffer, device, frame); ret != GST_FLOW_OK) {
            gst_vuq_nvfbc_end_grab_cuda(self);
            return ret;
        }
    }
    if (GstFlowReturn ret = gst_vuq_nvfbc_end_grab_cuda(self); ret != GST_FLOW_OK) return ret;
    return finish_copy(self, buffer, frame);
}

// A buffer for a no-copy frame that cannot be handed out as it is: NvFBC's frame copied.
GstBuffer* copied_sys_buffer(GstVUQNvFBC* self, const NVFBC_FRAME_GRAB_INFO& frame) {
    // A plain system buffer in the default layout, so it needs no video meta.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(self->video_info),
                                                nullptr);
    if (copy_sys_frame(self, buffer, frame) != GST_FLOW_OK) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    return buffer;
}

GstFlowReturn gst_vuq_nvfbc_create_sys(GstVUQNvFBC* self, GstBuffer** out) {
    NVFBC_FRAME_GRAB_INFO frame{};
    if (GstFlowReturn ret = gst_vuq_nvfbc_grab_sys(self, &frame); ret != GST_FLOW_OK) return ret;
    GstBuffer* buffer = nullptr;
    // Wrapping needs NvFBC's memory free and laid out as the video; otherwise the frame is copied.
    // Example: the last frame's buffer still held downstream makes this frame a copy.
    if (!memory_still_in_use(self) && wrappable(self->video_info, frame)) {
        GST_OBJECT_LOCK(self);
        self->nvfbc_memory_in_use = TRUE;
        GST_OBJECT_UNLOCK(self);
        // READONLY, as the memory is NvFBC's; the maximum size is the grab's byte size, the size
        // the video size, and the element reference goes to on_nvfbc_memory_released.
        buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, self->frame_buffer,
                                             frame.dwByteSize, 0,
                                             GST_VIDEO_INFO_SIZE(self->video_info),
                                             gst_object_ref(self), on_nvfbc_memory_released);
        add_video_meta(buffer, self->video_info);
    } else {
        GST_DEBUG_OBJECT(self, "Frame of %u bytes is not laid out as the video, copying it",
                         frame.dwByteSize);
        buffer = copied_sys_buffer(self, frame);
        if (buffer == nullptr) return GST_FLOW_ERROR;
    }
    if (self->add_info && !gst_vuq_nvfbc_add_frame_info_meta(buffer, &frame)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot add frame meta"), (nullptr));
        return GST_FLOW_ERROR;
    }
    *out = buffer;
    return GST_FLOW_OK;
}

GstFlowReturn gst_vuq_nvfbc_create_cuda(GstVUQNvFBC* self, GstBuffer** out) {
    NVFBC_FRAME_GRAB_INFO frame{};
    CUdeviceptr device = 0;
    if (GstFlowReturn ret = gst_vuq_nvfbc_begin_grab_cuda(self, &frame, &device);
        ret != GST_FLOW_OK) {
        return ret;
    }
    GstBuffer* buffer = gst_buffer_new();
    // The same choice as in create_sys, on the grab's device pointer.
    if (!memory_still_in_use(self) && wrappable(self->video_info, frame)) {
        GST_OBJECT_LOCK(self);
        self->nvfbc_memory_in_use = TRUE;
        GST_OBJECT_UNLOCK(self);
        GstMemory* memory =
            vuq_cuda_allocator_alloc_wrapped(self->cuda_context, nullptr, self->video_info, device,
                                             gst_object_ref(self), on_nvfbc_memory_released);
        if (memory == nullptr) {
            // The notification did not run: nothing wraps the frame.
            on_nvfbc_memory_released(self);
            gst_buffer_unref(buffer);
            gst_vuq_nvfbc_end_grab_cuda(self);
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot wrap CUDA memory"), (nullptr));
            return GST_FLOW_ERROR;
        }
        gst_buffer_append_memory(buffer, memory);
    } else {
        GST_DEBUG_OBJECT(self, "Frame of %u bytes is not laid out as the video, copying it",
                         frame.dwByteSize);
        // The copy path allocates CUDA memory on this element's context and gives it the element's
        // stream, so copy_cuda_frame queues the copy there.
        gst_cuda_memory_init_once();
        GstAllocator* allocator = gst_allocator_find(GST_CUDA_MEMORY_TYPE_NAME);
        GstMemory* memory = gst_cuda_allocator_alloc(GST_CUDA_ALLOCATOR(allocator),
                                                     self->cuda_context, self->video_info);
        gst_object_unref(allocator);
        if (memory == nullptr) {
            gst_buffer_unref(buffer);
            gst_vuq_nvfbc_end_grab_cuda(self);
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot allocate CUDA memory"), (nullptr));
            return GST_FLOW_ERROR;
        }
        vuq_cuda_memory_set_stream(memory, self->cuda_stream);
        gst_buffer_append_memory(buffer, memory);
        auto* cuda_memory = reinterpret_cast<GstCudaMemory*>(memory);
        // The allocation's own info gives the layout, whose strides may differ from video_info's.
        add_video_meta(buffer, &cuda_memory->info);
        if (GstFlowReturn ret = copy_cuda_frame(self, buffer, device, frame); ret != GST_FLOW_OK) {
            gst_buffer_unref(buffer);
            gst_vuq_nvfbc_end_grab_cuda(self);
            return ret;
        }
    }
    // Wrapped memory is described by video_info's default layout, which wrappable matched.
    if (gst_buffer_get_video_meta(buffer) == nullptr) add_video_meta(buffer, self->video_info);
    if (GstFlowReturn ret = gst_vuq_nvfbc_end_grab_cuda(self); ret != GST_FLOW_OK) {
        gst_buffer_unref(buffer);
        return ret;
    }
    if (self->add_info && !gst_vuq_nvfbc_add_frame_info_meta(buffer, &frame)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot add frame meta"), (nullptr));
        return GST_FLOW_ERROR;
    }
    *out = buffer;
    return GST_FLOW_OK;
}

// The frame of one paced step, made by `make` under the session lock with the handle's context
// bound.
template <typename Make>
GstFlowReturn with_session(GstVUQNvFBC* self, Make make) {
    // No session, as after stop or a failed set_caps, ends the step as FLUSHING. The handle's
    // context is bound for the grab and released after it on every path.
    g_mutex_lock(&self->session_lock);
    if (!self->session_created) {
        g_mutex_unlock(&self->session_lock);
        return GST_FLOW_FLUSHING;
    }
    NVFBCSTATUS status = NVFBC_SUCCESS;
    if (!bind_context(self, &status)) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot bind context"), status);
        g_mutex_unlock(&self->session_lock);
        return GST_FLOW_ERROR;
    }
    // The type comes from the session's stored config, so a change of caps takes effect only
    // through set_caps.
    const guint32 type = self->capture_config.eCaptureType;
    GstFlowReturn ret = GST_FLOW_OK;
    if (type != NVFBC_CAPTURE_TO_SYS && type != NVFBC_CAPTURE_SHARED_CUDA) {
        GST_ELEMENT_ERROR_WITH_DETAILS(self, CORE, NOT_IMPLEMENTED, ("Unimplemented session type"),
                                       (nullptr), ("type", G_TYPE_UINT, type, NULL));
        ret = GST_FLOW_ERROR;
    } else {
        ret = make(type == NVFBC_CAPTURE_SHARED_CUDA);
    }
    if (ret != GST_FLOW_OK) {
        release_context(self, &status);
        g_mutex_unlock(&self->session_lock);
        return ret;
    }
    if (!release_context(self, &status)) {
        NVFBC_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot release context"), status);
        g_mutex_unlock(&self->session_lock);
        return GST_FLOW_ERROR;
    }
    g_mutex_unlock(&self->session_lock);
    return GST_FLOW_OK;
}

GstFlowReturn create(GstBaseSrc* src, guint64 offset, guint size, GstBuffer** buf) {
    GstVUQNvFBC* self = self_of(src);
    // Copy mode lets the base class allocate from the pool and call fill; no-copy builds its own
    // buffers below.
    if (!self->session_no_copy) {
        return GST_BASE_SRC_CLASS(parent_class)->create(src, offset, size, buf);
    }
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    // The pacing wait runs before the session lock is taken, so a clock wait does not hold up
    // set_caps or stop.
    if (GstFlowReturn ret = gst_vuq_nvfbc_wait(self, &timestamp, &duration); ret != GST_FLOW_OK) {
        return ret;
    }
    GstBuffer* buffer = nullptr;
    const GstFlowReturn ret = with_session(self, [&](bool cuda) {
        return cuda ? gst_vuq_nvfbc_create_cuda(self, &buffer) : gst_vuq_nvfbc_create_sys(self, &buffer);
    });
    if (ret != GST_FLOW_OK) {
        gst_clear_buffer(&buffer);
        return ret;
    }
    stamp(buffer, timestamp, duration);
    *buf = buffer;
    return GST_FLOW_OK;
}

GstFlowReturn fill(GstPushSrc* src, GstBuffer* buffer) {
    GstVUQNvFBC* self = self_of(src);
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    if (GstFlowReturn ret = gst_vuq_nvfbc_wait(self, &timestamp, &duration); ret != GST_FLOW_OK) {
        return ret;
    }
    const GstFlowReturn ret = with_session(self, [&](bool cuda) {
        return cuda ? gst_vuq_nvfbc_fill_cuda(self, buffer) : gst_vuq_nvfbc_fill_sys(self, buffer);
    });
    // Timestamps come from the pacing, not from NvFBC.
    if (ret == GST_FLOW_OK) stamp(buffer, timestamp, duration);
    return ret;
}

// Types.

void base_class_init(gpointer klass, gpointer) {
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
}

void instance_init(GTypeInstance* instance, gpointer) {
    GstVUQNvFBC* self = self_of(instance);
    // A live source in time format.
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    g_mutex_init(&self->session_lock);
    g_cond_init(&self->flushing_cond);
    // Matches capture-pointer's default; the other properties start at zero.
    self->capture_pointer = TRUE;
    self->session_handle_created = FALSE;
    self->session_created = FALSE;
    self->last_frame_slot = -1;
}

// Registered once and marked as plugin API in class_init.
GType tracking_type_get_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {NVFBC_TRACKING_DEFAULT, "Default", "default"},
            {NVFBC_TRACKING_OUTPUT, "Output", "output"},
            {NVFBC_TRACKING_SCREEN, "Screen", "screen"},
            {0, nullptr, nullptr},
        };
        g_once_init_leave(&type, g_enum_register_static("GstVUQNvFBCTrackingType", values));
    }
    return type;
}

ClassData* vuq_nvfbc_class_data_new(guint32 cuda_device_count) {
    auto* data = g_new0(ClassData, 1);
    data->refs = 1;
    data->cuda_device_count = cuda_device_count;
    return data;
}

ClassData* vuq_nvfbc_class_data_ref(ClassData* data) {
    g_atomic_int_inc(&data->refs);
    return data;
}

void vuq_nvfbc_class_data_unref(ClassData* data) {
    if (g_atomic_int_dec_and_test(&data->refs)) g_free(data);
}

void class_init(gpointer klass, gpointer class_data) {
    // Runs for the registered element type only: it sets the vfuncs, stores the device count,
    // installs cuda-device-id only when there are devices, and drops the type info's reference to
    // the class data.
    auto* data = static_cast<ClassData*>(class_data);
    auto* nvfbc_class = static_cast<GstVUQNvFBCClass*>(klass);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* base_src_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* push_src_class = GST_PUSH_SRC_CLASS(klass);

    gst_type_mark_as_plugin_api(tracking_type_get_type(), GstPluginAPIFlags(0));

    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->dispose = dispose;
    object_class->finalize = finalize;
    element_class->set_context = set_context;
    base_src_class->fixate = fixate;
    base_src_class->get_caps = get_caps;
    base_src_class->set_caps = set_caps;
    base_src_class->start = start;
    base_src_class->stop = stop;
    base_src_class->unlock = unlock;
    base_src_class->unlock_stop = unlock_stop;
    base_src_class->query = query;
    base_src_class->decide_allocation = decide_allocation;
    base_src_class->create = create;
    push_src_class->fill = fill;

    nvfbc_class->cuda_device_count = data->cuda_device_count;
    const auto flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_NO_COPY,
        g_param_spec_boolean("no-copy", "No Copy", "Do not copy the buffer and data", FALSE, flags));
    if (data->cuda_device_count > 0) {
        g_object_class_install_property(
            object_class, PROP_CUDA_DEVICE_ID,
            g_param_spec_uint("cuda-device-id", "CUDA Device ID", "CUDA device ID to use", 0,
                              G_MAXINT, 0,
                              static_cast<GParamFlags>(flags | GST_PARAM_CONDITIONALLY_AVAILABLE)));
    }
    g_object_class_install_property(
        object_class, PROP_CAPTURE_POINTER,
        g_param_spec_boolean("capture-pointer", "Capture Mouse Pointer",
                             "Whether the mouse cursor should be recorded", TRUE, flags));
    g_object_class_install_property(
        object_class, PROP_OFFSET_X,
        g_param_spec_uint("offset-x", "Offset X",
                          "X offset of the top left corner of the area to be recorded", 0,
                          G_MAXINT, 0, flags));
    g_object_class_install_property(
        object_class, PROP_OFFSET_Y,
        g_param_spec_uint("offset-y", "Offset Y",
                          "Y offset of the top left corner of the area to be recorded", 0,
                          G_MAXINT, 0, flags));
    g_object_class_install_property(
        object_class, PROP_WIDTH,
        g_param_spec_uint("width", "Width",
                          "Width of the area to be recorded (0 for maximum screen width)", 0,
                          G_MAXINT, 0, flags));
    g_object_class_install_property(
        object_class, PROP_HEIGHT,
        g_param_spec_uint("height", "Height",
                          "Height of the area to be recorded (0 for maximum screen height)", 0,
                          G_MAXINT, 0, flags));

    // The template offers every format for each memory type; get_caps narrows the formats per
    // capture size.
    GstCaps* template_caps = offered_caps(data->cuda_device_count, true);
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, template_caps));
    gst_caps_unref(template_caps);
    gst_element_class_set_static_metadata(
        element_class, "Nvidia Screen Capture", "Source/Video",
        "The source uses Nvidia framebuffer capture API and requires capable Nvidia graphics with "
        "proprietary drivers",
        vuq_gst::plugin::AUTHOR);
    vuq_nvfbc_class_data_unref(data);
}

// The CUDA device count, 0 unless found, with the warnings of a failed look.
guint32 cuda_device_count(GstDebugCategory* category) {
    if (!gst_cuda_load_library()) return 0;
    // Fills name and text for a CUDA result; either stays null when its lookup fails.
    auto texts = [](CUresult result, const char** name, const char** text) {
        *name = nullptr;
        *text = nullptr;
        CuGetErrorName(result, name);
        CuGetErrorString(result, text);
    };
    const char* name = nullptr;
    const char* text = nullptr;
    CUresult result = CuInit(0);
    if (result != CUDA_SUCCESS) {
        texts(result, &name, &text);
        GST_CAT_WARNING(category, "Failed to init cuda, cuInit ret: 0x%x: %s: %s",
                        static_cast<unsigned>(result), GST_STR_NULL(name), GST_STR_NULL(text));
        return 0;
    }
    int count = 0;
    result = CuDeviceGetCount(&count);
    // A zero count with success also warns, with the texts of the success code.
    if (result != CUDA_SUCCESS || count == 0) {
        texts(result, &name, &text);
        GST_CAT_WARNING(category, "No available device, cuDeviceGetCount ret: 0x%x: %s %s",
                        static_cast<unsigned>(result), GST_STR_NULL(name), GST_STR_NULL(text));
        return 0;
    }
    return static_cast<guint32>(count);
}

// Registered once; later registrations reuse the type, with the device count of the first.
GType derived_type = 0;

} // namespace

extern "C" {

// The base type has no class_init; the vfuncs are set on the derived type made in
// gst_vuq_nvfbc_register.
GType gst_vuq_nvfbc_get_type(void) {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        const GTypeInfo info{static_cast<guint16>(sizeof(GstVUQNvFBCClass)),
                             nullptr,
                             nullptr,
                             base_class_init,
                             nullptr,
                             nullptr,
                             static_cast<guint16>(sizeof(GstVUQNvFBC)),
                             0,
                             instance_init,
                             nullptr};
        g_once_init_leave(&type, g_type_register_static(GST_TYPE_PUSH_SRC, "GstVUQNvFBC", &info,
                                                        GTypeFlags(0)));
    }
    return type;
}

guint32 gst_vuq_nvfbc_cuda_device_count(GstDebugCategory* category) {
    return cuda_device_count(category);
}

GstCaps* gst_vuq_nvfbc_caps(guint32 cuda_devices, gboolean yuv) {
    return offered_caps(cuda_devices, yuv != FALSE);
}

// Needs the NvFBC library; the CUDA device count is taken when the type is made and fixed in its
// class.
gboolean gst_vuq_nvfbc_register(GstPlugin* plugin) {
    if (gst_vuq_nvfbc_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_nvfbc_debug, "vuqnvfbc", 0, "vuqnvfbc element debug");
        GST_DEBUG_CATEGORY_GET(GST_CAT_CONTEXT, "GST_CONTEXT");
    }
    if (!vuq_nvfbc_load_library()) {
        GST_WARNING("Failed to load NvFBC library");
        return FALSE;
    }
    const guint32 devices = cuda_device_count(gst_vuq_nvfbc_debug);

    if (derived_type == 0) {
        ClassData* data = vuq_nvfbc_class_data_new(devices);
        const GTypeInfo info{static_cast<guint16>(sizeof(GstVUQNvFBCClass)),
                             nullptr,
                             nullptr,
                             class_init,
                             nullptr,
                             vuq_nvfbc_class_data_ref(data),
                             static_cast<guint16>(sizeof(GstVUQNvFBC)),
                             0,
                             nullptr,
                             nullptr};
        derived_type =
            g_type_register_static(gst_vuq_nvfbc_get_type(), "VUQNvFBC", &info, GTypeFlags(0));
        vuq_nvfbc_class_data_unref(data);
    }
    if (!gst_element_register(plugin, "vuqnvfbc", GST_RANK_NONE, derived_type)) {
        GST_WARNING("Failed to register vuqnvfbc element");
        return FALSE;
    }
    static const gchar* no_tags[] = {nullptr};
    // The frame-info meta is registered by the first call only.
    static const GstMetaInfo* meta =
        gst_meta_register_custom(VUQ_NVFBC_INFO_META, no_tags, nullptr, nullptr, nullptr);
    return meta != nullptr;
}

// Called with no lock held; picks the running time and duration of the next frame. Example at 25/1
// with last slot 2: at 100 ms (slot 2) it waits until 120 ms and returns 120 ms and 40 ms, last
// slot 3; at 170 ms (slot 4) it returns at once with 170 ms and 30 ms, up to slot 5 at 200 ms.
GstFlowReturn gst_vuq_nvfbc_wait(GstVUQNvFBC* self, GstClockTime* timestamp,
                                 GstClockTime* duration) {
    GST_OBJECT_LOCK(self);
    const gint n = self->fps_n;
    const gint d = self->fps_d;
    // A variable rate such as 0/1 has no slots, so it is refused as not negotiated.
    if (n < 1 || d < 1) {
        GST_OBJECT_UNLOCK(self);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot operate with framerate %d/%d", n, d),
                          (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstClock* clock = GST_ELEMENT_CLOCK(self);
    if (clock == nullptr) {
        GST_OBJECT_UNLOCK(self);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot operate without a clock"), (nullptr));
        return GST_FLOW_ERROR;
    }
    // Referenced, since the object lock is let go during the waits.
    gst_object_ref(clock);
    const GstClockTime base = GST_ELEMENT_CAST(self)->base_time;
    auto running_time = [&] {
        const GstClockTime now = gst_clock_get_time(clock);
        // Before the base time the running time counts as 0.
        return now > base ? now - base : 0;
    };
    GstClockTime t = running_time();
    gint64 k = slot_of(t, n, d);
    GstFlowReturn result = GST_FLOW_OK;

    // Waits for the memory of a no-copy buffer, then takes the time again. Once a wait ran out,
    // the frames are copied until the memory is released, without further waits.
    auto wait_for_memory = [&]() -> bool {
        // A flush ends the frame; a wait that ran out with memory still in use is noted, so later
        // frames copy without waiting until the memory is released.
        if (wait_until_memory_is_released(self) == GST_CLOCK_UNSCHEDULED || self->flushing) {
            return false;
        }
        if (self->nvfbc_memory_in_use) self->nvfbc_memory_wait_expired = TRUE;
        t = running_time();
        k = slot_of(t, n, d);
        *timestamp = t;
        *duration = slot_start(k + 1, n, d) - t;
        return true;
    };

    if (k == self->last_frame_slot) {
        const GstClockTime target = slot_start(k + 1, n, d);
        GstClockID id = gst_clock_new_single_shot_id(clock, base + target);
        // Kept in pending_wait so that unlock can unschedule it; a flush already set skips the
        // wait.
        self->pending_wait = id;
        const gboolean flushing = self->flushing;
        GST_OBJECT_UNLOCK(self);
        GST_DEBUG_OBJECT(self, "Waiting for next frame time %" G_GUINT64_FORMAT, target);
        const GstClockReturn waited = flushing ? GST_CLOCK_UNSCHEDULED : gst_clock_id_wait(id, nullptr);
        GST_OBJECT_LOCK(self);
        gst_clock_id_unref(id);
        self->pending_wait = nullptr;
        if (waited == GST_CLOCK_UNSCHEDULED || self->flushing) {
            result = GST_FLOW_FLUSHING;
        } else if (self->nvfbc_memory_in_use && !self->nvfbc_memory_wait_expired) {
            if (!wait_for_memory()) result = GST_FLOW_FLUSHING;
        } else {
            // The frame lands at the start of the slot waited for, one full interval long.
            k = k + 1;
            *timestamp = target;
            *duration = gst_util_uint64_scale_int(GST_SECOND, d, n);
        }
    } else {
        if (self->nvfbc_memory_in_use && !self->nvfbc_memory_wait_expired) {
            if (!wait_for_memory()) result = GST_FLOW_FLUSHING;
        } else {
            GST_DEBUG_OBJECT(self,
                             "No need to wait for next frame time %" G_GUINT64_FORMAT
                             " next frame = %" G_GINT64_FORMAT " prev = %" G_GINT64_FORMAT,
                             t, k, self->last_frame_slot);
            *timestamp = t;
            *duration = slot_start(k + 1, n, d) - t;
        }
    }
    // Only a frame about to be made takes its slot.
    if (result == GST_FLOW_OK) self->last_frame_slot = k;
    GST_OBJECT_UNLOCK(self);
    gst_object_unref(clock);
    return result;
}

// Called with the object lock held, which each clock wait lets go of. Waits at most one frame
// interval from now, in steps ending at slot starts, until the release notification clears the
// flag or a flush comes. Example at 25/1 and running time 100 ms: deadline 140 ms, steps to 120
// and 140 ms; OK is returned also when time ran out, so callers read the flag.
GstClockReturn wait_until_memory_is_released(GstVUQNvFBC* self) {
    GstClockReturn result = GST_CLOCK_OK;
    if (!self->nvfbc_memory_in_use) return result;
    GstClock* clock = GST_ELEMENT_CLOCK(self);
    const gint n = self->fps_n;
    const gint d = self->fps_d;
    // Without clock or rate no wait is possible, reported as ERROR.
    if (clock == nullptr || n < 1 || d < 1) return GST_CLOCK_ERROR;
    gst_object_ref(clock);
    const GstClockTime base = GST_ELEMENT_CAST(self)->base_time;
    const GstClockTime deadline = gst_clock_get_time(clock) + gst_util_uint64_scale_int(GST_SECOND, d, n);
    while (self->nvfbc_memory_in_use && !self->flushing) {
        const GstClockTime now = gst_clock_get_time(clock);
        if (now >= deadline) break;
        const gint64 k = slot_of(now > base ? now - base : 0, n, d);
        const GstClockTime target = std::min(slot_start(k + 1, n, d), deadline - base);
        GstClockID id = gst_clock_new_single_shot_id(clock, base + target);
        self->pending_wait = id;
        GST_OBJECT_UNLOCK(self);
        GST_DEBUG_OBJECT(self, "Memory in use, waiting... %" G_GUINT64_FORMAT, target);
        result = gst_clock_id_wait(id, nullptr);
        GST_OBJECT_LOCK(self);
        gst_clock_id_unref(id);
        self->pending_wait = nullptr;
        GST_DEBUG_OBJECT(self, "Memory used after waiting: %d", self->nvfbc_memory_in_use);
        // EARLY, a target already passed, keeps looping; other results such as UNSCHEDULED end the
        // wait.
        if (result != GST_CLOCK_OK && result != GST_CLOCK_EARLY) break;
    }
    // A flush turns OK into UNSCHEDULED so that callers stop.
    if (self->flushing && result == GST_CLOCK_OK) result = GST_CLOCK_UNSCHEDULED;
    gst_object_unref(clock);
    return result;
}

void sync_prev_buf(GstVUQNvFBC* self) {
    // Only CUDA memory has queued work to wait for.
    if (self->prev_buffer == nullptr) return;
    GstMemory* memory = gst_buffer_peek_memory(self->prev_buffer, 0);
    if (gst_is_cuda_memory(memory)) vuq_cuda_memory_sync(memory);
}

gboolean gst_vuq_nvfbc_add_frame_info_meta(GstBuffer* buffer, const NVFBC_FRAME_GRAB_INFO* info) {
    // The meta's structure carries is-new only, from the grab's bIsNewFrame.
    GstCustomMeta* meta = gst_buffer_add_custom_meta(buffer, VUQ_NVFBC_INFO_META);
    if (meta == nullptr) return FALSE;
    gst_structure_set(gst_custom_meta_get_structure(meta), "is-new", G_TYPE_BOOLEAN,
                      info->bIsNewFrame ? TRUE : FALSE, nullptr);
    return TRUE;
}
}
