/*
 * register_inner_encoder copies an InnerShape to the heap and registers a GstVideoEncoder subclass
 * with that copy as its class data. inner_class_init then reads the copy to install the property
 * set, dropping, retyping or re-defaulting specs, and to build the sink and source templates. Each
 * instance holds a heap map from property name to GValue: inner_set writes into it, inner_get
 * reads from it or falls back to the spec default, and inner_finalize empties and frees it. The
 * enum types are looked up by name first, so several encoder classes share them. register_decoder
 * registers a plain GstElement subclass that has nothing but pad templates.
 */
#pragma once
// Element factories registered inside a test process in place of the upstream NVENC encoders:
// video encoders (GstVideoEncoder, so they have its "min-force-key-unit-interval") with the
// property set of GStreamer's newer nvh264enc and nvh265enc, in a shape the test chooses. They
// keep every value set on them for the test to read; they encode nothing.
//
//   InnerShape shape;  shape.factory = "nvh264enc";  shape.defaults["qp-const-i"] = "0";
//   ASSERT_TRUE(register_inner_encoder(shape));

#include <gst/gst.h>
#include <gst/video/video.h>

#include <map>
#include <set>
#include <string>

namespace test_inner {

struct InnerShape {
    std::string factory;
    std::set<std::string> without;                 // properties left out
    std::map<std::string, std::string> defaults;   // other defaults, as deserialisable text
    std::map<std::string, std::string> retyped;    // a property made a string property instead
    // The default of "gop-size", which is kept apart from `defaults` because it is set directly on
    // the spec.
    int gop_size_default = 30;
    // These ranges end up in both sink caps structures. With the defaults, width is [145,4096] and
    // height is [49,4096].
    int min_width = 145, min_height = 49, max_width = 4096, max_height = 4096;
    // A caps list, inserted verbatim after "format=(string)" in both sink structures.
    std::string sink_formats = "{ NV12, Y444, VUYA, RGBA, RGBx, BGRA, BGRx, I420 }";
    // Parsed as the whole source template, so its format has to be valid caps text.
    std::string src_caps = "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au";
};

// Every encoder class init calls these getters, and a GType name can be registered only once, so a
// second class reuses the first class's type.
inline GType inner_enum(const char* name, const GEnumValue* values) {
    GType type = g_type_from_name(name);
    return type != 0 ? type : g_enum_register_static(name, values);
}

// Holds the old presets 0 to 2 next to p1 to p7 at 8 to 14; the spec installs 11 (p4) as its
// default.
inline GType preset_type() {
    static const GEnumValue values[] = {
        {0, "Default", "default"}, {1, "High Performance", "hp"}, {2, "High Quality", "hq"},
        {8, "P1, fastest", "p1"},  {9, "P2, faster", "p2"},       {10, "P3, fast", "p3"},
        {11, "P4, medium", "p4"},  {12, "P5, slow", "p5"},        {13, "P6, slower", "p6"},
        {14, "P7, slowest", "p7"}, {0, nullptr, nullptr},
    };
    return inner_enum("TestInnerPreset", values);
}

// Unlike the bins' own tune enum, this one has a 0 "default", which is the spec's default.
inline GType tune_type() {
    static const GEnumValue values[] = {
        {0, "Default", "default"},          {1, "High quality", "high-quality"},
        {2, "Low latency", "low-latency"},  {3, "Ultra low latency", "ultra-low-latency"},
        {4, "Lossless", "lossless"},        {0, nullptr, nullptr},
    };
    return inner_enum("TestInnerTune", values);
}

inline GType multi_pass_type() {
    static const GEnumValue values[] = {
        {0, "Default", "default"}, {1, "Disabled", "disabled"}, {2, "Two pass quarter", "two-pass-quarter"},
        {3, "Two pass", "two-pass"}, {0, nullptr, nullptr},
    };
    return inner_enum("TestInnerMultiPass", values);
}

inline GType rc_mode_type() {
    static const GEnumValue values[] = {
        {0, "Default", "default"}, {1, "Constant Quantization", "constqp"}, {2, "Constant Bit Rate", "cbr"},
        {3, "Variable Bit Rate", "vbr"}, {0, nullptr, nullptr},
    };
    return inner_enum("TestInnerRcMode", values);
}

inline GType cc_insert_type() {
    static const GEnumValue values[] = {
        {0, "Insert SEI", "insert"}, {1, "Insert and drop", "insert-and-drop"}, {2, "Disabled", "disabled"},
        {0, nullptr, nullptr},
    };
    return inner_enum("TestInnerCcInsert", values);
}

// `parent` must be the first member so that a GObject pointer can be reinterpreted as this struct.
// The map lives on the heap because GType allocates the instance without running C++ constructors.
struct InnerInstance {
    GstVideoEncoder parent;
    std::map<std::string, GValue>* values;
};

// Adds no members; it exists only to give the class size to GTypeInfo.
struct InnerClass {
    GstVideoEncoderClass parent_class;
};

// Values are keyed by property name, not id, so the ids handed out in class_init never matter
// here. operator[] value-initialises a new GValue to zeros, which G_IS_VALUE treats as unset, so
// on the first set the slot is only initialised; on later sets the old value is unset first.
inline void inner_set(GObject* object, guint, const GValue* value, GParamSpec* pspec) {
    auto& values = *reinterpret_cast<InnerInstance*>(object)->values;
    GValue& stored = values[pspec->name];
    if (G_IS_VALUE(&stored)) g_value_unset(&stored);
    g_value_init(&stored, pspec->value_type);
    g_value_copy(value, &stored);
}

inline void inner_get(GObject* object, guint, GValue* value, GParamSpec* pspec) {
    auto& values = *reinterpret_cast<InnerInstance*>(object)->values;
    auto it = values.find(pspec->name);
    if (it != values.end()) {
        g_value_copy(&it->second, value);
    } else {
        g_param_value_set_default(pspec, value);
    }
}

// Every stored value is unset before the map is deleted, and then the call chains to
// GstVideoEncoder's finalize.
inline void inner_finalize(GObject* object) {
    auto* self = reinterpret_cast<InnerInstance*>(object);
    for (auto& [name, value] : *self->values) g_value_unset(&value);
    delete self->values;
    G_OBJECT_CLASS(g_type_class_peek(GST_TYPE_VIDEO_ENCODER))->finalize(object);
}

// `data` is the heap copy made in register_inner_encoder, which stays alive for the life of the
// process.
inline void inner_class_init(gpointer klass, gpointer data) {
    const auto& shape = *static_cast<const InnerShape*>(data);
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = inner_set;
    object_class->get_property = inner_get;
    object_class->finalize = inner_finalize;
    // rw specs may be changed while PLAYING; conditional specs also carry
    // GST_PARAM_CONDITIONALLY_AVAILABLE.
    const auto rw = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING);
    const auto conditional = static_cast<GParamFlags>(rw | GST_PARAM_CONDITIONALLY_AVAILABLE);
    // Ids start at 1 and advance only when a spec is installed, so left-out properties leave no
    // gaps.
    guint id = 1;
    auto install = [&](GParamSpec* spec) {
        const std::string name = spec->name;
        // A left-out spec is still floating, so sinking and then unreferencing it frees it.
        if (shape.without.count(name) != 0) {
            g_param_spec_unref(g_param_spec_ref_sink(spec));
            return;
        }
        // A retyped property becomes a string whose default is the map's text. Retyping wins over
        // a `defaults` entry for the same name.
        if (auto r = shape.retyped.find(name); r != shape.retyped.end()) {
            g_param_spec_unref(g_param_spec_ref_sink(spec));
            spec = g_param_spec_string(name.c_str(), name.c_str(), "", r->second.c_str(), rw);
        } else if (auto d = shape.defaults.find(name); d != shape.defaults.end()) {
            GValue value = G_VALUE_INIT;
            g_value_init(&value, spec->value_type);
            // Text that fails to deserialise, or a fundamental type outside the switch, leaves the
            // spec's own default. For example, "0" for "qp-const-i" turns its -1 into 0.
            if (gst_value_deserialize(&value, d->second.c_str())) {
                switch (G_TYPE_FUNDAMENTAL(spec->value_type)) {
                case G_TYPE_INT: G_PARAM_SPEC_INT(spec)->default_value = g_value_get_int(&value); break;
                case G_TYPE_UINT: G_PARAM_SPEC_UINT(spec)->default_value = g_value_get_uint(&value); break;
                case G_TYPE_UINT64: G_PARAM_SPEC_UINT64(spec)->default_value = g_value_get_uint64(&value); break;
                case G_TYPE_DOUBLE: G_PARAM_SPEC_DOUBLE(spec)->default_value = g_value_get_double(&value); break;
                case G_TYPE_BOOLEAN: G_PARAM_SPEC_BOOLEAN(spec)->default_value = g_value_get_boolean(&value); break;
                case G_TYPE_ENUM: G_PARAM_SPEC_ENUM(spec)->default_value = g_value_get_enum(&value); break;
                default: break;
                }
            }
            g_value_unset(&value);
        }
        g_object_class_install_property(object_class, id++, spec);
    };
    // The only read-only property here, so a caller can read it but never set it.
    install(g_param_spec_uint("cuda-device-id", "CUDA Device ID", "CUDA device", 0, G_MAXUINT, 0, G_PARAM_READABLE));
    install(g_param_spec_enum("preset", "Encoding Preset", "Encoding Preset", preset_type(), 11, rw));
    install(g_param_spec_enum("tune", "Tune", "Encoding tune", tune_type(), 0, rw));
    install(g_param_spec_enum("multi-pass", "Multi Pass", "Multi pass encoding", multi_pass_type(), 0, rw));
    install(g_param_spec_boolean("weighted-pred", "Weighted Pred", "Enables Weighted Prediction", FALSE, conditional));
    // -1 stands for an infinite GOP; the default comes from the shape (30 unless the test changes
    // it).
    install(g_param_spec_int("gop-size", "GOP size", "Number of frames between intra frames (-1 = infinite)", -1,
                             G_MAXINT, shape.gop_size_default, rw));
    install(g_param_spec_uint("bframes", "B Frames", "Number of B-frames between I and P", 0, 4, 0, conditional));
    install(g_param_spec_enum("rc-mode", "RC Mode", "Rate Control Mode", rc_mode_type(), 0, rw));
    // Nine QP properties, each ranging from -1 to 51 with a default of -1.
    for (const char* name : {"qp-const-i", "qp-const-p", "qp-const-b", "qp-min-i", "qp-min-p", "qp-min-b", "qp-max-i",
                             "qp-max-p", "qp-max-b"}) {
        install(g_param_spec_int(name, name, "QP (-1 = from the preset)", -1, 51, -1, rw));
    }
    // The upper limit is 2000 * 1024 = 2048000 kbit/s.
    install(g_param_spec_uint("bitrate", "Bitrate", "Bitrate in kbit/sec", 0, 2000 * 1024, 0, rw));
    install(g_param_spec_uint("max-bitrate", "Max Bitrate", "Maximum Bitrate in kbit/sec", 0, 2000 * 1024, 0, rw));
    install(g_param_spec_uint("vbv-buffer-size", "VBV Buffer Size", "VBV(HRD) Buffer Size in kbits", 0, G_MAXUINT, 0,
                              conditional));
    install(g_param_spec_uint("rc-lookahead", "Rate Control Lookahead", "Frames of lookahead", 0, 32, 0, conditional));
    install(g_param_spec_boolean("i-adapt", "I Adapt", "Adaptive I-frames", FALSE, conditional));
    install(g_param_spec_boolean("b-adapt", "B Adapt", "Adaptive B-frames", FALSE, conditional));
    install(g_param_spec_boolean("spatial-aq", "Spatial AQ", "Spatial Adaptive Quantization", FALSE, rw));
    install(g_param_spec_boolean("temporal-aq", "Temporal AQ", "Temporal Adaptive Quantization", FALSE, conditional));
    install(g_param_spec_boolean("zerolatency", "Zerolatency", "Zero latency operation", FALSE, rw));
    install(g_param_spec_boolean("nonref-p", "Nonref P", "Non-reference P-frames", FALSE, rw));
    install(g_param_spec_boolean("strict-gop", "Strict GOP", "Minimise GOP-to-GOP rate fluctuations", FALSE, rw));
    install(g_param_spec_uint("aq-strength", "AQ Strength", "Adaptive Quantization Strength", 0, 15, 0, rw));
    install(g_param_spec_double("const-quality", "Constant Quality", "Target Constant Quality", 0, 51, 0, rw));
    install(g_param_spec_boolean("aud", "AUD", "Use AU (Access Unit) delimiter", TRUE, rw));
    // Installed unless the shape leaves it out; the H.265 shape in the fixture does.
    install(g_param_spec_boolean("cabac", "CABAC", "Enable CABAC entropy coding", TRUE, conditional));
    install(g_param_spec_boolean("repeat-sequence-header", "Repeat Sequence Header", "Sequence headers per IDR", FALSE,
                                 rw));
    install(g_param_spec_enum("cc-insert", "Closed Caption Insert", "Closed Caption Insert mode", cc_insert_type(), 0,
                              rw));

    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_metadata(element_class, "Test NVENC encoder", "Codec/Encoder/Video/Hardware",
                                   "Stands in for an NVENC encoder", "VUQ");
    const std::string sizes = ", width=(int)[" + std::to_string(shape.min_width) + "," +
                              std::to_string(shape.max_width) + "], height=(int)[" +
                              std::to_string(shape.min_height) + "," + std::to_string(shape.max_height) + "]";
    // Two structures with the same formats and sizes: CUDA memory first, then system memory, both
    // progressive only.
    const std::string sink = "video/x-raw(memory:CUDAMemory), format=(string)" + shape.sink_formats + sizes +
                             ", interlace-mode=(string)progressive; video/x-raw, format=(string)" +
                             shape.sink_formats + sizes + ", interlace-mode=(string)progressive";
    GstCaps* sink_caps = gst_caps_from_string(sink.c_str());
    GstCaps* src_caps = gst_caps_from_string(shape.src_caps.c_str());
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
    gst_element_class_add_pad_template(element_class,
                                       gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps));
    // gst_pad_template_new takes its own reference to the caps, so the local references are
    // dropped here.
    gst_caps_unref(sink_caps);
    gst_caps_unref(src_caps);
}

