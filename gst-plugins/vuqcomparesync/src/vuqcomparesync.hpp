/*
 * Declares final GObject types for the compare synchroniser element and its sink and source pads.
 * Each G_DECLARE_FINAL_TYPE supplies the get_type function, the instance typedef and a checked
 * cast macro such as GST_VUQ_COMPARE_SYNC.
 */
#pragma once
// The compare synchroniser element and its pad types.

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VUQ_COMPARE_SYNC (gst_vuq_compare_sync_get_type())
G_DECLARE_FINAL_TYPE(GstVuqCompareSync, gst_vuq_compare_sync, GST, VUQ_COMPARE_SYNC, GstElement)

#define GST_TYPE_VUQ_COMPARE_SYNC_PAD_SINK (gst_vuq_compare_sync_pad_sink_get_type())
G_DECLARE_FINAL_TYPE(GstVuqCompareSyncPadSink, gst_vuq_compare_sync_pad_sink, GST,
                     VUQ_COMPARE_SYNC_PAD_SINK, GstPad)

#define GST_TYPE_VUQ_COMPARE_SYNC_PAD_SRC (gst_vuq_compare_sync_pad_src_get_type())
G_DECLARE_FINAL_TYPE(GstVuqCompareSyncPadSrc, gst_vuq_compare_sync_pad_src, GST,
                     VUQ_COMPARE_SYNC_PAD_SRC, GstPad)

G_END_DECLS
