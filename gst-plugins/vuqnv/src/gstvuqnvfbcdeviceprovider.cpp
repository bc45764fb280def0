/*
 * Lists NVIDIA frame-buffer capture as a video source device. Each probe opens a short-lived NvFBC
 * handle, reads the capture status, destroys the handle, and returns at most one device. That
 * device carries caps built from the CUDA device count, including the YUV formats, and its element
 * is a plain "vuqnvfbc". Registration loads the NvFBC library first, because probing calls into
 * it.
 */
#include "gstvuqnvfbcdeviceprovider.h"

#include "gstvuqnvfbc.h"

#include <vuqnv/vuqnvfbcloader.h>

#include <vuq_gst/plugin.hpp>

#define GST_USE_UNSTABLE_API
#include <gst/cuda/gstcudaloader.h>

GST_DEBUG_CATEGORY_STATIC(gst_vuq_nvfbc_device_provider_debug);
#define GST_CAT_DEFAULT gst_vuq_nvfbc_device_provider_debug

extern "C" {
G_DEFINE_TYPE(GstVuqNvfbcDeviceProvider, gst_vuq_nvfbc_device_provider, GST_TYPE_DEVICE_PROVIDER)
G_DEFINE_TYPE(GstVuqNvfbcDevice, gst_vuq_nvfbc_device, GST_TYPE_DEVICE)
}

namespace {

const char* yes_no(NVFBC_BOOL value) { return value ? "TRUE" : "FALSE"; }

// Every return path after a successful NvFBCCreateHandle destroys the handle, so a probe never
// leaves NvFBC state behind. Any failure yields an empty (null) list rather than an error.
GList* gst_vuq_nvfbc_device_provider_probe(GstDeviceProvider* provider) {
    NVFBC_SESSION_HANDLE handle = 0;
    NVFBC_CREATE_HANDLE_PARAMS create{};
    NVFBCSTATUS status = NvFBCCreateHandle(&handle, &create);
    if (status != NVFBC_SUCCESS) {
        GST_ERROR_OBJECT(provider, "Cannot create handle (nvfbc-status-code: %d)", status);
        return nullptr;
    }
    NVFBC_GET_STATUS_PARAMS info{};
    status = NvFBCGetStatus(handle, &info);
    if (status != NVFBC_SUCCESS) {
        GST_ERROR_OBJECT(provider, "Cannot get status (nvfbc-status-code: %d | NvFBC error: %s)",
                         status, NvFBCGetLastErrorStr(handle));
        NVFBC_DESTROY_HANDLE_PARAMS destroy{};
        NvFBCDestroyHandle(handle, &destroy);
        return nullptr;
    }
    NVFBC_DESTROY_HANDLE_PARAMS destroy{};
    NvFBCDestroyHandle(handle, &destroy);
    // The version word packs the major number in bits 8 to 11 and the minor in bits 0 to 3; for
    // example 0x0107 logs as "1.7".
    GST_INFO_OBJECT(provider,
                    "NvFBC version:%u.%u, size:%ux%u, capture{possible:%s, running:%s, "
                    "creatable:%s}, XRANDR:%s, outputs:%u",
                    (info.dwNvFBCVersion >> 8) & 0xf, info.dwNvFBCVersion & 0xf,
                    info.screenSize.w, info.screenSize.h, yes_no(info.bIsCapturePossible),
                    yes_no(info.bCurrentlyCapturing), yes_no(info.bCanCreateNow),
                    yes_no(info.bXRandRAvailable), info.dwOutputNum);
    // Both flags must be TRUE. If capture is possible but a session cannot be created right now,
    // no device is listed on this probe.
    if (info.bIsCapturePossible == NVFBC_TRUE && info.bCanCreateNow == NVFBC_TRUE) {
        return g_list_append(nullptr, gst_vuq_nvfbc_new());
    }
    return nullptr;
}

// The device itself is ignored, so the element starts with its default properties; only the
// requested name is passed through.
GstElement* gst_vuq_nvfbc_device_create_element(GstDevice*, const gchar* name) {
    return gst_element_factory_make("vuqnvfbc", name);
}

} // namespace

extern "C" {

static void gst_vuq_nvfbc_device_provider_class_init(GstVuqNvfbcDeviceProviderClass* klass) {
    GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = gst_vuq_nvfbc_device_provider_probe;
    gst_device_provider_class_set_static_metadata(provider_class, "NvFBC Device Provider",
                                                  "Source/Video", "List NvFBC source devices",
                                                  vuq_gst::plugin::AUTHOR);
}

static void gst_vuq_nvfbc_device_provider_init(GstVuqNvfbcDeviceProvider*) {}

static void gst_vuq_nvfbc_device_class_init(GstVuqNvfbcDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = gst_vuq_nvfbc_device_create_element;
}

static void gst_vuq_nvfbc_device_init(GstVuqNvfbcDevice*) {}

// With zero CUDA devices the caps hold only system memory. The local caps reference is dropped
// once the device has been built with it.
GstDevice* gst_vuq_nvfbc_new(void) {
    const guint32 devices = gst_vuq_nvfbc_cuda_device_count(GST_CAT_DEFAULT);
    GstCaps* caps = gst_vuq_nvfbc_caps(devices, TRUE);
    auto* device = static_cast<GstDevice*>(g_object_new(GST_TYPE_VUQ_NVFBC_DEVICE, "display-name",
                                                        "Nvidia Screen Capture", "caps", caps,
                                                        "device-class", "Video/Source", nullptr));
    gst_caps_unref(caps);
    return device;
}

gboolean gst_vuq_nvfbc_deviceprovider_register(GstPlugin* plugin) {
    // Initializes the debug category only once, so a second registration call does not set it up
    // again.
    if (gst_vuq_nvfbc_device_provider_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(gst_vuq_nvfbc_device_provider_debug, "vuqnvfbcdeviceprovider", 0,
                                "vuqnvfbc device provider element debug");
    }
    if (!vuq_nvfbc_load_library()) {
        GST_WARNING("Failed to load NvFBC library");
        return FALSE;
    }
    // Loads the CUDA library so that gst_vuq_nvfbc_new can count CUDA devices when a probe creates
    // a device.
    gst_cuda_load_library();
    if (!gst_device_provider_register(plugin, "vuqnvfbcdeviceprovider", GST_RANK_PRIMARY,
                                      GST_TYPE_VUQ_NVFBC_DEVICE_PROVIDER)) {
        GST_WARNING("Failed to register vuqnvfbcdeviceprovider element");
        return FALSE;
    }
    return TRUE;
}
}
