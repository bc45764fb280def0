// The screen-cast source `vuqxdgscreencast`: its properties, and the portal exchange when it
// starts.

#include "portal_bin.hpp"

#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgscreencast/imp.hpp>

#include <vuq_gst/plugin.hpp>
#include <vuq_gst/secret.hpp>

#include <fmt/format.h>

#include <mutex>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::vuqxdgscreencast {

// Gives the names used in the property-change logs. The return after the switch covers a value
// outside the enum, which could arrive through the casts in set_property, and reports it as
// "Monitor".
const char* name_of(SourceType type) {
    switch (type) {
    case SourceType::Monitor:
        return "Monitor";
    case SourceType::Window:
        return "Window";
    case SourceType::Virtual:
        return "Virtual";
    case SourceType::All:
        return "All";
    }
    return "Monitor";
}

// Any mode other than Hidden is logged as "Embedded".
const char* name_of(CursorMode mode) { return mode == CursorMode::Hidden ? "Hidden" : "Embedded"; }

// set_property and get_property convert between these numbers and SourceType with plain casts, so
// their order must match that enum.
GType source_type_get_type() {
    static const GType type = [] {
        static const GEnumValue values[] = {
            {0, "A monitor", "monitor"},
            {1, "A application window", "window"},
            {2, "A virtual monitor", "virtual"},
            {3, "monitor+window+virtual", "all"},
            {0, nullptr, nullptr},
        };
        // g_enum_register_static keeps a pointer to the table, which is why the table is static.
        return g_enum_register_static("SourceType", values);
    }();
    return type;
}

// The same plain casts apply: 0 and 1 must match CursorMode's Hidden and Embedded.
GType cursor_mode_get_type() {
    static const GType type = [] {
        static const GEnumValue values[] = {
            {0, "The mouse cursor is not recorded", "hidden"},
            {1, "The mouse cursor is embedded in the recording", "embedded"},
            {0, nullptr, nullptr},
        };
        return g_enum_register_static("CursorMode", values);
    }();
    return type;
}

namespace imp {

// Keeps the element's settings under settings_lock_, because properties may be set from any thread
// while a state change reads them.
class VuqXdgScreenCast {
public:
    explicit VuqXdgScreenCast(GstBin* bin) : bin_(bin) {}

    portal_bin::PortalBin& chain() { return chain_; }

    // Returns a copy taken under the lock, so callers never hold the lock while they use it.
    Settings settings() {
        std::lock_guard lock(settings_lock_);
        return settings_;
    }

    void set_cursor_mode(CursorMode mode) {
        std::lock_guard lock(settings_lock_);
        GST_INFO_OBJECT(bin_, "Changing cursor-mode from %s to %s", name_of(settings_.cursor_mode), name_of(mode));
        settings_.cursor_mode = mode;
    }

    void set_source_type(SourceType type) {
        std::lock_guard lock(settings_lock_);
        GST_INFO_OBJECT(bin_, "Changing source-type from %s to %s", name_of(settings_.source_type), name_of(type));
        settings_.source_type = type;
    }

    // nullopt means no key, which is what setting the property to null gives.
    void set_restore_key(std::optional<std::string> key) {
        std::lock_guard lock(settings_lock_);
        // The key opens the user's earlier choice: it is shown masked.
        const auto shown = [](const std::optional<std::string>& value) {
            return value ? fmt::format("Some(\"{}\")", vuq_gst::secret::MASK) : std::string("None");
        };
        GST_INFO_OBJECT(bin_, "Changing restore-token from %s to %s", shown(settings_.restore_key).c_str(),
                        shown(key).c_str());
        settings_.restore_key = std::move(key);
    }

    // The portal exchange with a copy of the settings: the portal may take minutes (the user's
    // choice), and the element's properties stay usable meanwhile.
    vuq_base::Result<portal_bin::Opened> open() {
        auto stream = portal_main(settings());
        if (!stream) return std::unexpected(std::move(stream.error()));
        // The session travels with the file descriptor, so the portal session lives as long as the
        // chain keeps it. node_id names the stream to play.
        return portal_bin::Opened{std::move(stream->fd), std::move(stream->session), stream->node_id};
    }

private:
    GstBin* bin_;
    // Initialised from bin_, so bin_ must stay declared before chain_; otherwise chain_ would read
    // an uninitialised pointer.
    portal_bin::PortalBin chain_{bin_};
    std::mutex settings_lock_;
    Settings settings_;
};

} // namespace imp

