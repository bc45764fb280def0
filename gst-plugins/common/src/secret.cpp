#include <vuq_gst/secret.hpp>

namespace vuq_gst::secret {
namespace {

GQuark quark() {
    static const GQuark value = g_quark_from_static_string("vuq-secret-property");
    return value;
}

} // namespace

void mark(GParamSpec* spec) { g_param_spec_set_qdata(spec, quark(), GINT_TO_POINTER(1)); }

bool is_marked(const GParamSpec* spec) {
    return spec != nullptr &&
           g_param_spec_get_qdata(const_cast<GParamSpec*>(spec), quark()) != nullptr;
}

bool is_secret_property(GObject* object, const char* property_name) {
    if (object == nullptr || property_name == nullptr) {
        return false;
    }
    return is_marked(g_object_class_find_property(G_OBJECT_GET_CLASS(object), property_name));
}

} // namespace vuq_gst::secret
