/*
 * Builds the per-pad video chain. An outer bin's ghost sink leads into the timestamper, watched by
 * caps_change_probe, then the source caps filter, then an inner encoder bin. The encoder bin runs
 * queue, converter, encoder caps filter, queue, an optional videocrop and the configured encoder,
 * whose source pads are ghosted out. The converter is autovideoconvert only where a one-time check
 * shows it turns BGRx into I420, else videoconvertscale, tuned either way with a thread count and
 * cheap conversion modes. The encoder caps filter fixes the pixel format, unless the configuration
 * gives caps, and its probe pins the caps at the first buffer.
 */
#include "gst_video/video_bin.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"
#include "gst_helper/link_bin_to_sink.hpp"
#include "gst_helper/weak_ref.hpp"
#include "gst_video/probes.hpp"
#include "stream_geometry/stream_geometry.hpp"

#include "segmentation/data.hpp"
#include "vuq_base/logging.hpp"

#include <fmt/format.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::gst_video {

using gst_helper::adopt;
using gst_helper::borrow;
using gst_helper::Ref;
using gst_helper::WeakRef;
using vuq_base::Error;
using vuq_base::Result;

namespace {

// Debug categories held at error level for one scope, then put back.
class QuietCategories {
public:
    // Lowers only listed categories whose threshold is above error; those already at error or
    // below are left alone and not restored.
    explicit QuietCategories(std::initializer_list<std::string_view> names) {
        GSList* categories = gst_debug_get_all_categories();
        for (GSList* item = categories; item != nullptr; item = item->next) {
            auto* category = static_cast<GstDebugCategory*>(item->data);
            const std::string_view name = gst_debug_category_get_name(category);
            const GstDebugLevel level = gst_debug_category_get_threshold(category);
            if (std::find(names.begin(), names.end(), name) == names.end() || level <= GST_LEVEL_ERROR) continue;
            saved_.emplace_back(category, level);
            gst_debug_category_set_threshold(category, GST_LEVEL_ERROR);
        }
        // Frees the list only; the categories stay with GStreamer.
        g_slist_free(categories);
    }
    QuietCategories(const QuietCategories&) = delete;
    QuietCategories& operator=(const QuietCategories&) = delete;
    // Restores each saved threshold, undoing exactly what the constructor changed.
    ~QuietCategories() {
        for (const auto& [category, level] : saved_) gst_debug_category_set_threshold(category, level);
    }

private:
    std::vector<std::pair<GstDebugCategory*, GstDebugLevel>> saved_;
};

// Whether autovideoconvert turns BGRx into I420 on this GStreamer: a two-frame pipeline must
// reach end-of-stream.
bool autovideoconvert_changes_format() {
    // Where the check fails its warnings would only alarm the user: a known limitation, handled.
    QuietCategories quiet{"basetransform", "basesrc"};

    GError* error = nullptr;
    // Two 16x16 frames; the I420 filter after autovideoconvert forces the conversion.
    Ref<GstElement> pipeline = adopt(gst_parse_launch(
        "videotestsrc num-buffers=2 ! video/x-raw,format=BGRx,width=16,height=16,framerate=30/1 ! "
        "autovideoconvert ! video/x-raw,format=I420 ! fakesink",
        &error));
    // A parse error, as when autovideoconvert is not installed, counts as no.
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    if (!pipeline) return false;
    bool ok = false;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
        // Waits up to 5 seconds for end-of-stream or an error; a timeout gives a null message and
        // counts as no.
        Ref<GstMessage> message = adopt(gst_bus_timed_pop_filtered(
            bus.get(), 5 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        ok = message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
    }
    // Back to NULL whatever the outcome, before the pipeline is dropped.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok;
}

// The encoder bin's sink template: raw video of any memory in every format the video library
// knows, in its order.
Ref<GstCaps> all_raw_formats_caps() {
    // Every raw format the video library lists goes into one format list, giving video/x-raw,
    // format={ ... } with ANY features, so raw video in any memory matches.
    guint count = 0;
    const GstVideoFormat* formats = gst_video_formats_raw(&count);
    GValue list = G_VALUE_INIT;
    g_value_init(&list, GST_TYPE_LIST);
    for (guint i = 0; i < count; ++i) {
        GValue item = G_VALUE_INIT;
        g_value_init(&item, G_TYPE_STRING);
        g_value_set_static_string(&item, gst_video_format_to_string(formats[i]));
        // append_and_take_value takes over item, so it is not unset here; take_value and
        // gst_caps_new_full below take over the list and structure the same way.
        gst_value_list_append_and_take_value(&list, &item);
    }
    GstStructure* structure = gst_structure_new_empty("video/x-raw");
    gst_structure_take_value(structure, "format", &list);
    Ref<GstCaps> caps(gst_caps_new_full(structure, nullptr));
    gst_caps_set_features(caps.get(), 0, gst_caps_features_new_any());
    return caps;
}

struct EncoderPads {
    WeakRef<GstElement> bin;
    // Index of the next ghost source pad; atomic because pad-added may fire on streaming threads.
    std::atomic<std::uint64_t> counter;

    EncoderPads(GstElement* b, std::uint64_t start) : bin(b), counter(start) {}
    static void destroy(gpointer data, GClosure*) { delete static_cast<EncoderPads*>(data); }
};

void on_encoder_pad_added(GstElement*, GstPad* pad, gpointer data) {
    auto* state = static_cast<EncoderPads*>(data);
    Ref<GstElement> bin = state->bin.get();
    if (!bin) return;
    // fetch_add gives each added pad its own index, e.g. src_1, then src_2.
    const std::uint64_t index = state->counter.fetch_add(1);
    // A failure can only be logged: the signal handler has no way to return it.
    if (auto added = add_src_ghost_pad(bin.get(), pad, index); !added) {
        VUQ_ERROR(kLogTarget, "{}", added.error().full_text());
    }
}

Result<Ref<GstElement>> make(std::string_view factory) { return gst_helper::context_cannot_create_element(factory); }

// Whether every structure of the encoder's input caps names a width and a height: the crop
// element passes on only such caps, so an encoder whose caps leave the size open gets no crop.
bool caps_name_the_size(GstCaps* caps) {
    // ANY, empty or null caps give false, and so does caps with any structure lacking width or
    // height.
    if (caps == nullptr || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        if (!gst_structure_has_field(structure, "width") || !gst_structure_has_field(structure, "height")) return false;
    }
    return true;
}

} // namespace

std::uint32_t converter_thread_count() {
    const guint processors = g_get_num_processors();
    // Capped at 64: 8 processors give 8, 128 give 64.
    return processors >= 64 ? 64u : static_cast<std::uint32_t>(processors);
}

std::string_view converter_factory_name() {
    // A function-local static: the check runs once per process, on the first call, which may block
    // up to its 5-second timeout.
    static const bool use_auto = autovideoconvert_changes_format();
    // The fallback must also scale: an encoder caps filter may ask for another size.
    return use_auto ? "autovideoconvert" : "videoconvertscale";
}

bool is_video_caps(GstCaps* caps) {
    if (caps == nullptr || gst_caps_is_any(caps) || gst_caps_is_empty(caps)) return false;
    // Only the first structure decides; image/jpeg counts as video too.
    const std::string_view name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    return name.starts_with("video/") || name.starts_with("image/");
}

void set_converter_properties(GstElement* converter, std::uint32_t threads) {
    GObjectClass* klass = G_OBJECT_GET_CLASS(converter);
    // Each property is set only where this converter's class has it, so converters without
    // n-threads, matrix-mode, chroma-mode or dither keep their defaults.
    if (g_object_class_find_property(klass, "n-threads") != nullptr) {
        g_object_set(converter, "n-threads", static_cast<guint>(threads), nullptr);
    }
    static constexpr std::array<std::pair<const char*, const char*>, 3> kNicks{{
        {"matrix-mode", "output-only"},
        {"chroma-mode", "none"},
        {"dither", "none"},
    }};
    for (const auto& [property, nick] : kNicks) {
        if (g_object_class_find_property(klass, property) != nullptr) {
            // Set by nick through gst_util_set_object_arg, so no enum values are needed here.
            gst_util_set_object_arg(G_OBJECT(converter), property, nick);
        }
    }
}

void tune_converter_child(GstChildProxy*, GObject* child, const gchar*, gpointer threads) {
    // Only children that are bins are searched; within them each videoconvertscale and
    // videoconvert gets the same tuning.
    if (!GST_IS_BIN(child)) return;
    for (std::string_view factory : {"videoconvertscale", "videoconvert"}) {
        auto converters = gst_helper::elements_of_factory(GST_BIN(child), factory);
        // A failed lookup skips that factory.
        if (!converters) continue;
        for (const Ref<GstElement>& element : *converters) set_converter_properties(element.get(), GPOINTER_TO_UINT(threads));
    }
}

void connect_converter_tuning(GstElement* autovideoconvert, std::uint32_t threads) {
    // The thread count travels in the user data pointer itself, so nothing needs freeing when the
    // handler goes.
    g_signal_connect(autovideoconvert, "child-added", G_CALLBACK(tune_converter_child), GUINT_TO_POINTER(threads));
}

// Keeps only the format field of each structure, with its name and features: video/x-raw,
// format=I420, width=[1,4096] becomes video/x-raw, format=I420. Structures whose format is missing
// or neither a string nor a list are left out, so the result may be empty.
Ref<GstCaps> format_caps_filter(GstCaps* caps) {
    GstCaps* result = gst_caps_new_empty();
    const guint count = gst_caps_get_size(caps);
    for (guint i = 0; i < count; ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        const GValue* format = gst_structure_get_value(structure, "format");
        if (format == nullptr || !(GST_VALUE_HOLDS_LIST(format) || G_VALUE_HOLDS_STRING(format))) continue;
        GstStructure* only_format = gst_structure_new_empty(gst_structure_get_name(structure));
        gst_structure_set_value(only_format, "format", format);
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        // merge_structure_full takes over the new structure and features, and skips ones the
        // result already expresses.
        result = gst_caps_merge_structure_full(result, only_format,
                                               features != nullptr ? gst_caps_features_copy(features) : nullptr);
    }
    return Ref<GstCaps>(result);
}

Result<void> add_src_ghost_pad(GstElement* bin, GstPad* pad, std::uint64_t index) {
    // Index 0 gives "src", 2 gives "src_2".
    const std::string name = index == 0 ? std::string("src") : fmt::format("src_{}", index);
    GstPad* ghost = gst_ghost_pad_new(name.c_str(), pad);
    if (ghost == nullptr) {
        return std::unexpected(Error("Failed to set target").context("Cannot create src ghost pad for video bin"));
    }
    if (!gst_element_add_pad(bin, ghost)) return vuq_base::fail("Failed to add pad");
    return {};
}

Result<Ref<GstElement>> create_video_bin(const v4::source::Source& source, std::optional<std::uint64_t> source_id,
                                         const v4::source::Pad& pad, GstPadTemplate* pad_template) {
    // Outer bin; the caller takes it on success, and every early return drops it with whatever was
    // added.
    Ref<GstElement> chain = adopt(gst_bin_new(nullptr));
    Ref<GstCaps> pad_template_caps(gst_pad_template_get_caps(pad_template));

    auto source_filter = gst_helper::create_gst_capsfilter(pad.caps_filter, pad_template_caps.get());
    if (!source_filter) return std::unexpected(std::move(source_filter.error()));
    auto timestamper = make("vuqabstimestamper");
    if (!timestamper) return timestamper;

    Ref<GstPad> timestamper_sink = adopt(gst_element_get_static_pad(timestamper->get(), "sink"));
    // The probe's state is held by the probe alone.
    install_probe(timestamper_sink.get(), caps_change_probe, std::make_shared<CapsChangeState>());

    const std::array<GstElement*, 2> head{timestamper->get(), source_filter->get()};
    if (auto added = gst_helper::context_cannot_add_elements(GST_BIN(chain.get()), head); !added) {
        return std::unexpected(std::move(added.error()));
    }
    if (auto linked = gst_helper::context_cannot_link_elements(head); !linked) {
        return std::unexpected(std::move(linked.error()));
    }
    // The chain's sink is the timestamper's sink pad, so the caps probe sees everything entering
    // the chain.
    gst_element_add_pad(chain.get(), gst_ghost_pad_new("sink", timestamper_sink.get()));

    Ref<GstCaps> filter_caps;
    g_object_get(source_filter->get(), "caps", filter_caps.out(), nullptr);
    // Source caps as the template allows them after the configured filter: raw video in any format
    // filtered to format=BGRx gives BGRx; without filter caps the template is intersected with
    // itself.
    Ref<GstCaps> source_caps(
        gst_caps_intersect_full(pad_template_caps.get(), filter_caps ? filter_caps.get() : pad_template_caps.get(),
                                GST_CAPS_INTERSECT_FIRST));

    segmentation::geometry::Regions regions;
    // A failed region measurement is only a warning, with regions left empty, except for a silent
    // display.
    if (auto measured = stream_geometry::source_regions(source); measured) {
        regions = std::move(*measured);
    } else if (stream_geometry::is_silent_display(measured.error())) {
        // The capture would wait on that server as well, without a bound of its own.
        return std::unexpected(std::move(measured.error()));
    } else {
        VUQ_WARN(kLogTarget, "{}", measured.error().full_text());
    }

    if (!pad.encoder) return vuq_base::fail("Encoder not specified");
    const v4::encoder::Encoder& configured = *pad.encoder;
    {
        // Looked up first, so an unknown key gives the factory-not-found error instead of a
        // creation error.
        Ref<GstElementFactory> factory = adopt(gst_element_factory_find(configured.key.c_str()));
        if (!factory) return std::unexpected(gst_helper::error_cannot_find_element_factory(configured.key));
    }
    auto encoder = make(configured.key);
    if (!encoder) return encoder;

    // segmentation-data goes only to encoders that have that property, as the text of a record
    // with the regions and the source id.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(encoder->get()), "segmentation-data") != nullptr) {
        segmentation::data::Data record{std::move(regions), source_id};
        auto text = record.to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        g_object_set(encoder->get(), "segmentation-data", text->c_str(), nullptr);
    }
    // Configured properties are set afterwards, so a configured segmentation-data value wins.
    for (const auto& [name, value] : configured.properties) {
        gst_helper::set_property(encoder->get(), name.as_str(), value);
    }

