// The static plug-in "vuqnvcodec": the stream tags, the segmentation library's initialisation and
// the two segmented encoder bins.

#include <gstvuqnvcodec/common.hpp>
#include <gstvuqnvcodec/plugin_desc.hpp>
#include <gstvuqnvcodec/vuqnvh264enc.hpp>
#include <gstvuqnvcodec/vuqnvh265enc.hpp>

#include <segmentation/misc.hpp>
#include <vuq_base/logging.hpp>
#include <vuq_gst/plugin.hpp>

#include <gst/gst.h>

#include <fmt/format.h>

namespace gstvuqnvcodec::plugin_desc {

namespace {

using common::Codec;

// The audio chain of the service may have registered SOURCE_ID before.
void register_tag(const char* name, const char* nick, const char* blurb) {
    // A tag name can exist only once per process, so an earlier registration stays as it is, with
    // whatever type it gave.
    if (gst_tag_exists(name)) return;
    // With gst_tag_merge_use_first, merging two lists that both carry the tag keeps the first
    // value instead of joining them.
    gst_tag_register(name, GST_TAG_FLAG_META, G_TYPE_STRING, nick, blurb, gst_tag_merge_use_first);
}

// The output caps of the decoder of the codec, ANY when there is no decoder.
vuq_base::Result<GstCaps*> decoder_caps(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) return gst_caps_new_any();
    GstCaps* caps = gst_caps_new_empty();
    // Only source templates count, and their caps are merged into one set. A decoder whose
    // templates are all sink templates leaves the set empty and fails below.
    for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l != nullptr; l = l->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(l->data);
        if (templ->direction == GST_PAD_SRC) caps = gst_caps_merge(caps, gst_static_pad_template_get_caps(templ));
    }
    // The template list belongs to the factory, so the factory is released only after the list has
    // been read.
    gst_object_unref(factory);
    if (gst_caps_is_empty(caps)) {
        gst_caps_unref(caps);
        return vuq_base::fail(fmt::format("The decoder {} gives no output caps", name));
    }
    return caps;
}

// A bin is registered only when its upstream encoder is there and passes the checks of its
// properties and pad templates, which its class takes over; anything missing costs a warning.
vuq_base::Result<void> register_codec(GstPlugin* plugin, Codec codec, GType (*get_type)()) {
    const common::CodecInfo& info = common::codec_info(codec);
    GstElementFactory* encoder = gst_element_factory_find(info.encoder_factory);
    // A missing encoder is not an error: init goes on, and the plug-in simply has no bin for this
    // codec.
    if (encoder == nullptr) {
        VUQ_WARN(info.log_target, "Cannot register {}: failed to find {} element factory", info.element_name,
                 info.encoder_factory);
        return {};
    }
    auto caps = decoder_caps(info.decoder_factory);
    // A decoder that exists but has no source caps is an error, unlike a missing encoder, and init
    // stops.
    if (!caps) {
        gst_object_unref(encoder);
        return std::unexpected(std::move(caps.error()));
    }
    auto recorded = common::set_registration(codec, encoder, *caps);
    // Both the encoder factory and the merged caps are released right after set_registration,
    // whether it succeeded or not.
    gst_object_unref(encoder);
    gst_caps_unref(*caps);
    if (!recorded) return recorded;

    // Failing property or template checks only cost a warning and return success, so the other
    // codec is still tried.
    if (const auto& specs = common::property_specs(codec); !specs) {
        VUQ_WARN(info.log_target, "Cannot register {}: {}", info.element_name, specs.error().full_text());
        return {};
    }
    if (const auto& templates = common::pad_templates(codec); !templates) {
        VUQ_WARN(info.log_target, "Cannot register {}: {}", info.element_name, templates.error().full_text());
        return {};
    }
    // The bin's type is asked for only here, after every check has passed.
    if (auto registered = vuq_gst::plugin::register_element(plugin, info.element_name, get_type()); !registered) {
        VUQ_WARN(info.log_target, "Cannot register {}: {}", info.element_name, registered.error().full_text());
    }
    // A failed element registration is logged but still counts as success.
    return {};
}

vuq_base::Result<void> init(GstPlugin* plugin) {
    // The segmentation library is set up before any tag or bin. If it fails, the whole plug-in
    // fails, with its full error text.
    if (auto ready = segmentation::misc::init(); !ready) {
        return vuq_base::fail(ready.error().full_text());
    }
    register_tag("GEOMETRY", "geometry", "The stream geometry");
    register_tag("SOURCE_ID", "source id", "The stream source id");
    // H.264 comes first. An error from it returns at once, so H.265 is not registered.
    if (auto r = register_codec(plugin, Codec::H264, vuqnvh264enc::vuq_nv_h264_enc_get_type); !r) return r;
    return register_codec(plugin, Codec::H265, vuqnvh265enc::vuq_nv_h265_enc_get_type);
}

// run_init turns init's Result into the gboolean that GStreamer expects from plugin_init.
gboolean plugin_init(GstPlugin* plugin) { return vuq_gst::plugin::run_init(plugin, init); }

} // namespace

// constinit makes the descriptor constant-initialised, so it is ready before any dynamic static
// initialiser could ask for it.
constinit const GstPluginDesc descriptor = vuq_gst::plugin::descriptor("vuqnvcodec", "gstvuqnvcodec", plugin_init);

vuq_base::Result<void> plugin_register_static() { return vuq_gst::plugin::register_static(descriptor); }

} // namespace gstvuqnvcodec::plugin_desc

extern "C" {

// Exported C entry point for linking the plug-in statically; the registration Result is dropped,
// so the caller gets no outcome.
__attribute__((visibility("default"))) void gst_plugin_vuqnvcodec_register(void) {
    (void)gstvuqnvcodec::plugin_desc::plugin_register_static();
}

// Hands out the same descriptor that register_static uses.
__attribute__((visibility("default"))) const struct _GstPluginDesc* gst_plugin_vuqnvcodec_get_desc(void) {
    return &gstvuqnvcodec::plugin_desc::descriptor;
}
}