// Creates the per-instance map that inner_set, inner_get and inner_finalize rely on.
inline void inner_init(GTypeInstance* instance, gpointer) {
    reinterpret_cast<InnerInstance*>(instance)->values = new std::map<std::string, GValue>();
}

// Registers the factory `shape.factory` (once per name and process).
inline bool register_inner_encoder(const InnerShape& shape) {
    // Factory names are unique in the registry, so the first registered shape wins and a later one
    // with a different shape is ignored.
    if (GstElementFactory* existing = gst_element_factory_find(shape.factory.c_str())) {
        gst_object_unref(existing);
        return true;
    }
    // class_init runs when the class is first referenced, which may be long after this call, so
    // the shape must not live on the stack.
    auto* kept = new InnerShape(shape);  // the class's data, for the process
    const std::string type_name = "TestInner_" + shape.factory;
    // The fields in order: class size, no base init or finalize, class init, no class finalize,
    // class data, instance size, no preallocs, instance init, no value table.
    const GTypeInfo info{
        sizeof(InnerClass), nullptr, nullptr, inner_class_init, nullptr, kept, sizeof(InnerInstance), 0, inner_init,
        nullptr,
    };
    const GType type = g_type_register_static(GST_TYPE_VIDEO_ENCODER, type_name.c_str(), &info, GTypeFlags(0));
    // Registered without a plug-in and at GST_RANK_NONE, so autoplugging never picks it; only
    // lookups by name find it.
    return gst_element_register(nullptr, shape.factory.c_str(), GST_RANK_NONE, type);
}

