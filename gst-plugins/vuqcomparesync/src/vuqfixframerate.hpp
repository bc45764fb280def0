#pragma once
// The fix-framerate element: passes buffers unchanged and announces a variable frame rate.

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define GST_TYPE_VUQ_FIX_FRAMERATE (gst_vuq_fix_framerate_get_type())
G_DECLARE_FINAL_TYPE(GstVuqFixFramerate, gst_vuq_fix_framerate, GST, VUQ_FIX_FRAMERATE,
                     GstBaseTransform)

G_END_DECLS
