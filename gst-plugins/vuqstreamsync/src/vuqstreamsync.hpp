/*
 * Declares three final GObject types with G_DECLARE_FINAL_TYPE: a GstBin subclass for the
 * synchroniser and two GstGhostPad subclasses for its sink and source sides, each with a GST_TYPE_
 * macro naming its get_type function.
 */
#pragma once
// The stream synchroniser bin and its ghost pad types.

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VUQ_STREAM_SYNC (gst_vuq_stream_sync_get_type())
G_DECLARE_FINAL_TYPE(GstVuqStreamSync, gst_vuq_stream_sync, GST, VUQ_STREAM_SYNC, GstBin)

#define GST_TYPE_VUQ_STREAM_SYNC_PAD_SINK (gst_vuq_stream_sync_pad_sink_get_type())
G_DECLARE_FINAL_TYPE(GstVuqStreamSyncPadSink, gst_vuq_stream_sync_pad_sink, GST,
                     VUQ_STREAM_SYNC_PAD_SINK, GstGhostPad)

#define GST_TYPE_VUQ_STREAM_SYNC_PAD_SRC (gst_vuq_stream_sync_pad_src_get_type())
G_DECLARE_FINAL_TYPE(GstVuqStreamSyncPadSrc, gst_vuq_stream_sync_pad_src, GST,
                     VUQ_STREAM_SYNC_PAD_SRC, GstGhostPad)

G_END_DECLS
