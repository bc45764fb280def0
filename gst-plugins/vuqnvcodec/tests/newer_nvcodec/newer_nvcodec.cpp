// A test plug-in that stands in for a newer GStreamer's nvcodec, whose nvh264enc and nvh265enc
// have the property interface the segmented encoders are made for (tune, multi-pass, cc-insert,
// repeat-sequence-header, cabac, the presets p1 to p7). GStreamer 1.22's own encoders lack these
// properties, so the bins cannot be registered on them.
//
// Built as libgstnvcodec.so and put on GST_PLUGIN_PATH, it takes the place of the system's plug-in
// of that file name, runs the system's nvcodec inside itself (so every element of it is there,
// driving whatever NVIDIA libraries the process finds) and registers nvh264enc and nvh265enc
// again as subclasses of GStreamer 1.22's encoders with the newer properties. A preset p1 to p7
// selects the nearest 1.22 preset; the other added properties are kept and read back but change
// nothing in the stream.

#include <gst/gst.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#ifndef VUQ_SYSTEM_NVCODEC
#error "VUQ_SYSTEM_NVCODEC names the system's nvcodec plug-in file"
#endif

GST_DEBUG_CATEGORY_STATIC(newer_nvcodec_debug);
#define GST_CAT_DEFAULT newer_nvcodec_debug

