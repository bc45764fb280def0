#pragma once
// Opening an NVIDIA driver library at run time and finding its entry points, with the log lines
// every loader writes in its own debug category.

#include <gmodule.h>
#include <gst/gst.h>

namespace vuqnv::driver_library {

// The library opened with lazy symbol binding, or null after the warning
// "Could not open library <name>, <reason>".
GModule* open(const char* name, GstDebugCategory* category);

// Stores the symbol's address in `*entry` and answers true; otherwise logs
// "Failed to load '<symbol>' from <library>, <reason>" at `missing_level` and answers false.
template <typename Entry>
bool resolve(GModule* module, const char* library, const char* symbol, Entry* entry,
             GstDebugCategory* category, GstDebugLevel missing_level) {
    gpointer address = nullptr;
    if (g_module_symbol(module, symbol, &address) && address != nullptr) {
        *entry = reinterpret_cast<Entry>(address);
        return true;
    }
    GST_CAT_LEVEL_LOG(category, missing_level, nullptr, "Failed to load '%s' from %s, %s", symbol,
                      library, g_module_error());
    return false;
}

} // namespace vuqnv::driver_library
