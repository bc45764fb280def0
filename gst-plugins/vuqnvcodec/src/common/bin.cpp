// The element classes GstVuqNvH264Enc and GstVuqNvH265Enc: bins with the properties and pad
// templates derived from their upstream encoder, the settings lock, and the state changes that
// set up the input type detection and take the inside down again.

#include "holders.hpp"

#include <gstvuqnvcodec/common.hpp>

#include <vuq_gst/plugin.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace gstvuqnvcodec::common {

namespace {

// Per-instance state, kept on the heap apart from the GObject struct: created in instance_init and
// deleted in finalize. The settings lock guards both the settings and the configured flag against
// property calls that arrive from other threads during a state change.
struct Imp {
    explicit Imp(Codec codec) : settings(codec) {}
    std::mutex settings_lock;
    Settings settings;
    GstPad* sink_pad = nullptr;  // held by the element once added
    GstPad* src_pad = nullptr;
    bool configured = false;  // under settings_lock
};

// The GstBin must come first, so that a GObject or GstBin cast of the instance reaches the parent
// struct; imp is the only field this code adds.
struct Instance {
    GstBin parent;
    Imp* imp;
};

// The parent class comes first, as GObject requires. info is filled in class_init from the
// class_data given at registration, so each of the two types carries the facts of its own codec.
struct Class {
    GstBinClass parent_class;
    const CodecInfo* info;
};

GstDebugCategory* element_category(Codec codec) {
    // Two categories are created on the first call and kept in a function-local static: index 0 is
    // H.264 and index 1 is H.265.
    static GstDebugCategory* const categories[2] = {
        _gst_debug_category_new(codec_info(Codec::H264).debug_name, 0, codec_info(Codec::H264).debug_description),
        _gst_debug_category_new(codec_info(Codec::H265).debug_name, 0, codec_info(Codec::H265).debug_description),
    };
    return categories[codec == Codec::H264 ? 0 : 1];
}

// Both pointers are written in class_init of each type. Since both types derive from GST_TYPE_BIN,
// a second write stores the same values.
GObjectClass* parent_object_class = nullptr;  // GstBin's, the same for both classes
GstElementClass* parent_element_class = nullptr;

Imp& imp_of(gpointer object) { return *static_cast<Instance*>(object)->imp; }
const CodecInfo& info_of(gpointer object) { return *reinterpret_cast<Class*>(G_OBJECT_GET_CLASS(object))->info; }

// By the spec's name: the property ids follow the list, which depends on the upstream encoder.
void set_property(GObject* object, guint /*id*/, const GValue* value, GParamSpec* pspec) {
    // Taking the lock makes a property write wait while change_state builds the typefind or tears
    // the inside down.
    Imp& imp = imp_of(object);
    std::lock_guard lock(imp.settings_lock);
    imp.settings.set_property(value, pspec);
}

void get_property(GObject* object, guint /*id*/, GValue* value, GParamSpec* pspec) {
    Imp& imp = imp_of(object);
    std::lock_guard lock(imp.settings_lock);
    imp.settings.property(value, pspec);
}

void constructed(GObject* object) {
    parent_object_class->constructed(object);
    Imp& imp = imp_of(object);
    // The ghost pads made in instance_init are added only here, after the parent's constructed has
    // run. gst_element_add_pad takes their floating references, so the element owns them
    // afterwards; a failure is only logged.
    for (GstPad* pad : {imp.sink_pad, imp.src_pad}) {
        if (!gst_element_add_pad(GST_ELEMENT(object), pad)) {
            GST_CAT_ERROR_OBJECT(element_category(info_of(object).codec), object, "Failed to add pad");
        }
    }
}

void finalize(GObject* object) {
    auto* self = reinterpret_cast<Instance*>(object);
    // Only the Imp is freed here; the pads belong to the element and go with it when the parent
    // finalizes.
    delete self->imp;
    self->imp = nullptr;
    parent_object_class->finalize(object);
}

// Back to the shape of a new element: no children, no further source pads, ghost pads without
// target. Runs under the settings lock.
void tear_down(GstElement* element, Imp& imp) {
    // The always pads lose their targets first, because the children those targets belong to are
    // removed below.
    gst_ghost_pad_set_target(GST_GHOST_PAD(imp.sink_pad), nullptr);
    gst_ghost_pad_set_target(GST_GHOST_PAD(imp.src_pad), nullptr);
    // References are collected under the object lock and the pads are removed after it is
    // released. gst_element_remove_pad takes that lock itself and changes the very list being
    // walked.
    std::vector<ObjectPtr<GstPad>> pads;
    GST_OBJECT_LOCK(element);
    for (GList* l = element->srcpads; l != nullptr; l = l->next) {
        auto* pad = static_cast<GstPad*>(l->data);
        // This skips the always "src" pad, so only the "src_N" ghost pads added for further
        // regions are collected.
        if (pad != imp.src_pad) pads.emplace_back(GST_PAD(gst_object_ref(pad)));
    }
    GST_OBJECT_UNLOCK(element);
    for (const auto& pad : pads) {
        gst_pad_set_active(pad.get(), FALSE);
        gst_element_remove_pad(element, pad.get());
    }
    std::vector<ObjectPtr<GstElement>> children;
    GST_OBJECT_LOCK(element);
    for (GList* l = GST_BIN_CHILDREN(element); l != nullptr; l = l->next) {
        children.emplace_back(GST_ELEMENT(gst_object_ref(l->data)));
    }
    GST_OBJECT_UNLOCK(element);
    // gst_bin_remove drops the bin's reference. The reference held in the vector keeps each child
    // alive until the vector goes.
    for (const auto& child : children) gst_bin_remove(GST_BIN(element), child.get());
    // Clearing the flag makes the next NULL_TO_READY set up the typefind again on the now empty
    // bin.
    imp.configured = false;
}

GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    Imp& imp = imp_of(element);
    const CodecInfo& info = info_of(element);
    // The setup runs before chaining up, so the children it adds already exist when the parent bin
    // moves its children to READY.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
        std::unique_lock lock(imp.settings_lock);
        if (!imp.configured) {
            auto* weak = g_new0(GWeakRef, 1);
            g_weak_ref_init(weak, element);
            if (auto set_up = setup_typefind(GST_BIN(element), info.codec, weak); !set_up) {
                // The lock is released before logging and posting, so nothing that reacts to the
                // error message has to wait on it.
                lock.unlock();
                const std::string text = set_up.error().full_text();
                GST_CAT_ERROR_OBJECT(element_category(info.codec), element, "%s", text.c_str());
                // gst_element_message_full takes ownership of the duplicated text.
                gst_element_message_full(element, GST_MESSAGE_ERROR, GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE,
                                         g_strdup(text.c_str()), nullptr, __FILE__, GST_FUNCTION, __LINE__);
                return GST_STATE_CHANGE_FAILURE;
            }
            imp.configured = true;
        }
    }
    const GstStateChangeReturn result = parent_element_class->change_state(element, transition);
    if (result == GST_STATE_CHANGE_FAILURE) return result;
    // The inside is taken down only after the parent has brought the children to NULL, so each
    // later start begins from the shape of a new element.
    if (transition == GST_STATE_CHANGE_READY_TO_NULL || transition == GST_STATE_CHANGE_NULL_TO_NULL) {
        std::lock_guard lock(imp.settings_lock);
        tear_down(element, imp);
    }
    return result;
}

