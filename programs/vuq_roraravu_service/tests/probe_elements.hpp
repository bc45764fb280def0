/*
 * Defines four source element types for probe tests, each registered under a factory name with no
 * rank. Two are plain elements: one whose only pad never carries data and which drops every event
 * sent to it, and one that cannot reach READY. The other two are bins built through
 * register_test_bin, whose children are videotestsrc, capsfilter and tee chains exposed as ghost
 * pads on tee request pads. One bin makes its ghost pads when each instance is set up, the other
 * only on its first READY to PAUSED change. The three register functions without arguments must
 * run before a pipeline names a factory, and each runs its body once per process through a static
 * local.
 */
#pragma once
// Source elements made for the probe tests:
//   "vuqtestsilentsrc"  a video source with an always "src" pad (ANY caps) that never produces
//                       data and ignores end-of-stream, so only a probe's time limit ends it;
//   "vuqtestfailsrc"    a video source that refuses READY without posting anything;
//   "vuqtesttwopads"    a source with two always video pads, "first" (320x240) and "second"
//                       (160x120), each fed by a short videotestsrc through a tee that does not
//                       mind being unlinked: an element-level link would take "first" whatever
//                       the configuration says;
//   "vuqtestlatepad"    a video source whose sometimes pad "src" (160x120) appears only once it
//                       is PAUSED, as a network source's do.

#include <gst/gst.h>

#include <initializer_list>

namespace service_test {

struct SilentSrc {
    GstElement parent;
};
struct SilentSrcClass {
    GstElementClass parent_class;
};

// Takes the event and drops it, returning FALSE. An end-of-stream sent to this element is refused
// here, and nothing ever pushes on its pad.
inline gboolean silent_src_send_event(GstElement*, GstEvent* event) {
    gst_event_unref(event);
    return FALSE;
}

// One static template serves this element and the failing source, so both classes advertise an
// always "src" pad with ANY caps.
inline GstStaticPadTemplate* silent_src_template() {
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    return &src;
}

inline void silent_src_class_init(gpointer klass, gpointer) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->send_event = silent_src_send_event;
    gst_element_class_set_static_metadata(element_class, "Silent source", "Source/Video",
                                          "Never produces data", "test");
    gst_element_class_add_static_pad_template(element_class, silent_src_template());
}

// The pad is created with each instance. No task or chain function drives it, so it stays without
// data.
inline void silent_src_init(GTypeInstance* instance, gpointer) {
    GstPad* pad = gst_pad_new_from_static_template(silent_src_template(), "src");
    gst_element_add_pad(GST_ELEMENT(instance), pad);
}

struct FailSrc {
    GstElement parent;
};
struct FailSrcClass {
    GstElementClass parent_class;
};

// Fails only the NULL to READY step, before the parent class sees it and without posting an error,
// so the caller learns of the failure from the state-change return alone. Every other transition
// goes to the parent class's change_state.
inline GstStateChangeReturn fail_src_change_state(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)))->change_state(element, transition);
}

inline void fail_src_class_init(gpointer klass, gpointer) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = fail_src_change_state;
    gst_element_class_set_static_metadata(element_class, "Failing source", "Source/Video",
                                          "Cannot start", "test");
    gst_element_class_add_static_pad_template(element_class, silent_src_template());
}

// Registers both elements (once).
inline void register_probe_elements() {
    // The static local runs the registration once, however many tests call this. The result is
    // true only when both factories are registered.
    static const bool done = [] {
        // Zero-initialised so that every callback left unset stays null; the failing type sets no
        // instance_init.
        GTypeInfo silent{};
        silent.class_size = sizeof(SilentSrcClass);
        silent.class_init = silent_src_class_init;
        silent.instance_size = sizeof(SilentSrc);
        silent.instance_init = silent_src_init;
        GType silent_type = g_type_register_static(GST_TYPE_ELEMENT, "VuqTestSilentSrc", &silent, GTypeFlags(0));
        GTypeInfo failing{};
        failing.class_size = sizeof(FailSrcClass);
        failing.class_init = fail_src_class_init;
        failing.instance_size = sizeof(FailSrc);
        GType fail_type = g_type_register_static(GST_TYPE_ELEMENT, "VuqTestFailSrc", &failing, GTypeFlags(0));
        return gst_element_register(nullptr, "vuqtestsilentsrc", GST_RANK_NONE, silent_type) &&
               gst_element_register(nullptr, "vuqtestfailsrc", GST_RANK_NONE, fail_type);
    }();
    (void)done;
}

inline GstStaticPadTemplate* two_pads_template(bool first) {
    static GstStaticPadTemplate first_template =
        GST_STATIC_PAD_TEMPLATE("first", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    static GstStaticPadTemplate second_template =
        GST_STATIC_PAD_TEMPLATE("second", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    return first ? &first_template : &second_template;
}

inline void two_pads_class_init(gpointer klass, gpointer) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element_class, "Two pads", "Source/Video", "Test source", "VUQ");
    gst_element_class_add_static_pad_template(element_class, two_pads_template(true));
    gst_element_class_add_static_pad_template(element_class, two_pads_template(false));
}

