/*
 * Holds the GObject plumbing behind the test element. test_props_class_init wires the set and get
 * handlers, installs the properties with their ranges and defaults, and adds metadata and a single
 * always-present "src" pad template. The two handlers map each property id onto one field of
 * TestProps, and test_props_init sets the defaults that are not zero. register_test_element
 * registers the GType and the factory once per process. GStreamer must be initialised before that
 * call, and the call must come before any "vuqtestprops" element is made.
 */
#pragma once
// "vuqtestprops": an element made only for these tests, with the kinds of properties that no
// cheap stock element has together: a flags type with a multi-bit value, a fraction, a bounded
// integer, and write-only, deprecated and construct-only properties.

#include <gst/gst.h>

namespace service_test {

// kFlagTwoAndFour is 6, so it sets the same bit as kFlagTwo plus bit 0x4, which no other flag
// declares alone.
enum TestFlags : guint { kFlagOne = 0x1, kFlagTwo = 0x2, kFlagTwoAndFour = 0x6 };

// parent must stay the first member, because the handlers below cast the GObject pointer straight
// to TestProps.
struct TestProps {
    GstElement parent;
    guint flags;
    gint fraction_n;
    gint fraction_d;
    gint count;
    gint write_only;
    gint old;
    gint fixed;
};

struct TestPropsClass {
    GstElementClass parent_class;
};

// PROP_0 takes id 0, which GObject does not accept for a property, so the installed ids run from 1
// to 6.
enum { PROP_0, PROP_FLAGS, PROP_FRACTION, PROP_COUNT, PROP_WRITE_ONLY, PROP_OLD, PROP_FIXED };

inline GType test_flags_get_type() {
    // The GType lives in a function-local static, because a second registration under the same
    // name would fail. Every user, including the property spec below, goes through this function.
    static GType type = [] {
        // The table is static because the static registration keeps pointing at it. It ends with
        // an all-null entry.
        static const GFlagsValue values[] = {
            {kFlagOne, "TEST_FLAG_ONE", "one"},
            {kFlagTwo, "TEST_FLAG_TWO", "two"},
            {kFlagTwoAndFour, "TEST_FLAG_TWO_AND_FOUR", "two-and-four"},
            {0, nullptr, nullptr},
        };
        return g_flags_register_static("VuqTestFlags", values);
    }();
    return type;
}

inline void test_props_set(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto* self = reinterpret_cast<TestProps*>(object);
    switch (id) {
    case PROP_FLAGS: self->flags = g_value_get_flags(value); break;
    case PROP_FRACTION:
        self->fraction_n = gst_value_get_fraction_numerator(value);
        self->fraction_d = gst_value_get_fraction_denominator(value);
        break;
    case PROP_COUNT: self->count = g_value_get_int(value); break;
    // write_only is stored but has no case in the getter, which matches its writable-only flags.
    case PROP_WRITE_ONLY: self->write_only = g_value_get_int(value); break;
    case PROP_OLD: self->old = g_value_get_int(value); break;
    case PROP_FIXED: self->fixed = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

inline void test_props_get(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto* self = reinterpret_cast<TestProps*>(object);
    switch (id) {
    case PROP_FLAGS: g_value_set_flags(value, self->flags); break;
    case PROP_FRACTION: gst_value_set_fraction(value, self->fraction_n, self->fraction_d); break;
    case PROP_COUNT: g_value_set_int(value, self->count); break;
    case PROP_OLD: g_value_set_int(value, self->old); break;
    case PROP_FIXED: g_value_set_int(value, self->fixed); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

// Only the non-zero defaults are set here: fraction 0/1 and count 3, which match their param
// specs. GObject hands out zero-filled instances, so flags, fixed and old start at 0.
inline void test_props_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<TestProps*>(instance);
    self->fraction_n = 0;
    self->fraction_d = 1;
    self->count = 3;
}

inline void test_props_class_init(gpointer klass, gpointer) {
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = test_props_set;
    object_class->get_property = test_props_get;
    // G_PARAM_STATIC_STRINGS holds because every name, nick and blurb passed below is a string
    // literal.
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(object_class, PROP_FLAGS,
        g_param_spec_flags("flags", "Flags", "Test flags", test_flags_get_type(), 0, rw));
    g_object_class_install_property(object_class, PROP_FRACTION,
        gst_param_spec_fraction("fraction", "Fraction", "Test fraction", 0, 1, 120, 1, 0, 1, rw));
    g_object_class_install_property(object_class, PROP_COUNT,
        g_param_spec_int("count", "Count", "Bounded count", 0, 10, 3, rw));
    // This property cannot be read, so anything describing it can only report the spec default, 2,
    // inside -5..5.
    g_object_class_install_property(object_class, PROP_WRITE_ONLY,
        g_param_spec_int("write-only", "Write only", nullptr, -5, 5, 2,
                         static_cast<GParamFlags>(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(object_class, PROP_OLD,
        g_param_spec_int("old", "Old", "Deprecated", 0, 10, 0,
                         static_cast<GParamFlags>(rw | G_PARAM_DEPRECATED)));
    g_object_class_install_property(object_class, PROP_FIXED,
        g_param_spec_int("fixed", "Fixed", "Construct only", 0, 10, 0,
                         static_cast<GParamFlags>(rw | G_PARAM_CONSTRUCT_ONLY)));
    // The class text "Source/Video" is what classifies the element as a video source.
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Test properties", "Source/Video",
                                          "Element with test properties", "test");
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE(
        "src", GST_PAD_SRC, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("video/x-raw, width=(int)[1, 100], height=(int)[1, 100]; image/jpeg"));
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(klass), &src);
}

// Registers the element "vuqtestprops" (once).
inline void register_test_element() {
    // The static initialiser runs the lambda once per process. The bool is kept only so that the
    // initialiser exists.
    static const bool done = [] {
        GTypeInfo info{};
        info.class_size = sizeof(TestPropsClass);
        info.class_init = test_props_class_init;
        info.instance_size = sizeof(TestProps);
        info.instance_init = test_props_init;
        // Because no plugin is given, the factory "vuqtestprops" is registered statically, at rank
        // NONE.
        GType type = g_type_register_static(GST_TYPE_ELEMENT, "VuqTestProps", &info, GTypeFlags(0));
        return gst_element_register(nullptr, "vuqtestprops", GST_RANK_NONE, type);
    }();
    (void)done;
}

} // namespace service_test
