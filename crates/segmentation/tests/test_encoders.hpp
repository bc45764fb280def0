#pragma once
// Element factories registered by the tests, standing in for hardware encoders: each has the pad
// templates it is given and does nothing else.

#include <gst/gst.h>

#include <map>
#include <string>
#include <vector>

namespace segmentation::testing {

struct TemplateSpec {
    std::string name;
    GstPadDirection direction;
    std::string caps;
};

inline void ensure_gst() {
    static const bool initialised = [] {
        gst_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

inline void test_encoder_class_init(gpointer klass, gpointer data) {
    auto* templates = static_cast<const std::vector<TemplateSpec>*>(data);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    for (const TemplateSpec& spec : *templates) {
        GstCaps* caps = gst_caps_from_string(spec.caps.c_str());
        gst_element_class_add_pad_template(
            element_class, gst_pad_template_new(spec.name.c_str(), spec.direction, GST_PAD_ALWAYS, caps));
        gst_caps_unref(caps);
    }
    gst_element_class_set_static_metadata(element_class, "Test encoder", "Codec/Encoder/Video",
                                          "Pad templates only", "tests");
}

// Registers (once per name) a factory `name` whose element class has `templates`. The factory
// stays registered for the rest of the process; the pointer is borrowed.
inline GstElementFactory* register_encoder(const std::string& name, std::vector<TemplateSpec> templates) {
    ensure_gst();
    static std::map<std::string, GstElementFactory*> registered;
    if (auto found = registered.find(name); found != registered.end()) return found->second;
    // Class data must outlive the type, which lives as long as the process.
    auto* data = new std::vector<TemplateSpec>(std::move(templates));
    GTypeInfo info{};
    info.class_size = sizeof(GstElementClass);
    info.class_init = test_encoder_class_init;
    info.class_data = data;
    info.instance_size = sizeof(GstElement);
    std::string type_name = "TestEncoder_" + name;
    GType type = g_type_register_static(GST_TYPE_ELEMENT, type_name.c_str(), &info, GTypeFlags(0));
    gst_element_register(nullptr, name.c_str(), GST_RANK_NONE, type);
    GstElementFactory* factory = gst_element_factory_find(name.c_str());
    registered.emplace(name, factory);
    return factory;
}

// A factory with one sink template of `sink_caps` (and a source template that must be ignored).
inline GstElementFactory* register_sink_encoder(const std::string& name, const std::string& sink_caps) {
    return register_encoder(name, {{"src", GST_PAD_SRC, "video/x-h264"}, {"sink", GST_PAD_SINK, sink_caps}});
}

// The limits of the worked examples: width 145..4096, height 49..4096.
inline GstElementFactory* standard_encoder() {
    return register_sink_encoder("testenc4096",
                                 "video/x-raw, width=(int)[145,4096], height=(int)[49,4096]");
}

} // namespace segmentation::testing
