// Two device providers of class "Source/Test" for tests that drive the service binary, which
// loads this plug-in from GST_PLUGIN_PATH:
//
// - "vuqtesthidingprovider" (rank PRIMARY + 1, so a monitor orders it first) hides
//   "vuqtesthiddenprovider" once it has started, as PipeWire's provider hides PulseAudio's once it
//   sees the sound cards; with VUQ_TEST_PROVIDER_STOP=abort its stop aborts the process, as the
//   sound servers' providers did in their teardown, and with VUQ_TEST_PROVIDER_STOP=hang it does
//   not return.
// - "vuqtesthiddenprovider" (rank MARGINAL) does nothing but note its start and stop.
//
// Every start and stop is appended as a line ("<factory> start", "<factory> stop") to the file
// VUQ_TEST_PROVIDER_LOG names.

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void note(GstDeviceProvider* provider, const char* what) {
    const char* path = std::getenv("VUQ_TEST_PROVIDER_LOG");
    if (path == nullptr) return;
    GstDeviceProviderFactory* factory = gst_device_provider_get_factory(provider);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", factory != nullptr ? GST_OBJECT_NAME(factory) : "?", what);
        std::fclose(file);
    }
}

struct Provider {
    GstDeviceProvider parent;
};
struct ProviderClass {
    GstDeviceProviderClass parent_class;
};

GType register_provider(const char* type_name, const char* long_name, GClassInitFunc class_init) {
    GTypeInfo info{};
    info.class_size = sizeof(ProviderClass);
    info.class_init = class_init;
    info.class_data = long_name;
    info.instance_size = sizeof(Provider);
    return g_type_register_static(GST_TYPE_DEVICE_PROVIDER, type_name, &info, GTypeFlags(0));
}

void set_metadata(gpointer klass, gpointer long_name) {
    gst_device_provider_class_set_static_metadata(GST_DEVICE_PROVIDER_CLASS(klass), static_cast<const char*>(long_name),
                                                  "Source/Test", "A device provider of the service's tests",
                                                  "Tests");
}

void hiding_class_init(gpointer klass, gpointer data) {
    set_metadata(klass, data);
    auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = [](GstDeviceProvider*) -> GList* { return nullptr; };
    provider_class->start = [](GstDeviceProvider* provider) -> gboolean {
        note(provider, "start");
        gst_device_provider_hide_provider(provider, "vuqtesthiddenprovider");
        return TRUE;
    };
    provider_class->stop = [](GstDeviceProvider* provider) {
        note(provider, "stop");
        const char* mode = std::getenv("VUQ_TEST_PROVIDER_STOP");
        if (mode != nullptr && std::strcmp(mode, "abort") == 0) std::abort();
        // Longer than any test waits; the test ends the process.
        if (mode != nullptr && std::strcmp(mode, "hang") == 0) g_usleep(G_USEC_PER_SEC * 600);
    };
}

void hidden_class_init(gpointer klass, gpointer data) {
    set_metadata(klass, data);
    auto* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
    provider_class->probe = [](GstDeviceProvider*) -> GList* { return nullptr; };
    provider_class->start = [](GstDeviceProvider* provider) -> gboolean {
        note(provider, "start");
        return TRUE;
    };
    provider_class->stop = [](GstDeviceProvider* provider) { note(provider, "stop"); };
}

gboolean plugin_init(GstPlugin* plugin) {
    const GType hiding = register_provider("VuqTestHidingProvider", "Test hiding provider", hiding_class_init);
    const GType hidden = register_provider("VuqTestHiddenProvider", "Test hidden provider", hidden_class_init);
    return gst_device_provider_register(plugin, "vuqtesthidingprovider", GST_RANK_PRIMARY + 1, hiding) &&
           gst_device_provider_register(plugin, "vuqtesthiddenprovider", GST_RANK_MARGINAL, hidden);
}

} // namespace

#define PACKAGE "vuq_roraravu"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vuqtestproviders, "Device providers of the service's tests",
                  plugin_init, "1.22.0", "Proprietary", "vuq_roraravu tests", "https://tarvelo.com/vuq-roraravu")
