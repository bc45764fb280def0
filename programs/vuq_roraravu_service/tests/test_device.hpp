/*
 * Lets tests build a GstDevice whose create_element is a plain function the test chooses for each
 * device. test_device_type registers the subclass once. Its create_element reads the function
 * stored under the object data key "make-element" and calls it with the requested name.
 * new_test_device builds such a device, stores that function and returns it.
 */
#pragma once
// A GstDevice for the tests, whose element comes from a function of the test.

#include <gst/gst.h>

namespace service_test {

using MakeElement = GstElement* (*)(const gchar* name);

struct TestDevice {
    GstDevice parent;
};
struct TestDeviceClass {
    GstDeviceClass parent_class;
};

inline GType test_device_type() {
    // A static local is set up only once, even with threads, so the type name is registered a
    // single time.
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TestDeviceClass);
        info.class_init = [](gpointer klass, gpointer) {
            GST_DEVICE_CLASS(klass)->create_element = [](GstDevice* device, const gchar* name) {
                auto make = reinterpret_cast<MakeElement>(g_object_get_data(G_OBJECT(device), "make-element"));
                return make(name);
            };
        };
        info.instance_size = sizeof(TestDevice);
        return g_type_register_static(GST_TYPE_DEVICE, "VuqServiceTestDevice", &info, GTypeFlags(0));
    }();
    return type;
}

// A new device (full reference) named "Test camera"; takes `properties`, which may be null.
inline GstDevice* new_test_device(MakeElement make, const char* device_class, const char* caps_text,
                                  GstStructure* properties = nullptr) {
    GstCaps* caps = gst_caps_from_string(caps_text);
    auto* device = GST_DEVICE(g_object_new(test_device_type(), "display-name", "Test camera", "device-class",
                                           device_class, "caps", caps, "properties", properties, nullptr));
    gst_caps_unref(caps);
    if (properties != nullptr) gst_structure_free(properties);
    g_object_set_data(G_OBJECT(device), "make-element", reinterpret_cast<gpointer>(make));
    // The new object starts with a floating reference. Sinking it leaves the one reference the
    // caller owns and must unref.
    return GST_DEVICE(gst_object_ref_sink(device));
}

}  // namespace service_test
