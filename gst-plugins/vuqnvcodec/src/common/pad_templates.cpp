// The bins' pad templates, derived from the upstream encoder and decoder found at registration.

#include "holders.hpp"

#include <gstvuqnvcodec/common.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace gstvuqnvcodec::common {

namespace {

// The caps of a factory's first static template of that direction.
CapsPtr first_template_caps(GstElementFactory* factory, GstPadDirection direction) {
    // Walks the factory's static templates in the order the factory lists them. It returns null
    // when none has that direction, and the caller treats that as a failure.
    for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l != nullptr; l = l->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(l->data);
        if (templ->direction == direction) return CapsPtr(gst_static_pad_template_get_caps(templ));
    }
    return nullptr;
}

// "video/x-raw" with the format list and progressive frames, in CUDA memory, then in system memory.
CapsPtr base_caps(std::span<const char* const> formats) {
    // CUDA memory comes first, so that in caps order it is the preferred of the two features.
    CapsPtr caps(gst_caps_new_empty());
    for (const char* feature : {"memory:CUDAMemory", "memory:SystemMemory"}) {
        GstStructure* s = gst_structure_new_empty("video/x-raw");
        // Each Value unsets itself at the end of its scope; gst_structure_set_value copies the
        // list into the structure.
        Value list(GST_TYPE_LIST);
        for (const char* format : formats) {
            Value item(G_TYPE_STRING);
            g_value_set_static_string(item.get(), format);
            gst_value_list_append_value(list.get(), item.get());
        }
        gst_structure_set_value(s, "format", list.get());
        gst_structure_set(s, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
        // The caps take ownership of both the structure and the new features.
        gst_caps_append_structure_full(caps.get(), s, gst_caps_features_new(feature, nullptr));
    }
    return caps;
}

// The range from the encoder's minimum size up, for a field that must hold an integer range.
vuq_base::Result<void> widen(GstStructure* target, const GstStructure* source, const char* field) {
    const GValue* value = gst_structure_get_value(source, field);
    if (value == nullptr || !GST_VALUE_HOLDS_INT_RANGE(value)) {
        return vuq_base::fail(fmt::format("The '{}' of the upstream encoder's sink caps is no integer range", field));
    }
    const gint minimum = gst_value_get_int_range_min(value);
    const gint maximum = gst_value_get_int_range_max(value);
    const gint step = gst_value_get_int_range_step(value);
    if (!(minimum < maximum) || step < 1 || minimum % step != 0 || maximum % step != 0) {
        return vuq_base::fail(fmt::format("The '{}' range of the upstream encoder's sink caps is invalid", field));
    }
    gst_structure_set(target, field, GST_TYPE_INT_RANGE, minimum, G_MAXINT, nullptr);
    return {};
}

} // namespace

// Reduces each structure to its name, its features and its "format", so that intersecting with the
// result restricts formats and memory only. For example, "video/x-raw(memory:CUDAMemory),
// format={NV12,P010_10LE}, width=[..]" keeps only the format list. ANY caps, and structures whose
// format is missing or neither a string nor a list, contribute nothing.
GstCaps* reduce_caps_to_formats(const GstCaps* caps) {
    GstCaps* result = gst_caps_new_empty();
    if (gst_caps_is_any(caps)) return result;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const GValue* format = gst_structure_get_value(s, "format");
        if (format == nullptr || !(GST_VALUE_HOLDS_LIST(format) || G_VALUE_HOLDS_STRING(format))) continue;
        GstStructure* reduced = gst_structure_new_empty(gst_structure_get_name(s));
        gst_structure_set_value(reduced, "format", format);
        // The features are copied through their text form. gst_caps_merge_structure_full takes
        // ownership of the structure and the features, and returns the merged caps in place of the
        // old ones.
        CharPtr features_text(gst_caps_features_to_string(gst_caps_get_features(caps, i)));
        GstCapsFeatures* features = gst_caps_features_from_string(features_text.get());
        result = gst_caps_merge_structure_full(result, reduced, features);
    }
    return result;
}

