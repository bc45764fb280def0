/*
 * Builds the GStreamer bin that turns one audio source pad into encoded output, and tells whether
 * a source element captures live. Elements are created in chain order into a vector, and a failed
 * creation returns its error before any bin exists. The same order is then used to add and link
 * them. The bin gets a ghost sink pad on the first element and ghost src pads from the encoder,
 * and the SOURCE_ID tag is registered on demand before the tag injector is configured.
 */
#include "gst_audio/audio_bin.hpp"

#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"
#include "gst_helper/link_bin_to_sink.hpp"

#include <fmt/format.h>
#include <gst/base/gstbasesrc.h>

#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::gst_audio {

namespace v4 = roraravu_common::configuration::version4;
using gst_helper::adopt;
using gst_helper::Ref;
using vuq_base::Result;

namespace {

// The segmented-encoder plug-in registers "SOURCE_ID" when it is present; without it the tag
// must still be known, or every tag event carrying it is refused with a warning.
void ensure_source_id_tag() {
    // The check runs each time, so neither a second chain nor the plug-in being present registers
    // the tag twice; merging keeps the first value.
    if (!gst_tag_exists(kTagSourceId)) {
        gst_tag_register(kTagSourceId, GST_TAG_FLAG_META, G_TYPE_STRING, "source id", "Source id",
                         gst_tag_merge_use_first);
    }
}

} // namespace

bool is_live_source(GstElement* element) {
    if (GST_IS_BASE_SRC(element)) return gst_base_src_is_live(GST_BASE_SRC(element)) != FALSE;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "is-live");
    // is-live is read only after checking that it exists, is boolean and is readable, so
    // g_object_get always writes a boolean into live.
    if (spec == nullptr || spec->value_type != G_TYPE_BOOLEAN || (spec->flags & G_PARAM_READABLE) == 0) return false;
    gboolean live = FALSE;
    g_object_get(element, "is-live", &live, nullptr);
    return live != FALSE;
}

Result<Ref<GstElement>> create_audio_bin(const v4::source::Source&, std::optional<std::uint64_t> source_id,
                                         const v4::source::Pad& pad, GstPadTemplate* pad_template, bool live) {
    Ref<GstCaps> pad_template_caps(gst_pad_template_get_caps(pad_template));
    auto source_filter = gst_helper::create_gst_capsfilter(pad.caps_filter, pad_template_caps.get());
    if (!source_filter) return std::unexpected(std::move(source_filter.error()));
    // Every creation failure returns its error at once, before any bin exists.
    auto timestamper = gst_helper::context_cannot_create_element("vuqabstimestamper");
    if (!timestamper) return timestamper;

    // The order in this vector is the link order: optional follower, timestamper, source caps
    // filter, optional taginject, queue, audioconvert, audioresample, optional encoder caps
    // filter, queue, encoder.
    std::vector<Ref<GstElement>> elements;
    // The sound device runs on its own clock while the pipeline runs on the system clock: the
    // follower, right behind the source where buffers arrive as the device delivers them, measures
    // the difference and resamples it away.
    if (live) {
        auto follower = gst_helper::context_cannot_create_element("vuqaudioclockfollower");
        if (!follower) return follower;
        elements.push_back(std::move(*follower));
    }
    elements.push_back(std::move(*timestamper));
    elements.push_back(std::move(*source_filter));

    if (source_id) {
        ensure_source_id_tag();
        auto tags = gst_helper::context_cannot_create_element("taginject");
        if (!tags) return tags;
        // For source id 7 the injected tag list is "SOURCE_ID=(string)7".
        g_object_set(tags->get(), "tags", fmt::format("{}=(string){}", kTagSourceId, *source_id).c_str(), nullptr);
        elements.push_back(std::move(*tags));
    }
    for (std::string_view factory : {"queue", "audioconvert", "audioresample"}) {
        auto element = gst_helper::context_cannot_create_element(factory);
        if (!element) return element;
        elements.push_back(std::move(*element));
    }

    // The encoder is checked only after the earlier elements were made; a pad without one fails
    // the whole chain.
    if (!pad.encoder) return vuq_base::fail("Encoder not configured");
    const v4::encoder::Encoder& configured = *pad.encoder;
    auto encoder = gst_helper::context_cannot_create_element(configured.key);
    if (!encoder) return encoder;
    // Configured properties are set on the encoder before its sink template is read.
    for (const auto& [name, value] : configured.properties) {
        gst_helper::set_property(encoder->get(), name.as_str(), value);
    }
    auto encoder_template = gst_helper::get_pad_template_from_element(encoder->get(), "sink");
    if (!encoder_template) return std::unexpected(std::move(encoder_template.error()));
    Ref<GstCaps> encoder_template_caps(gst_pad_template_get_caps(*encoder_template));
    auto encoder_caps = gst_helper::get_caps(configured.caps_filter, encoder_template_caps.get());
    if (!encoder_caps) return std::unexpected(std::move(encoder_caps.error()));
    // An ANY or empty result adds no caps filter, and the queue then feeds the encoder directly.
    if (!gst_caps_is_any(encoder_caps->get()) && !gst_caps_is_empty(encoder_caps->get())) {
        auto filter = gst_helper::context_cannot_create_element("capsfilter");
        if (!filter) return filter;
        g_object_set(filter->get(), "caps", encoder_caps->get(), nullptr);
        elements.push_back(std::move(*filter));
    }
    auto queue = gst_helper::context_cannot_create_element("queue");
    if (!queue) return queue;
    elements.push_back(std::move(*queue));
    // The raw encoder pointer is kept before its Ref is moved into the vector, so its src pads can
    // be ghosted after linking.
    GstElement* encoder_element = encoder->get();
    elements.push_back(std::move(*encoder));

    Ref<GstElement> bin = adopt(gst_bin_new(nullptr));
    std::vector<GstElement*> raw;
    raw.reserve(elements.size());
    for (const Ref<GstElement>& element : elements) raw.push_back(element.get());
    // Elements are added in vector order and then linked pairwise in that same order.
    if (auto added = gst_helper::context_cannot_add_elements(GST_BIN(bin.get()), raw); !added) {
        return std::unexpected(std::move(added.error()));
    }
    if (auto linked = gst_helper::context_cannot_link_elements(raw); !linked) {
        return std::unexpected(std::move(linked.error()));
    }
    // The first element is the follower or the timestamper; both have a "sink" pad.
    Ref<GstPad> first_sink = adopt(gst_element_get_static_pad(raw.front(), "sink"));
    // The ghost sink pad lets the source's pad link to the bin as to a single element.
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", first_sink.get()));
    if (auto ghosted = gst_helper::bin_add_element_src_pads(bin.get(), encoder_element); !ghosted) {
        return std::unexpected(std::move(ghosted.error()));
    }
    return bin;
}

} // namespace vuq_roraravu_service_lib::gst_audio
