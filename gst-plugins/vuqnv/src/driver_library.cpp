/*
 * Opens a named library with lazy binding; on failure logs the GModule error in the caller's
 * category and returns null.
 */
#include "driver_library.hpp"

namespace vuqnv::driver_library {

GModule* open(const char* name, GstDebugCategory* category) {
    GModule* module = g_module_open(name, G_MODULE_BIND_LAZY);
    if (module == nullptr) {
        GST_CAT_WARNING(category, "Could not open library %s, %s", name, g_module_error());
    }
    return module;
}

} // namespace vuqnv::driver_library
