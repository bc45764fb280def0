#pragma once
// "vuqnvcopysync": sits behind one "vuqnvcopyasync" per stream (pairs of request pads "sink_N"
// and "src_N"), passes every buffer on at once and lets go of the frames the copies read from
// (their parent buffers) once the copies are done: the frames of all streams together when every
// stream has delivered its copy of the current frame, else each stream's previous frame when its
// next one arrives.

#include <gst/gst.h>

extern "C" {

#define GST_TYPE_VUQ_NV_COPY_SYNC (gst_vuq_nv_copy_sync_get_type())
#define GST_VUQ_NV_COPY_SYNC(obj) (reinterpret_cast<GstVUQNvCopySync*>(obj))
#define GST_TYPE_VUQ_NV_COPY_SYNC_PAD (gst_vuq_nv_copy_sync_pad_get_type())
#define GST_VUQ_NV_COPY_SYNC_PAD(obj) (reinterpret_cast<GstVUQNvCopySyncPad*>(obj))

struct GstVUQNvCopySyncPad {
    GstPad parent;
    // The other pad of the pair; pairs are added and removed together.
    GstPad* partner;
    // Buffers received on this sink pad.
    guint64 counter;
    // The stream's last buffer and the frame its copy read, held until released.
    GstBuffer* buffer;
    GstBuffer* parent_buffer;
};

struct GstVUQNvCopySyncPadClass {
    GstPadClass parent_class;
};

struct GstVUQNvCopySync {
    GstElement parent;
    // Guards every field below and the held buffers and counters of all pads.
    GMutex lock;
    // The sink pads (references), in the order of their creation: one per stream.
    GList* streams;
    // The streams' counters differed at the last check.
    gboolean out_of_sync;
    // After an end of stream every buffer is released right after it arrived.
    gboolean synchronise_always;
    // Numbers given to pairs still being made, so that two requests never take the same one.
    void* reserved_numbers;
};

struct GstVUQNvCopySyncClass {
    GstElementClass parent_class;
};

GType gst_vuq_nv_copy_sync_get_type(void);
GType gst_vuq_nv_copy_sync_pad_get_type(void);

// Registers the element with the plug-in; a failure is logged as a warning.
gboolean gst_vuq_nv_copy_sync_register(GstPlugin* plugin);

// All called with the element's lock held.
// Holds `buffer` on the sink pad and takes the parent buffer out of its parent-buffer meta.
void gst_vuq_nv_copy_sync_pad_add_buffer(GstVUQNvCopySyncPad* pad, GstBuffer* buffer);
// Waits for the held buffer's copy, then lets go of its parent buffer and of the buffer.
void gst_vuq_nv_copy_sync_pad_sync(GstVUQNvCopySync* self, GstVUQNvCopySyncPad* pad);
// Releases every stream, in the order of the streams.
void gst_vuq_nv_copy_sync_streams_sync(GstVUQNvCopySync* self);
// TRUE when every stream holds a buffer (and for no streams).
gboolean gst_vuq_nv_copy_sync_streams_syncable(GstVUQNvCopySync* self);
// TRUE when some stream's counter differs from the first stream's (FALSE for no streams).
gboolean gst_vuq_nv_copy_sync_streams_out_of_sync(GstVUQNvCopySync* self);
}