    auto encoder_template = gst_helper::get_pad_template_from_element(encoder->get(), "sink");
    if (!encoder_template) return std::unexpected(std::move(encoder_template.error()));
    Ref<GstCaps> encoder_template_caps(gst_pad_template_get_caps(*encoder_template));
    // Formats the encoder takes, used below when the configuration leaves the caps open.
    Ref<GstCaps> encoder_format_filter = format_caps_filter(encoder_template_caps.get());
    VUQ_TRACE(kLogTarget, "log_caps enc_caps_filter={}", gst_helper::caps_text(encoder_format_filter.get()));
    auto configured_caps = gst_helper::get_caps(configured.caps_filter, encoder_template_caps.get());
    if (!configured_caps) return std::unexpected(std::move(configured_caps.error()));
    VUQ_TRACE(kLogTarget, "log_caps enc_caps_filter_config={}", gst_helper::caps_text(configured_caps->get()));

    auto first_queue = make("queue");
    if (!first_queue) return first_queue;
    const std::uint32_t threads = converter_thread_count();
    const std::string_view converter_factory = converter_factory_name();
    auto converter = make(converter_factory);
    if (!converter) return converter;
    // autovideoconvert creates its converters later, so they are tuned as they are added; a plain
    // converter is tuned at once.
    if (converter_factory == "autovideoconvert") {
        connect_converter_tuning(converter->get(), threads);
    } else {
        set_converter_properties(converter->get(), threads);
    }

