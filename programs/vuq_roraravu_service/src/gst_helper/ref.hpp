#pragma once
// Owning holders for GLib and GStreamer objects: the reference (or allocation) is released when
// the holder goes out of scope.
//
//   gst_helper::Ref<GstElement> e = gst_helper::adopt(gst_element_factory_make("queue", nullptr));
//   gst_helper::Ref<GstCaps> caps = gst_helper::adopt(gst_caps_new_any());
//   GstElement* raw = e.get();        // borrowed
//   GstElement* out = e.release();    // ownership handed on
//
// Floating references (new elements, pad templates) are sunk on adoption, so a holder always owns
// a full reference.

#include <gst/gst.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vuq_roraravu_service_lib::gst_helper {

namespace detail {
inline void release(GstObject* p) { gst_object_unref(p); }
inline void release(GstElement* p) { gst_object_unref(p); }
inline void release(GstBin* p) { gst_object_unref(p); }
inline void release(GstPipeline* p) { gst_object_unref(p); }
inline void release(GstPad* p) { gst_object_unref(p); }
inline void release(GstPadTemplate* p) { gst_object_unref(p); }
inline void release(GstElementFactory* p) { gst_object_unref(p); }
inline void release(GstPluginFeature* p) { gst_object_unref(p); }
inline void release(GstBus* p) { gst_object_unref(p); }
inline void release(GstDevice* p) { gst_object_unref(p); }
inline void release(GstDeviceMonitor* p) { gst_object_unref(p); }
inline void release(GstCaps* p) { gst_caps_unref(p); }
inline void release(GstMessage* p) { gst_message_unref(p); }
inline void release(GstStructure* p) { gst_structure_free(p); }
inline void release(GstIterator* p) { gst_iterator_free(p); }
inline void release(GError* p) { g_error_free(p); }
inline void release(gchar* p) { g_free(p); }
inline void release(GParamSpec* p) { g_param_spec_unref(p); }
inline void release(GTypeClass* p) { g_type_class_unref(p); }
} // namespace detail

template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(std::nullptr_t) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~Ref() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* p = nullptr) {
        if (T* old = std::exchange(p_, p)) detail::release(old);
    }
    // For out-parameters (GError** and the like): the old value is released first.
    T** out() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// Whether T is a GstObject type (released with gst_object_unref, possibly floating when new).
template <class T>
inline constexpr bool is_gst_object_v =
    !std::is_same_v<T, GstCaps> && !std::is_same_v<T, GstMessage> && !std::is_same_v<T, GstStructure> &&
    !std::is_same_v<T, GstIterator> && !std::is_same_v<T, GError> && !std::is_same_v<T, gchar> &&
    !std::is_same_v<T, GParamSpec> && !std::is_same_v<T, GTypeClass>;

// Takes ownership of a returned reference, sinking it when it is floating.
template <class T>
Ref<T> adopt(T* p) {
    if constexpr (is_gst_object_v<T>) {
        if (p != nullptr && g_object_is_floating(p)) gst_object_ref_sink(p);
    }
    return Ref<T>(p);
}

// Takes a new reference of a borrowed object.
template <class T>
Ref<T> borrow(T* p) {
    if (p == nullptr) return Ref<T>();
    if constexpr (std::is_same_v<T, GstCaps>) {
        return Ref<T>(gst_caps_ref(p));
    } else if constexpr (std::is_same_v<T, GstMessage>) {
        return Ref<T>(gst_message_ref(p));
    } else {
        static_assert(is_gst_object_v<T>);
        return Ref<T>(static_cast<T*>(gst_object_ref(p)));
    }
}

// A GValue that is unset on scope exit.
class Value {
public:
    Value() = default;
    explicit Value(GType type) { g_value_init(&v_, type); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() {
        if (G_IS_VALUE(&v_)) g_value_unset(&v_);
    }
    GValue* get() { return &v_; }
    const GValue* get() const { return &v_; }

private:
    GValue v_ = G_VALUE_INIT;
};

} // namespace vuq_roraravu_service_lib::gst_helper
