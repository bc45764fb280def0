#pragma once
// A weak reference to a GObject for signal handlers and pad probes: it never keeps the object
// alive, and `get` hands out a strong reference only while the object still exists.
//
//   auto* data = new WeakRef<GstElement>(bin);
//   g_signal_connect_data(encoder, "pad-added", G_CALLBACK(on_pad_added), data, WeakRef<GstElement>::destroy, {});
//   ...
//   if (Ref<GstElement> bin = data->get()) ...

#include "gst_helper/ref.hpp"

#include <glib-object.h>

namespace vuq_roraravu_service_lib::gst_helper {

template <class T>
class WeakRef {
public:
    explicit WeakRef(T* object) { g_weak_ref_init(&ref_, object); }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;
    ~WeakRef() { g_weak_ref_clear(&ref_); }

    // A strong reference, or an empty holder once the object is gone.
    Ref<T> get() const { return Ref<T>(static_cast<T*>(g_weak_ref_get(const_cast<GWeakRef*>(&ref_)))); }

    // GDestroyNotify for handler data allocated with new.
    static void destroy(gpointer data, GClosure* = nullptr) { delete static_cast<WeakRef*>(data); }

private:
    GWeakRef ref_;
};

} // namespace vuq_roraravu_service_lib::gst_helper