    // Only the pixel format is fixed unless the configuration asks for more: one that both the
    // source and the encoder take, or none at all when no common one is known.
    Ref<GstCaps> encoder_filter_caps;
    if (gst_caps_is_any(configured_caps->get())) {
        Ref<GstCaps> source_format_filter = format_caps_filter(source_caps.get());
        VUQ_TRACE(kLogTarget, "log_caps src_caps_filter={}", gst_helper::caps_text(source_format_filter.get()));
        // Source formats BGRx, I420 and encoder formats I420, NV12 give I420; INTERSECT_FIRST
        // keeps the source's order.
        encoder_filter_caps = Ref<GstCaps>(gst_caps_intersect_full(
            source_format_filter.get(), encoder_format_filter.get(), GST_CAPS_INTERSECT_FIRST));
        VUQ_TRACE(kLogTarget, "log_caps src_enc_intersect_caps={}", gst_helper::caps_text(encoder_filter_caps.get()));
        // No common format: the filter accepts anything and negotiation decides.
        if (gst_caps_is_empty(encoder_filter_caps.get())) encoder_filter_caps = Ref<GstCaps>(gst_caps_new_any());
    } else {
        encoder_filter_caps = std::move(*configured_caps);
    }
    VUQ_TRACE(kLogTarget, "log_caps enc_filter_caps={}", gst_helper::caps_text(encoder_filter_caps.get()));

