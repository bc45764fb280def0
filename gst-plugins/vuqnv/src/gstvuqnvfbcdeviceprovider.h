#pragma once
// "vuqnvfbcdeviceprovider": offers NVIDIA frame-buffer capture as the video source device "Nvidia
// Screen Capture" while NvFBC says capture is possible and a session can be made now. It keeps no
// state and starts no thread: every probe asks NvFBC afresh.

#include <gst/gst.h>

extern "C" {

#define GST_TYPE_VUQ_NVFBC_DEVICE_PROVIDER (gst_vuq_nvfbc_device_provider_get_type())
#define GST_TYPE_VUQ_NVFBC_DEVICE (gst_vuq_nvfbc_device_get_type())

struct GstVuqNvfbcDeviceProvider {
    GstDeviceProvider parent;
};

struct GstVuqNvfbcDeviceProviderClass {
    GstDeviceProviderClass parent_class;
};

struct GstVuqNvfbcDevice {
    GstDevice parent;
};

struct GstVuqNvfbcDeviceClass {
    GstDeviceClass parent_class;
};

GType gst_vuq_nvfbc_device_provider_get_type(void);
GType gst_vuq_nvfbc_device_get_type(void);

// Registers the provider; FALSE, with a warning, when NvFBC cannot be loaded.
gboolean gst_vuq_nvfbc_deviceprovider_register(GstPlugin* plugin);

// A new device, whose element is a "vuqnvfbc".
GstDevice* gst_vuq_nvfbc_new(void);
}
