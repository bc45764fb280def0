#include <vuq_gst/secret.hpp>

#include "vuq_base/secrets.hpp"

namespace vuq_gst::secret {
namespace {

GQuark quark() {
    static const GQuark value = g_quark_from_static_string("vuq-secret-property");
    return value;
}

} // namespace

void mark(GParamSpec* spec) { g_param_spec_set_qdata(spec, quark(), GINT_TO_POINTER(1)); }

bool is_marked(const GParamSpec* spec) {
    if (spec == nullptr) return false;
    // A mark covers a secret whose name does not tell; every other property follows the same
    // rule of names as the logs and graph files, so a credential shows masked everywhere.
    return g_param_spec_get_qdata(const_cast<GParamSpec*>(spec), quark()) != nullptr ||
           vuq_base::secrets::is_secret_name(g_param_spec_get_name(const_cast<GParamSpec*>(spec)));
}

bool is_secret_property(GObject* object, const char* property_name) {
    if (object == nullptr || property_name == nullptr) {
        return false;
    }
    return is_marked(g_object_class_find_property(G_OBJECT_GET_CLASS(object), property_name));
}

} // namespace vuq_gst::secret