void class_init(gpointer klass, gpointer class_data) {
    auto* own = static_cast<Class*>(klass);
    own->info = static_cast<const CodecInfo*>(class_data);
    parent_element_class = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    parent_object_class = G_OBJECT_CLASS(parent_element_class);

    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->constructed = constructed;
    object_class->finalize = finalize;
    auto* element_class = GST_ELEMENT_CLASS(klass);
    element_class->change_state = change_state;

    // The plug-in registers the type only after the checks behind both lists passed.
    if (const auto& specs = property_specs(own->info->codec); specs) {
        // Ids start at 1 because GObject reserves 0. The handlers above find the setting by its
        // spec, not by this id.
        guint id = 1;
        for (GParamSpec* spec : *specs) g_object_class_install_property(object_class, id++, spec);
    }
    gst_element_class_set_static_metadata(element_class, own->info->long_name, "VUQ/Codec/Encoder/Video/Hardware",
                                          own->info->description, vuq_gst::plugin::AUTHOR);
    // When a list is a failure, nothing from it is installed; instance_init still looks up the
    // "sink" and "src" templates.
    if (const auto& templates = pad_templates(own->info->codec); templates) {
        for (GstPadTemplate* templ : *templates) gst_element_class_add_pad_template(element_class, templ);
    }
}

void instance_init(GTypeInstance* instance, gpointer klass) {
    const CodecInfo& info = *static_cast<Class*>(klass)->info;
    // The templates that class_init installed provide "sink" and "src"; the pads stay without a
    // target until a build sets one.
    Imp* imp = new Imp(info.codec);
    auto* element_class = GST_ELEMENT_CLASS(klass);
    imp->sink_pad =
        gst_ghost_pad_new_no_target_from_template("sink", gst_element_class_get_pad_template(element_class, "sink"));
    imp->src_pad =
        gst_ghost_pad_new_no_target_from_template("src", gst_element_class_get_pad_template(element_class, "src"));
    reinterpret_cast<Instance*>(instance)->imp = imp;
}

GType register_type(Codec codec) {
    const CodecInfo& info = codec_info(codec);
    const GTypeInfo type_info{
        sizeof(Class), nullptr, nullptr, class_init, nullptr, &info, sizeof(Instance), 0, instance_init, nullptr,
    };
    const GType type = g_type_register_static(GST_TYPE_BIN, info.type_name, &type_info, GTypeFlags(0));
    // An interface info with no functions adds GstPreset with only its default implementation.
    const GInterfaceInfo preset{nullptr, nullptr, nullptr};
    g_type_add_interface_static(type, GST_TYPE_PRESET, &preset);
    return type;
}

} // namespace

GType bin_get_type(Codec codec) {
    // Each codec's type is registered once, on its first call; function-local statics make
    // concurrent first calls wait for one another.
    if (codec == Codec::H264) {
        static const GType type = register_type(Codec::H264);
        return type;
    }
    static const GType type = register_type(Codec::H265);
    return type;
}

} // namespace gstvuqnvcodec::common
