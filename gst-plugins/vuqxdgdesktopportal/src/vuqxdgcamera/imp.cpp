// The camera source `vuqxdgcamera` and its exchange with the portal's camera interface.

#include "portal_bin.hpp"

#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgcamera/imp.hpp>

#include <vuq_gst/plugin.hpp>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::vuqxdgcamera {

namespace imp {

// Connects, requires IsCameraPresent to be true, asks for camera access, and then opens the
// PipeWire remote. Any failure on the way returns an error with context, and no remote is opened.
vuq_base::Result<portal::UniqueFd> camera_main() {
    auto connected = portal::Client::connect();
    if (!connected) return std::unexpected(std::move(connected.error()).context("Cannot create camera"));
    std::shared_ptr<portal::Client> client = std::move(*connected);

    auto present = client->property(portal::CAMERA, "IsCameraPresent");
    if (!present) return std::unexpected(std::move(present.error()).context("Cannot check is camera present"));
    if (!g_variant_is_of_type(present->get(), G_VARIANT_TYPE_BOOLEAN)) {
        return std::unexpected(vuq_base::Error("The portal's answer is no boolean").context("Cannot check is camera present"));
    }
    // A missing camera fails before the user could be asked anything.
    if (!g_variant_get_boolean(present->get())) return vuq_base::fail("No camera is present");

    // The portal may ask the user, which may take a while. Whatever the answer, opening the
    // remote decides.
    auto access = client->request(
        portal::CAMERA, "AccessCamera",
        [](const char* handle_token) { return g_variant_new("(@a{sv})", portal::handle_token_options(handle_token)); },
        portal::bounds().choice);
    // Only a failed request stops here; the response's status is not looked at.
    if (!access) return std::unexpected(std::move(access.error()).context("Cannot get camera access"));

    // OpenPipeWireRemote takes an options dictionary, and the camera sends it empty.
    GVariantBuilder no_options;
    g_variant_builder_init(&no_options, G_VARIANT_TYPE_VARDICT);
    auto fd = client->call_for_fd(portal::OBJECT_PATH, portal::CAMERA, "OpenPipeWireRemote",
                                  g_variant_new("(@a{sv})", g_variant_builder_end(&no_options)));
    if (!fd) return std::unexpected(std::move(fd.error()).context("Cannot open pipe wire"));
    return std::move(*fd);
}

// Holds only the PortalBin chain. The camera needs no settings, so open can be static.
class VuqXdgCamera {
public:
    explicit VuqXdgCamera(GstBin* bin) : chain_(bin) {}

    portal_bin::PortalBin& chain() { return chain_; }

    static vuq_base::Result<portal_bin::Opened> open() {
        auto fd = camera_main();
        if (!fd) return std::unexpected(std::move(fd.error()));
        // There is no session to keep and no node id, unlike the screen cast.
        return portal_bin::Opened{std::move(*fd), nullptr, std::nullopt};
    }

private:
    portal_bin::PortalBin chain_;
};

} // namespace imp

namespace {

GstElementClass* parent_class = nullptr;
GObjectClass* parent_object_class = nullptr;

// Valid from instance_init on, where the imp pointer is set.
imp::VuqXdgCamera& imp_of(gpointer object) { return *static_cast<VuqXdgCamera*>(object)->imp; }

void constructed(GObject* object) {
    // Chains up first, so the bin is fully constructed before the PortalBin sets itself up inside
    // it.
    G_OBJECT_CLASS(parent_class)->constructed(object);
    imp_of(object).chain().constructed();
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    // The PortalBin drives every transition and calls open when it needs the portal's file
    // descriptor.
    return imp_of(element).chain().change_state(transition, parent_class, &imp::VuqXdgCamera::open);
}

void class_init(gpointer klass, gpointer) {
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    parent_object_class = G_OBJECT_CLASS(parent_class);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->constructed = constructed;
    // finalize_with_imp is given the address of parent_object_class, which is set two lines up
    // before any instance can exist.
    object_class->finalize = vuq_gst::plugin::finalize_with_imp<VuqXdgCamera, &parent_object_class>;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = change_state;
    gst_element_class_set_static_metadata(element_class, "XDG Desktop Portal Camera", "Source/Video",
                                          "The source uses the XDG Desktop Portal", vuq_gst::plugin::AUTHOR);
    portal_bin::init_element_class(element_class);
}

void instance_init(GTypeInstance* instance, gpointer) {
    // Each instance gets its own heap-allocated imp, bound to the bin it was created for.
    static_cast<VuqXdgCamera*>(static_cast<gpointer>(instance))->imp = new imp::VuqXdgCamera(GST_BIN(instance));
}

} // namespace

GType vuq_xdg_camera_get_type() {
    // Registered once as a subclass of GstBin.
    static const GType type =
        g_type_register_static_simple(GST_TYPE_BIN, "GstVuqXdgCamera", sizeof(VuqXdgCameraClass), class_init,
                                      sizeof(VuqXdgCamera), instance_init, GTypeFlags(0));
    return type;
}

} // namespace gstvuqxdgdesktopportal::vuqxdgcamera
