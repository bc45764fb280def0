#pragma once
// `vuqxdgcamera`: a bin that captures a camera through the camera interface of the XDG
// desktop portal and PipeWire.

#include <gst/gst.h>

namespace gstvuqxdgdesktopportal::vuqxdgcamera {

namespace imp {
class VuqXdgCamera;
} // namespace imp

// Instance structure of GstVuqXdgCamera.
struct VuqXdgCamera {
    GstBin parent_instance;
    imp::VuqXdgCamera* imp;
};

struct VuqXdgCameraClass {
    GstBinClass parent_class;
};

GType vuq_xdg_camera_get_type();

} // namespace gstvuqxdgdesktopportal::vuqxdgcamera
