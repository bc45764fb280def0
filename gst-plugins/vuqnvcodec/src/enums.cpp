/*
 * Each getter registers its GEnum type on the first call and returns the cached GType afterwards.
 * The value tables are function-local statics because the registered type keeps pointing at them.
 * Each table ends with an all-null entry, which is recognised by its null name rather than its 0
 * value.
 */
#include <gstvuqnvcodec/enums.hpp>

namespace gstvuqnvcodec::enums {

GType rc_mode_get_type() {
    // A function-local static is initialised once, even with concurrent first callers, so the type
    // name is never registered twice.
    static const GType type = [] {
        static const GEnumValue values[] = {
            {kRcModeConstQpVfr, "Constant Quantization (with variable frame rate)", "constqp-vfr"},
            {kRcModeConstQp, "Constant Quantization", "constqp"},
            {kRcModeCbr, "Constant Bit Rate", "cbr"},
            {kRcModeVbr, "Variable Bit Rate", "vbr"},
            {0, nullptr, nullptr},
        };
        // g_enum_register_static keeps the pointer to `values`, so the array has to outlive the
        // type; being static, it does.
        return g_enum_register_static("GstVuqNvCodecRCMode", values);
    }();
    return type;
}

GType preset_get_type() {
    static const GType type = [] {
        // The numbers 8 to 14 match p1 to p7 of the encoders' own preset enum, so a value can be
        // passed to them unchanged.
        static const GEnumValue values[] = {
            {8, "P1, fastest", "p1"},  {9, "P2, faster", "p2"},  {10, "P3, fast", "p3"},
            {11, "P4, medium", "p4"},  {12, "P5, slow", "p5"},   {13, "P6, slower", "p6"},
            {14, "P7, slowest", "p7"}, {0, nullptr, nullptr},
        };
        return g_enum_register_static("GstVuqNvCodecPreset", values);
    }();
    return type;
}

GType tune_get_type() {
    static const GType type = [] {
        static const GEnumValue values[] = {
            {1, "High quality", "high-quality"},
            {2, "Low latency", "low-latency"},
            {3, "Ultra low latency", "ultra-low-latency"},
            {4, "Lossless", "lossless"},
            {0, nullptr, nullptr},
        };
        return g_enum_register_static("GstVuqNvCodecTune", values);
    }();
    return type;
}

GType multi_pass_type_get_type() {
    static const GType type = [] {
        // Value 0 is a real member ("default") here. The last row still ends the table, because
        // its name is null.
        static const GEnumValue values[] = {
            {0,
             "Disable multi-pass when constqp or constqp-vfr, vbr or cbr is used. Otherwise encoder will select "
             "it based on rc-mode",
             "default"},
            {1, "Disabled", "disabled"},
            {2, "Two pass with quarter resolution encoding in first pass", "two-pass-quarter"},
            {3, "Two pass", "two-pass"},
            {0, nullptr, nullptr},
        };
        return g_enum_register_static("GstVuqNvCodecMultiPassType", values);
    }();
    return type;
}

GType cc_insert_type_get_type() {
    static const GType type = [] {
        // Here 0 means "insert", so the zero value turns SEI insertion on, not off.
        static const GEnumValue values[] = {
            {0, "Insert SEI", "insert"},
            {1, "Insert SEI and remove corresponding meta from output buffer", "insert-and-drop"},
            {2, "Disable SEI insertion", "disabled"},
            {0, nullptr, nullptr},
        };
        return g_enum_register_static("GstVuqNvCodecCCInsertType", values);
    }();
    return type;
}

} // namespace gstvuqnvcodec::enums