    auto encoder_filter = make("capsfilter");
    if (!encoder_filter) return encoder_filter;
    g_object_set(encoder_filter->get(), "caps", encoder_filter_caps.get(), nullptr);
    {
        // The state holds the caps filter weakly; the id is stored after installation so the probe
        // can remove itself at the first buffer.
        auto state = std::make_shared<FixateEncoderCapsState>(encoder_filter->get());
        Ref<GstPad> filter_sink = adopt(gst_element_get_static_pad(encoder_filter->get(), "sink"));
        state->set_probe_id(install_probe(filter_sink.get(), fixate_encoder_caps_probe, state));
    }
    auto second_queue = make("queue");
    if (!second_queue) return second_queue;

    // Encoders of chroma-subsampled formats (x264enc's I420) refuse a frame of odd width or height:
    // a crop element before the encoder drops the last column or row, following the size the
    // stream negotiates. It passes frames whole otherwise. Without videocrop the chain is built as
    // without the crop: even frames still record, and an odd one gets the encoder's own error.
    std::vector<GstElement*> inner{first_queue->get(), converter->get(), encoder_filter->get(), second_queue->get()};
    Ref<GstElement> crop;
    // A crop is tried only when every structure of the encoder's template names a size.
    if (caps_name_the_size(encoder_template_caps.get())) {
        if (auto made = make("videocrop"); made) {
            crop = std::move(*made);
        } else {
            VUQ_WARN(kLogTarget, "Frames of odd size reach {} uncropped: {}", configured.key,
                     made.error().full_text());
        }
    }
    if (crop) {
        Ref<GstPad> crop_sink = adopt(gst_element_get_static_pad(crop.get(), "sink"));
        install_event_probe(crop_sink.get(), even_frame_crop_probe,
                            std::make_shared<EvenFrameCropState>(crop.get(), configured.key));
        // The crop goes after the second queue, right before the encoder, which then receives the
        // cropped size.
        inner.push_back(crop.get());
    }
    inner.push_back(encoder->get());
    {
        Ref<GstPad> encoder_sink = adopt(gst_element_get_static_pad(encoder->get(), "sink"));
        if (encoder_sink) {
            // No state and a null destroy-notify: the probe finds the encoder through its pad and
            // allocates nothing.
            gst_pad_add_probe(encoder_sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, encoder_input_probe, nullptr,
                              nullptr);
        }
    }