// klass is the instance's class. It is used to look up the pad template whose name matches each
// ghost pad, so that each ghost pad is tied to its class template.
inline void two_pads_init(GTypeInstance* instance, gpointer klass) {
    auto* bin = GST_BIN(instance);
    // Builds one branch per pad: 30 test frames from videotestsrc, sized by the capsfilter, then a
    // tee.
    for (bool first : {true, false}) {
        GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
        g_object_set(src, "num-buffers", 30, nullptr);
        GstElement* size = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* caps = gst_caps_from_string(first ? "video/x-raw, width=(int)320, height=(int)240"
                                                   : "video/x-raw, width=(int)160, height=(int)120");
        g_object_set(size, "caps", caps, nullptr);
        gst_caps_unref(caps);
        GstElement* tee = gst_element_factory_make("tee", nullptr);
        // allow-not-linked keeps the tee working when its ghost pad is left unlinked, which
        // happens to whichever pad the configuration does not choose.
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        gst_bin_add_many(bin, src, size, tee, nullptr);
        gst_element_link_many(src, size, tee, nullptr);
        const char* name = two_pads_template(first)->name_template;
        GstPad* target = gst_element_request_pad_simple(tee, "src_%u");
        GstPad* ghost = gst_ghost_pad_new_from_template(
            name, target, gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), name));
        // The ghost pad now holds the request pad as its target, so the reference returned by the
        // request is released here.
        gst_object_unref(target);
        gst_element_add_pad(GST_ELEMENT(bin), ghost);
    }
}

// Registers a test element that is a bin of its own, with its class and instance set-up.
inline bool register_test_bin(const char* type_name, const char* factory, GClassInitFunc class_init,
                              GInstanceInitFunc init) {
    // Takes GstBin's class and instance sizes, so the new type adds no fields of its own. GObject
    // refuses to register a type name twice, so the callers reach this only once, through a static
    // local.
    GTypeQuery bin_type;
    g_type_query(GST_TYPE_BIN, &bin_type);
    GType type = g_type_register_static_simple(GST_TYPE_BIN, type_name, bin_type.class_size, class_init,
                                               bin_type.instance_size, init, GTypeFlags{});
    return gst_element_register(nullptr, factory, GST_RANK_NONE, type);
}

inline void register_two_pads_source() {
    static const bool registered = register_test_bin("VuqTestTwoPads", "vuqtesttwopads", two_pads_class_init,
                                                     two_pads_init);
    (void)registered;
}

inline GstStaticPadTemplate* late_pad_template() {
    static GstStaticPadTemplate src =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("video/x-raw"));
    return &src;
}

inline GstStateChangeReturn late_pad_change_state(GstElement* element, GstStateChange transition) {
    auto* parent = GST_ELEMENT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(element)));
    const GstStateChangeReturn result = parent->change_state(element, transition);
    // Acts only on READY to PAUSED and only while the element has no source pad, so going back to
    // READY and pausing again does not add a second "src". The parent's result is returned either
    // way.
    if (transition != GST_STATE_CHANGE_READY_TO_PAUSED || element->numsrcpads > 0) return result;
    // Finds the tee by the name late_pad_init gave it. The lookup returns a reference, which is
    // released after the request pad has been taken.
    GstElement* tee = gst_bin_get_by_name(GST_BIN(element), "late_tee");
    GstPad* target = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* ghost = gst_ghost_pad_new_from_template(
        "src", target, gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element), "src"));
    gst_object_unref(target);
    gst_object_unref(tee);
    // Because the pad is added after the parent's transition, it first appears only once the
    // element is PAUSED.
    gst_element_add_pad(element, ghost);
    return result;
}

inline void late_pad_class_init(gpointer klass, gpointer) {
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = late_pad_change_state;
    gst_element_class_set_static_metadata(element_class, "Late pad", "Source/Video", "Test source", "VUQ");
    gst_element_class_add_static_pad_template(element_class, late_pad_template());
}

inline void late_pad_init(GTypeInstance* instance, gpointer) {
    // Live, so that its frames flow only once the pipeline plays, after the pad appeared.
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(src, "num-buffers", 30, "is-live", TRUE, nullptr);
    GstElement* size = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-raw, width=(int)160, height=(int)120");
    g_object_set(size, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // late_pad_change_state looks this tee up as "late_tee". No src pad is requested from it until
    // that state change.
    GstElement* tee = gst_element_factory_make("tee", "late_tee");
    gst_bin_add_many(GST_BIN(instance), src, size, tee, nullptr);
    gst_element_link_many(src, size, tee, nullptr);
}

inline void register_late_pad_source() {
    static const bool registered = register_test_bin("VuqTestLatePad", "vuqtestlatepad", late_pad_class_init,
                                                     late_pad_init);
    (void)registered;
}

} // namespace service_test