namespace {

// Both extended encoders share these enum types, so a name that is already registered is reused
// instead of being registered again.
GType enum_type(const char* name, const GEnumValue* values) {
    GType type = g_type_from_name(name);
    return type != 0 ? type : g_enum_register_static(name, values);
}

// The deprecated 0 to 2 are kept next to p1 to p7 at 8 to 14, so older values are still accepted.
GType preset_type() {
    static const GEnumValue values[] = {
        {0, "Default (deprecated, use p1~7 with tune)", "default"},
        {1, "High Performance (deprecated, use p1~7 with tune)", "hp"},
        {2, "High Quality (deprecated, use p1~7 with tune)", "hq"},
        {8, "P1, fastest", "p1"},
        {9, "P2, faster", "p2"},
        {10, "P3, fast", "p3"},
        {11, "P4, medium", "p4"},
        {12, "P5, slow", "p5"},
        {13, "P6, slower", "p6"},
        {14, "P7, slowest", "p7"},
        {0, nullptr, nullptr},
    };
    return enum_type("GstNvNewerEncoderPreset", values);
}

GType tune_type() {
    static const GEnumValue values[] = {
        {0, "High quality when p1~7 preset is used. Otherwise encoder will select it based on preset", "default"},
        {1, "High quality", "high-quality"},
        {2, "Low latency", "low-latency"},
        {3, "Ultra low latency", "ultra-low-latency"},
        {4, "Lossless", "lossless"},
        {0, nullptr, nullptr},
    };
    return enum_type("GstNvNewerEncoderTune", values);
}

GType multi_pass_type() {
    static const GEnumValue values[] = {
        {0, "Disable multi-pass when cqp, vbr or cbr is used. Otherwise encoder will select it based on rc-mode",
         "default"},
        {1, "Disabled", "disabled"},
        {2, "Two pass with quarter resolution encoding in first pass", "two-pass-quarter"},
        {3, "Two pass", "two-pass"},
        {0, nullptr, nullptr},
    };
    return enum_type("GstNvNewerEncoderMultiPass", values);
}

GType cc_insert_type() {
    static const GEnumValue values[] = {
        {0, "Insert SEI", "insert"},
        {1, "Insert SEI and remove corresponding meta from output buffer", "insert-and-drop"},
        {2, "Disable SEI insertion", "disabled"},
        {0, nullptr, nullptr},
    };
    return enum_type("GstNvNewerEncoderSeiInsertMode", values);
}

// These ids belong to the subclass only. GObject dispatches each property to the class that
// installed it, so the parent's properties never reach the functions below.
enum Prop : guint { PROP_PRESET = 1, PROP_TUNE, PROP_MULTI_PASS, PROP_CC_INSERT, PROP_REPEAT_SEQUENCE_HEADER, PROP_CABAC };

// What an instance keeps of the added properties; it lies behind the 1.22 encoder's instance.
struct Added {
    // The defaults match the installed specs: preset 11 is p4, and cabac is TRUE.
    gint preset = 11;
    gint tune = 0;
    gint multi_pass = 0;
    gint cc_insert = 0;
    gboolean repeat_sequence_header = FALSE;
    gboolean cabac = TRUE;
};

struct ClassData {
    GType parent;
    // Rounded up to Added's alignment so that the placement new in instance_init is aligned.
    gsize added_offset;  // of Added in an instance
    // Whether the "cabac" property is installed on this class.
    bool cabac;
};

// The Added block lies past the parent's instance data, inside the larger instance size registered
// in extend.
Added& added_of(GObject* object, const ClassData& data) {
    return *reinterpret_cast<Added*>(reinterpret_cast<char*>(object) + data.added_offset);
}

// extend attaches the ClassData to the registered type as qdata, under the same quark used here.
const ClassData& data_of(GObject* object) {
    GType type = G_TYPE_FROM_INSTANCE(object);
    return *static_cast<const ClassData*>(g_type_get_qdata(type, g_quark_from_static_string("vuq-newer-nvcodec")));
}

// The nearest preset of GStreamer 1.22's encoders (default 0, hp 1, hq 2) for the newer ones.
gint older_preset(gint preset) {
    if (preset >= 8 && preset <= 10) return 1;
    if (preset == 11) return 0;
    if (preset >= 12) return 2;
    return preset;
}

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    const ClassData& data = data_of(object);
    Added& added = added_of(object, data);
    switch (id) {
    case PROP_PRESET: {
        // The newer value is kept so that it reads back as set, even though the parent receives a
        // different value.
        added.preset = g_value_get_enum(value);
        auto* parent_class = static_cast<GObjectClass*>(g_type_class_peek(data.parent));
        // Looked up on the parent class, so this finds the parent's own "preset" spec rather than
        // the subclass's spec of the same name.
        GParamSpec* older = g_object_class_find_property(parent_class, "preset");
        GValue mapped = G_VALUE_INIT;
        g_value_init(&mapped, older->value_type);
        g_value_set_enum(&mapped, older_preset(added.preset));
        // The owner's set_property is called directly with the parent's param_id; this reaches the
        // parent's preset without going back through the subclass's property of the same name.
        G_OBJECT_CLASS(g_type_class_peek(older->owner_type))->set_property(object, older->param_id, &mapped, older);
        g_value_unset(&mapped);
        break;
    }
    case PROP_TUNE: added.tune = g_value_get_enum(value); break;
    case PROP_MULTI_PASS: added.multi_pass = g_value_get_enum(value); break;
    case PROP_CC_INSERT: added.cc_insert = g_value_get_enum(value); break;
    case PROP_REPEAT_SEQUENCE_HEADER: added.repeat_sequence_header = g_value_get_boolean(value); break;
    case PROP_CABAC: added.cabac = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    // Preset reads back the newer value, not the mapped value the parent holds.
    const Added& added = added_of(object, data_of(object));
    switch (id) {
    case PROP_PRESET: g_value_set_enum(value, added.preset); break;
    case PROP_TUNE: g_value_set_enum(value, added.tune); break;
    case PROP_MULTI_PASS: g_value_set_enum(value, added.multi_pass); break;
    case PROP_CC_INSERT: g_value_set_enum(value, added.cc_insert); break;
    case PROP_REPEAT_SEQUENCE_HEADER: g_value_set_boolean(value, added.repeat_sequence_header); break;
    case PROP_CABAC: g_value_set_boolean(value, added.cabac); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void class_init(gpointer klass, gpointer class_data) {
    const auto* data = static_cast<const ClassData*>(class_data);
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_READY | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_PRESET,
        g_param_spec_enum("preset", "Encoding Preset", "Encoding Preset", preset_type(), 11, flags));
    g_object_class_install_property(object_class, PROP_TUNE,
                                    g_param_spec_enum("tune", "Tune", "Encoding tune", tune_type(), 0, flags));
    g_object_class_install_property(
        object_class, PROP_MULTI_PASS,
        g_param_spec_enum("multi-pass", "Multi Pass", "Multi pass encoding", multi_pass_type(), 0, flags));
    g_object_class_install_property(
        object_class, PROP_CC_INSERT,
        g_param_spec_enum("cc-insert", "Closed Caption Insert", "Closed Caption Insert mode", cc_insert_type(), 0,
                          flags));
    g_object_class_install_property(
        object_class, PROP_REPEAT_SEQUENCE_HEADER,
        g_param_spec_boolean("repeat-sequence-header", "Repeat Sequence Header",
                             "Insert sequence headers (SPS/PPS) per IDR", FALSE, flags));
    // nvh265enc is extended with cabac set to false, so only the H.264 subclass has this property.
    if (data->cabac) {
        g_object_class_install_property(
            object_class, PROP_CABAC,
            g_param_spec_boolean("cabac", "CABAC", "Enable CABAC entropy coding", TRUE,
                                 static_cast<GParamFlags>(flags | GST_PARAM_CONDITIONALLY_AVAILABLE)));
    }
}

void instance_init(GTypeInstance* instance, gpointer klass) {
    const auto* data = static_cast<const ClassData*>(
        g_type_get_qdata(G_TYPE_FROM_CLASS(klass), g_quark_from_static_string("vuq-newer-nvcodec")));
    // GType allocates the instance without C++ construction, so placement new gives Added its
    // defaults; since Added is trivially destructible, nothing has to tear it down.
    new (reinterpret_cast<char*>(instance) + data->added_offset) Added();
}

// Registers the encoder of that name again as a subclass with the newer properties.
void extend(GstPlugin* plugin, const char* name, bool cabac) {
    // The system plug-in's init has just registered its features, so this looks up the factory it
    // created under that name.
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name);
    if (feature == nullptr) {
        GST_INFO("No %s to extend", name);
        return;
    }
    // The parent type and rank are read before the feature is released, so the new registration
    // keeps the same rank.
    const GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(feature));
    const guint rank = gst_plugin_feature_get_rank(feature);
    gst_object_unref(feature);
    GTypeQuery query;
    g_type_query(parent, &query);
    const gsize align = alignof(Added);
    // For example, an instance size of 1234 with an alignment of 4 gives (1234 + 3) / 4 * 4 =
    // 1236.
    const gsize offset = (query.instance_size + align - 1) / align * align;
    auto* data = new ClassData{parent, offset, cabac};  // for the process, as the type
    const std::string type_name = std::string(g_type_name(parent)) + "Newer";
    // Class init gets the ClassData as class data, and the instance grows by Added past the
    // aligned offset.
    const GTypeInfo info{
        static_cast<guint16>(query.class_size), nullptr, nullptr, class_init, nullptr, data,
        static_cast<guint16>(offset + sizeof(Added)), 0, instance_init, nullptr,
    };
    const GType type = g_type_register_static(parent, type_name.c_str(), &info, GTypeFlags(0));
    // instance_init and data_of find the ClassData through this qdata, so it is set before the
    // element is registered and before any instance can exist.
    g_type_set_qdata(type, g_quark_from_static_string("vuq-newer-nvcodec"), data);
    gst_element_register(plugin, name, rank, type);
}

gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(newer_nvcodec_debug, "newernvcodec", 0, "newer nvcodec stand-in");
    // RTLD_LOCAL keeps the system library's symbols out of the global namespace, where they would
    // meet this library's own symbols of the same name; dlsym on the handle then reaches the
    // system's symbols.
    void* system = dlopen(VUQ_SYSTEM_NVCODEC, RTLD_NOW | RTLD_LOCAL);
    if (system == nullptr) {
        GST_WARNING("Cannot open %s: %s", VUQ_SYSTEM_NVCODEC, dlerror());
        // Returning TRUE keeps this plug-in loaded even without the system encoders, and the
        // warning records why.
        return TRUE;
    }
    auto get_desc = reinterpret_cast<const GstPluginDesc* (*)()>(dlsym(system, "gst_plugin_nvcodec_get_desc"));
    // The system's init runs with this plug-in object, so every feature it registers belongs to
    // this plug-in.
    if (get_desc == nullptr || !get_desc()->plugin_init(plugin)) {
        GST_WARNING("The system's nvcodec did not initialise");
        return TRUE;
    }
    // This runs after the system's init, so the lookup in extend can find its encoders; H.264 gets
    // cabac, H.265 does not.
    extend(plugin, "nvh264enc", true);
    extend(plugin, "nvh265enc", false);
    return TRUE;
}

} // namespace

// GST_PLUGIN_DEFINE reads PACKAGE, so it has to be defined before the macro.
#define PACKAGE "vuq_roraravu"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nvcodec,
                  "Stand-in of a newer nvcodec over GStreamer's own, for the recorder's tests", plugin_init,
                  "1.22.0", "Proprietary", "vuq_roraravu tests", "https://tarvelo.com/vuq-roraravu")