namespace {

// PROP_0 only fills id 0, which GObject does not allow for properties.
enum Property : guint { PROP_0, PROP_CURSOR_MODE, PROP_SOURCE_TYPE, PROP_RESTORE_TOKEN };

GstElementClass* parent_class = nullptr;
GObjectClass* parent_object_class = nullptr;

imp::VuqXdgScreenCast& imp_of(gpointer object) { return *static_cast<VuqXdgScreenCast*>(object)->imp; }

void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto& self = imp_of(object);
    switch (id) {
    case PROP_CURSOR_MODE:
        // The enum number is cast straight to CursorMode, and the GParamSpec restricts it to the
        // registered values 0 and 1.
        self.set_cursor_mode(static_cast<CursorMode>(g_value_get_enum(value)));
        break;
    case PROP_SOURCE_TYPE:
        self.set_source_type(static_cast<SourceType>(g_value_get_enum(value)));
        break;
    case PROP_RESTORE_TOKEN: {
        const gchar* key = g_value_get_string(value);
        // A null string clears the key instead of storing an empty one.
        self.set_restore_key(key != nullptr ? std::optional<std::string>(key) : std::nullopt);
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    // One locked copy of the settings serves whichever property is asked for.
    const imp::Settings settings = imp_of(object).settings();
    switch (id) {
    case PROP_CURSOR_MODE:
        g_value_set_enum(value, static_cast<gint>(settings.cursor_mode));
        break;
    case PROP_SOURCE_TYPE:
        g_value_set_enum(value, static_cast<gint>(settings.source_type));
        break;
    case PROP_RESTORE_TOKEN:
        // Without a key the property reads back as null.
        g_value_set_string(value, settings.restore_key ? settings.restore_key->c_str() : nullptr);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void constructed(GObject* object) {
    G_OBJECT_CLASS(parent_class)->constructed(object);
    imp_of(object).chain().constructed();
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    auto& self = imp_of(element);
    // The lambda captures self by reference and reads the settings only when the chain calls open.
    return self.chain().change_state(transition, parent_class, [&] { return self.open(); });
}

void class_init(gpointer klass, gpointer) {
    parent_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    parent_object_class = G_OBJECT_CLASS(parent_class);
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->constructed = constructed;
    object_class->finalize = vuq_gst::plugin::finalize_with_imp<VuqXdgScreenCast, &parent_object_class>;

    // G_PARAM_STATIC_STRINGS is allowed because the names and blurbs are string literals.
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_CURSOR_MODE,
        g_param_spec_enum("cursor-mode", "cursor-mode", "Determines how the cursor will be drawn in the recording",
                          cursor_mode_get_type(), static_cast<gint>(CursorMode::Embedded), flags));
    g_object_class_install_property(
        object_class, PROP_SOURCE_TYPE,
        g_param_spec_enum("source-type", "source-type", "Sets the types of content to record",
                          source_type_get_type(), static_cast<gint>(SourceType::Monitor), flags));
    GParamSpec* restore_token =
        g_param_spec_string("restore-token", "restore-token", "Set a token to restore the XDG session", nullptr, flags);
    // Marked through vuq_gst::secret, the same helper whose MASK hides the key in
    // set_restore_key's log.
    vuq_gst::secret::mark(restore_token);
    g_object_class_install_property(object_class, PROP_RESTORE_TOKEN, restore_token);

    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = change_state;
    gst_element_class_set_static_metadata(element_class, "XDG Desktop Portal ScreenCast", "Source/Video",
                                          "The source uses the XDG Desktop Portal", vuq_gst::plugin::AUTHOR);
    portal_bin::init_element_class(element_class);
}

void instance_init(GTypeInstance* instance, gpointer) {
    // Each instance gets its own imp, holding its settings and its chain.
    static_cast<VuqXdgScreenCast*>(static_cast<gpointer>(instance))->imp =
        new imp::VuqXdgScreenCast(GST_BIN(instance));
}

} // namespace

GType vuq_xdg_screen_cast_get_type() {
    // Registered once as a subclass of GstBin, like the camera source.
    static const GType type = g_type_register_static_simple(
        GST_TYPE_BIN, "GstVuqXdgScreenCast", sizeof(VuqXdgScreenCastClass), class_init, sizeof(VuqXdgScreenCast),
        instance_init, GTypeFlags(0));
    return type;
}

} // namespace gstvuqxdgdesktopportal::vuqxdgscreencast