// A decoder factory of which only the source template is read.
inline bool register_decoder(const std::string& factory, const std::string& src_caps) {
    if (GstElementFactory* existing = gst_element_factory_find(factory.c_str())) {
        gst_object_unref(existing);
        return true;
    }
    // Kept for the life of the process as the class data of the decoder type.
    auto* caps_text = new std::string(src_caps);
    const std::string type_name = "TestDecoder_" + factory;
    GTypeQuery query;
    // The decoder adds no fields, so it takes its class and instance sizes from GstElement itself.
    g_type_query(GST_TYPE_ELEMENT, &query);
    const GTypeInfo info{
        static_cast<guint16>(query.class_size),
        nullptr,
        nullptr,
        [](gpointer klass, gpointer data) {
            auto* element_class = GST_ELEMENT_CLASS(klass);
            gst_element_class_set_metadata(element_class, "Test decoder", "Codec/Decoder/Video", "Test", "VUQ");
            // The sink template accepts both H.264 and H.265; only the source template is meant to
            // vary.
            GstCaps* sink = gst_caps_from_string("video/x-h264; video/x-h265");
            GstCaps* src = gst_caps_from_string(static_cast<std::string*>(data)->c_str());
            gst_element_class_add_pad_template(element_class,
                                               gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
            gst_element_class_add_pad_template(element_class,
                                               gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src));
            gst_caps_unref(sink);
            gst_caps_unref(src);
        },
        nullptr,
        caps_text,
        static_cast<guint16>(query.instance_size),
        0,
        nullptr,
        nullptr,
    };
    const GType type = g_type_register_static(GST_TYPE_ELEMENT, type_name.c_str(), &info, GTypeFlags(0));
    return gst_element_register(nullptr, factory.c_str(), GST_RANK_NONE, type);
}

} // namespace test_inner