vuq_base::Result<std::vector<GstPadTemplate*>> derive_pad_templates(GstElementFactory* encoder,
                                                                     const GstCaps* decoder_caps,
                                                                     std::span<const char* const> formats) {
    CapsPtr encoder_sink = first_template_caps(encoder, GST_PAD_SINK);
    CapsPtr encoder_src = first_template_caps(encoder, GST_PAD_SRC);
    if (!encoder_sink || !encoder_src) {
        return vuq_base::fail(fmt::format("The upstream encoder {} lacks a sink or a source template",
                                          GST_OBJECT_NAME(encoder)));
    }
    // Keeps only the formats and memory kinds that both this bin's list and the encoder's sink
    // template allow.
    CapsPtr caps(gst_caps_intersect(base_caps(formats).get(), encoder_sink.get()));
    // Only formats that the decoder of the codec gives back, when there is one: without it the
    // ANY it stands for would restrict the sink to nothing.
    if (!gst_caps_is_any(decoder_caps)) {
        CapsPtr decoder_formats(reduce_caps_to_formats(decoder_caps));
        caps.reset(gst_caps_intersect(caps.get(), decoder_formats.get()));
    }
    // Any size from the encoder's minimum up: the bin cuts larger frames into regions.
    CapsPtr sink(gst_caps_new_empty());
    // Each structure is rebuilt with the same fields, except that width and height are widened.
    for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps.get(), i);
        GstStructure* widened = gst_structure_new_empty("video/x-raw");
        for (gint f = 0; f < gst_structure_n_fields(s); ++f) {
            const char* field = gst_structure_nth_field_name(s, static_cast<guint>(f));
            if (g_str_equal(field, "width") || g_str_equal(field, "height")) {
                if (auto widened_field = widen(widened, s, field); !widened_field) {
                    // The partly built structure is freed here; sink and caps are freed by their
                    // holders.
                    gst_structure_free(widened);
                    return std::unexpected(std::move(widened_field.error()));
                }
            } else {
                gst_structure_set_value(widened, field, gst_structure_get_value(s, field));
            }
        }
        // Ownership of sink passes into the merge, and the merged caps come back into the same
        // holder.
        sink.reset(gst_caps_merge_structure_full(sink.release(), widened,
                                                 gst_caps_features_copy(gst_caps_get_features(caps.get(), i))));
    }
    // "src" and "src_%u" both take the encoder's source caps unchanged, since each region's stream
    // leaves straight from its own inner encoder.
    std::vector<GstPadTemplate*> templates{
        gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink.get()),
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, encoder_src.get()),
        gst_pad_template_new("src_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, encoder_src.get()),
    };
    // Every template's floating reference is sunk first, so that on failure the single unref below
    // frees each one that was created.
    const bool complete =
        std::all_of(templates.begin(), templates.end(), [](GstPadTemplate* templ) { return templ != nullptr; });
    for (GstPadTemplate* templ : templates) {
        if (templ != nullptr) gst_object_ref_sink(templ);
    }
    if (!complete) {
        for (GstPadTemplate* templ : templates) {
            if (templ != nullptr) gst_object_unref(templ);
        }
        return vuq_base::fail("Cannot create the pad templates");
    }
    return templates;
}

// The list is derived once per codec, on the first call, and kept for the rest of the process,
// even when it is a failure. A call made before set_registration therefore stores the "no upstream
// encoder" failure for good.
const vuq_base::Result<std::vector<GstPadTemplate*>>& pad_templates(Codec codec) {
    static std::once_flag once[2];
    static std::optional<vuq_base::Result<std::vector<GstPadTemplate*>>> lists[2];
    const size_t i = codec == Codec::H264 ? 0 : 1;
    std::call_once(once[i], [&] {
        const Registration* recorded = registration(codec);
        if (recorded == nullptr) {
            lists[i].emplace(vuq_base::fail(
                fmt::format("No upstream encoder is recorded for {}", codec_info(codec).element_name)));
        } else {
            lists[i].emplace(derive_pad_templates(recorded->encoder, recorded->decoder_caps, codec_info(codec).formats));
        }
    });
    return *lists[i];
}

} // namespace gstvuqnvcodec::common
