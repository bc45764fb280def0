/*
 * Opens the four NPP libraries in order and resolves eleven entry points from them into the shared
 * table vuq_npp_vtable, once per process through g_once. The entries are gathered in a local table
 * and copied in only when all resolve, so the shared table is either untouched or complete with
 * loaded TRUE. On failure the reason is kept in vuq_npp_vtable.error for the element to report,
 * and Modules closes every library opened so far; on success the libraries stay open.
 */
#include <vuqnv/vuqnpploader.h>

#include "driver_library.hpp"

#include <array>

extern "C" {
VuqNppVTable vuq_npp_vtable = {};
GstDebugCategory* vuq_npploader_debug = nullptr;
}

#define GST_CAT_DEFAULT vuq_npploader_debug

namespace {

// The libraries in the order they are opened; each later one needs the core library.
constexpr std::array kLibraries = {"libnppc.so.11", "libnppisu.so.11", "libnppist.so.11",
                                   "libnppitc.so.11"};
// Indexes into kLibraries, so its order must match that array's.
enum Library { kCore, kSupport, kStatistics, kCompare };

// Closes on destruction every library still held, which is how each failing return gives its
// libraries back.
struct Modules {
    std::array<GModule*, kLibraries.size()> opened{};

    ~Modules() {
        for (GModule* module : opened) {
            if (module != nullptr) g_module_close(module);
        }
    }
};

// Resolves one entry point; on failure the reason is kept for the element's error.
template <typename Entry>
bool resolve(Modules& modules, Library library, const char* symbol, Entry* entry) {
    // The module is never null here, since every library was opened before any entry is resolved.
    if (vuqnv::driver_library::resolve(modules.opened[library], kLibraries[library], symbol, entry,
                                       GST_CAT_DEFAULT, GST_LEVEL_ERROR)) {
        return true;
    }
    // g_module_error is read right after the failed lookup, before another GModule call can
    // replace it.
    vuq_npp_vtable.error = g_strdup_printf("Failed to load '%s' from %s, %s", symbol,
                                           kLibraries[library], g_module_error());
    return false;
}

gpointer load_once(gpointer) {
    if (vuq_npploader_debug == nullptr) {
        GST_DEBUG_CATEGORY_INIT(vuq_npploader_debug, "vuqnpploader", 0, "VUQ NPP loader");
    }

    Modules modules;
    for (std::size_t i = 0; i < kLibraries.size(); ++i) {
        modules.opened[i] = vuqnv::driver_library::open(kLibraries[i], GST_CAT_DEFAULT);
        // Libraries opened before this one are closed by the Modules destructor on return. For a
        // missing core library the error reads "Could not open library libnppc.so.11, " followed
        // by the GModule message.
        if (modules.opened[i] == nullptr) {
            vuq_npp_vtable.error = g_strdup_printf("Could not open library %s, %s", kLibraries[i],
                                                   g_module_error());
            return GINT_TO_POINTER(FALSE);
        }
    }

    // Filled apart and taken over whole: nothing of a half-loaded NPP may be called.
    VuqNppVTable t{};
    // The && chain stops at the first missing symbol, so the error names only that one.
    const bool complete =
        resolve(modules, kCore, "nppGetStreamContext", &t.nppGetStreamContext) &&
        resolve(modules, kSupport, "nppiMalloc_8u_C1", &t.nppiMalloc_8u_C1) &&
        resolve(modules, kSupport, "nppiFree", &t.nppiFree) &&
        resolve(modules, kStatistics, "nppiMinGetBufferHostSize_8u_C1R",
                &t.nppiMinGetBufferHostSize_8u_C1R) &&
        resolve(modules, kStatistics, "nppiMin_8u_C1R_Ctx", &t.nppiMin_8u_C1R_Ctx) &&
        resolve(modules, kCompare, "nppiCompare_8u_C1R_Ctx", &t.nppiCompare_8u_C1R_Ctx) &&
        resolve(modules, kCompare, "nppiCompare_8u_C3R_Ctx", &t.nppiCompare_8u_C3R_Ctx) &&
        resolve(modules, kCompare, "nppiCompare_8u_C4R_Ctx", &t.nppiCompare_8u_C4R_Ctx) &&
        resolve(modules, kCompare, "nppiCompare_16u_C1R_Ctx", &t.nppiCompare_16u_C1R_Ctx) &&
        resolve(modules, kCompare, "nppiCompare_16u_C3R_Ctx", &t.nppiCompare_16u_C3R_Ctx) &&
        resolve(modules, kCompare, "nppiCompare_16u_C4R_Ctx", &t.nppiCompare_16u_C4R_Ctx);
    // The local table is dropped and Modules closes all four libraries, leaving the shared table
    // as it was.
    if (!complete) return GINT_TO_POINTER(FALSE);

    // The libraries stay open for the life of the process.
    modules.opened.fill(nullptr);
    VuqNppVTable& table = vuq_npp_vtable;
    table.nppGetStreamContext = t.nppGetStreamContext;
    table.nppiMalloc_8u_C1 = t.nppiMalloc_8u_C1;
    table.nppiFree = t.nppiFree;
    table.nppiMinGetBufferHostSize_8u_C1R = t.nppiMinGetBufferHostSize_8u_C1R;
    table.nppiMin_8u_C1R_Ctx = t.nppiMin_8u_C1R_Ctx;
    table.nppiCompare_8u_C1R_Ctx = t.nppiCompare_8u_C1R_Ctx;
    table.nppiCompare_8u_C3R_Ctx = t.nppiCompare_8u_C3R_Ctx;
    table.nppiCompare_8u_C4R_Ctx = t.nppiCompare_8u_C4R_Ctx;
    table.nppiCompare_16u_C1R_Ctx = t.nppiCompare_16u_C1R_Ctx;
    table.nppiCompare_16u_C3R_Ctx = t.nppiCompare_16u_C3R_Ctx;
    table.nppiCompare_16u_C4R_Ctx = t.nppiCompare_16u_C4R_Ctx;
    table.loaded = TRUE;
    return GINT_TO_POINTER(TRUE);
}

} // namespace

extern "C" {

gboolean vuq_npp_load_library(void) {
    // A failure is kept by g_once, so a later call returns FALSE without trying again.
    return GPOINTER_TO_INT(g_once(&vuq_npp_vtable.once, load_once, nullptr));
}
}