    Ref<GstElement> encoder_bin = adopt(gst_bin_new(nullptr));
    if (auto added = gst_helper::context_cannot_add_elements(GST_BIN(encoder_bin.get()), inner); !added) {
        return std::unexpected(std::move(added.error()));
    }
    // Links the inner elements in the order of inner, so a present crop sits between the second
    // queue and the encoder.
    if (auto linked = gst_helper::context_cannot_link_elements(inner); !linked) {
        return std::unexpected(std::move(linked.error()));
    }

    Ref<GstPadTemplate> sink_template =
        adopt(gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, all_raw_formats_caps().get()));
    if (!sink_template) return vuq_base::fail("Failed to create pad template");
    Ref<GstPad> queue_sink = adopt(gst_element_get_static_pad(first_queue->get(), "sink"));
    GstPad* bin_sink = gst_ghost_pad_new_from_template("sink", queue_sink.get(), sink_template.get());
    if (bin_sink == nullptr) {
        return std::unexpected(Error("Failed to set target").context("Cannot create sink ghost pad for video bin"));
    }
    if (!gst_element_add_pad(encoder_bin.get(), bin_sink)) return vuq_base::fail("Failed to add pad");

    std::uint64_t ghosted = 0;
    // Source pads the encoder already has are ghosted now: the first as "src", the next as "src_1"
    // and so on.
    for (const Ref<GstPad>& src : gst_helper::src_pads_snapshot(encoder->get())) {
        if (auto added = add_src_ghost_pad(encoder_bin.get(), src.get(), ghosted); !added) return std::unexpected(std::move(added.error()));
        ++ghosted;
    }
    // An encoder without outputs yet never gets "src": its outputs are numbered from 1.
    g_signal_connect_data(encoder->get(), "pad-added", G_CALLBACK(on_encoder_pad_added),
                          new EncoderPads(encoder_bin.get(), ghosted == 0 ? 1 : ghosted), EncoderPads::destroy,
                          GConnectFlags{});

    if (!gst_bin_add(GST_BIN(chain.get()), encoder_bin.get())) return vuq_base::fail("Failed to add element");
    // The source filter links to the encoder bin's ghost sink.
    if (!gst_element_link(source_filter->get(), encoder_bin.get())) {
        return vuq_base::fail(fmt::format("Failed to link elements '{}' and '{}'",
                                          gst_helper::object_name(source_filter->get()),
                                          gst_helper::object_name(encoder_bin.get())));
    }
    if (auto ghosted_out = gst_helper::bin_add_element_src_pads(chain.get(), encoder_bin.get()); !ghosted_out) {
        return std::unexpected(std::move(ghosted_out.error()));
    }
    return chain;
}

} // namespace vuq_roraravu_service_lib::gst_video
