#pragma once
// Owning holders for the GLib and GStreamer objects the plug-in handles.

#include <gst/gst.h>

#include <memory>

namespace gstvuqnvcodec::common {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) gst_object_unref(object);
    }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Takes a new element, floating or not, as its owner.
inline ObjectPtr<GstElement> own_element(GstElement* element) {
    if (element != nullptr) gst_object_ref_sink(element);
    return ObjectPtr<GstElement>(element);
}

struct CapsUnref {
    void operator()(GstCaps* caps) const {
        if (caps != nullptr) gst_caps_unref(caps);
    }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;

// A GValue that is unset when it goes.
class Value {
public:
    Value() = default;
    explicit Value(GType type) { g_value_init(&value_, type); }
    ~Value() {
        if (G_IS_VALUE(&value_)) g_value_unset(&value_);
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    GValue* get() { return &value_; }

private:
    GValue value_ = G_VALUE_INIT;
};

} // namespace gstvuqnvcodec::common
