/*
 * Runs the service's probes against configured sources and encoders, each building its own
 * GStreamer objects, which are dropped on return. probe_source brings a lone source element to
 * READY on a bus of its own and gathers the errors it posted. probe_source_pad and
 * probe_source_full put the source into a probe pipeline that takes five samples per output,
 * attach the per-pad chains through add_pad_chain, and run it. The pad probe also records caps at
 * the source's linked src pad and at the encoder's linked sink pads, then compares them in
 * conversion_report. probe_reencode links a decode, convert, encode and mux pipeline element by
 * element, waits for end of stream or an error, and times it.
 */
#include "roraravu/probes.hpp"

#include "gst_audio/audio_bin.hpp"
#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/pipeline.hpp"
#include "gst_helper/record_elements.hpp"
#include "gst_helper/ref.hpp"
#include "gst_helper/weak_ref.hpp"
#include "gst_video/video_bin.hpp"

#include "vuq_base/logging.hpp"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <memory>

namespace vuq_roraravu_service_lib::roraravu {

namespace {

using gst_helper::adopt;
using gst_helper::Ref;
using gst_helper::StreamKind;
using vuq_base::Error;
using vuq_base::Result;

// Samples the probe pipelines wait for on each output before they count as done.
constexpr std::uint64_t kProbeSamples = 5;

// Trace-log form of possibly missing caps: "None" for null, else "Some(...)" around the caps text.
std::string caps_debug(GstCaps* caps) {
    return caps == nullptr ? "None" : fmt::format("Some({})", gst_helper::caps_text(caps));
}

// The first linked pad of a snapshot of the element's pads.
Ref<GstPad> first_linked_pad(GstElement* element, GstPadDirection direction) {
    // The snapshot holds references, so the pad moved out stays referenced after the vector is
    // gone; an empty Ref when no pad of that direction is linked, which callers test to skip the
    // probe.
    auto pads = direction == GST_PAD_SRC ? gst_helper::src_pads_snapshot(element)
                                         : gst_helper::sink_pads_snapshot(element);
    for (Ref<GstPad>& pad : pads) {
        if (gst_pad_is_linked(pad.get())) return std::move(pad);
    }
    return {};
}

// A probe pipeline holding the created source element.
Result<gst_helper::Probe> probe_with_source(const char* name, const v4::source::Source& source,
                                            Ref<GstElement>& element) {
    gst_helper::ProbeBuilder builder(name);
    builder.num_samples = kProbeSamples;
    // No retries are requested, so the single run decides the result.
    builder.retries = 0;
    gst_helper::Probe probe = std::move(builder).build();
    auto created = gst_helper::create_gst_source_element(source.key, source.properties);
    if (!created) return std::unexpected(std::move(created.error()));
    // The element goes to the caller before it is added, so the caller holds it even when adding
    // fails and the error is returned.
    element = std::move(*created);
    if (auto added = gst_helper::context_cannot_add_element(probe.bin(), element.get()); !added) {
        return std::unexpected(std::move(added.error()));
    }
    return probe;
}

// Reduces the rate before printing, so 50/2 becomes 25/1 and prints "25"; when reduce_fraction
// gives nothing the raw numbers are printed, as "60000/1001" would be.
std::string rate_text(int numer, int denom) {
    if (auto reduced = gst_helper::reduce_fraction(numer, denom)) {
        numer = reduced->numer();
        denom = reduced->denom();
    }
    return denom == 1 ? fmt::format("{}", numer) : fmt::format("{}/{}", numer, denom);
}

std::string video_text(const GstVideoInfo& info) {
    return fmt::format("resolution={}x{}, pixel format={}, frames per second={}", GST_VIDEO_INFO_WIDTH(&info),
                       GST_VIDEO_INFO_HEIGHT(&info), gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)),
                       rate_text(GST_VIDEO_INFO_FPS_N(&info), GST_VIDEO_INFO_FPS_D(&info)));
}

// Compares reduced fractions so 30/1 equals 60/2; if either side cannot be reduced, the raw pairs
// must match exactly and 30/1 then differs from 60/2.
bool same_rate(const GstVideoInfo& a, const GstVideoInfo& b) {
    auto ra = gst_helper::reduce_fraction(GST_VIDEO_INFO_FPS_N(&a), GST_VIDEO_INFO_FPS_D(&a));
    auto rb = gst_helper::reduce_fraction(GST_VIDEO_INFO_FPS_N(&b), GST_VIDEO_INFO_FPS_D(&b));
    if (ra && rb) return ra->numer() == rb->numer() && ra->denom() == rb->denom();
    return GST_VIDEO_INFO_FPS_N(&a) == GST_VIDEO_INFO_FPS_N(&b) && GST_VIDEO_INFO_FPS_D(&a) == GST_VIDEO_INFO_FPS_D(&b);
}

bool is_audio_caps(GstCaps* caps) {
    // ANY or empty caps count as not audio; only the first structure's media type is checked for
    // the "audio/" prefix.
    if (gst_caps_is_any(caps) || gst_caps_get_size(caps) == 0) return false;
    return std::string_view(gst_structure_get_name(gst_caps_get_structure(caps, 0))).starts_with("audio/");
}

std::string audio_text(const GstAudioInfo& info) {
    return fmt::format("sample rate={}, channels={}", GST_AUDIO_INFO_RATE(&info), GST_AUDIO_INFO_CHANNELS(&info));
}

// Installs the caps probe on the first linked sink pad of every element of the encoder's factory.
Result<void> probe_encoder_caps(GstBin* pipeline, const std::string& encoder_key,
                                const std::shared_ptr<gst_helper::CapsHolder>& holder) {
    auto encoders = gst_helper::elements_of_factory(pipeline, encoder_key);
    if (!encoders) return std::unexpected(std::move(encoders.error()));
    for (const Ref<GstElement>& encoder : *encoders) {
        // Encoders with no linked sink pad get no probe; all probes found here share the one
        // holder.
        if (Ref<GstPad> pad = first_linked_pad(encoder.get(), GST_PAD_SINK)) {
            gst_helper::pad_add_caps_probe(pad.get(), holder);
        }
    }
    return {};
}

// A bus of its own for an element outside any pipeline, for as long as the holder lives. The
// messages the element posts hold the element, which holds the bus: those still queued at the end
// are dropped and the bus is taken back, or the three would keep one another (and the bus's socket
// pair) alive.
class OwnBus {
public:
    // The element is held by raw pointer and must outlive this holder; its own bus replaces any it
    // had.
    explicit OwnBus(GstElement* element) : element_(element), bus_(adopt(gst_bus_new())) {
        gst_element_set_bus(element_, bus_.get());
    }
    OwnBus(const OwnBus&) = delete;
    OwnBus& operator=(const OwnBus&) = delete;
    ~OwnBus() {
        // Flushing first drops the queued messages that still hold the element, before the element
        // lets go of the bus.
        gst_bus_set_flushing(bus_.get(), TRUE);
        gst_element_set_bus(element_, nullptr);
    }
    GstBus* get() const { return bus_.get(); }

private:
    GstElement* element_;
    Ref<GstBus> bus_;
};

} // namespace

// Negative durations print as 0ns. Units go from largest to smallest and the first that fits is
// used, with the remainder zero-padded to the unit's digits and trailing zeros cut: 2'503'114'000
// gives "2.503114s", 12'500'000 gives remainder "500000", cut to "5", so "12.5ms", and 3'000
// leaves no fraction, giving "3µs".
std::string duration_text(std::chrono::nanoseconds duration) {
    const std::uint64_t total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    struct Unit {
        std::uint64_t size;
        int digits;
        const char* suffix;
    };
    constexpr std::array<Unit, 3> units{Unit{1'000'000'000, 9, "s"}, Unit{1'000'000, 6, "ms"}, Unit{1'000, 3, "µs"}};
    for (const Unit& unit : units) {
        if (total < unit.size) continue;
        // The nested width pads the remainder to the unit's digits, so 5 ms inside a second
        // becomes "005000000" before trimming.
        std::string fraction = fmt::format("{:0{}}", total % unit.size, unit.digits);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        return fraction.empty() ? fmt::format("{}{}", total / unit.size, unit.suffix)
                                : fmt::format("{}.{}{}", total / unit.size, fraction, unit.suffix);
    }
    return fmt::format("{}ns", total);
}

std::string conversion_report(GstCaps* source_caps, GstCaps* encoder_caps) {
    // An empty report means no comparison: a missing side, caps that do not parse into info, or
    // caps that are not both video or both audio.
    if (source_caps == nullptr || encoder_caps == nullptr) return "";
    if (gst_video::is_video_caps(source_caps) && gst_video::is_video_caps(encoder_caps)) {
        GstVideoInfo source;
        GstVideoInfo encoder;
        if (!gst_video_info_from_caps(&source, source_caps) || !gst_video_info_from_caps(&encoder, encoder_caps)) {
            return "";
        }
        VUQ_TRACE(kProbesLogTarget, "Source video info: {}", video_text(source));
        VUQ_TRACE(kProbesLogTarget, "Encoder video info: {}", video_text(encoder));
        // Video needs no conversion only when size, pixel format and frame rate all agree.
        if (GST_VIDEO_INFO_WIDTH(&source) == GST_VIDEO_INFO_WIDTH(&encoder) &&
            GST_VIDEO_INFO_HEIGHT(&source) == GST_VIDEO_INFO_HEIGHT(&encoder) &&
            GST_VIDEO_INFO_FORMAT(&source) == GST_VIDEO_INFO_FORMAT(&encoder) && same_rate(source, encoder)) {
            return "No video frame conversion needed\nUsed: " + video_text(source);
        }
        return "Need video frame conversion\nFrom source: " + video_text(source) + "\nTo encoder: " +
               video_text(encoder);
    }
    if (is_audio_caps(source_caps) && is_audio_caps(encoder_caps)) {
        GstAudioInfo source;
        GstAudioInfo encoder;
        if (!gst_audio_info_from_caps(&source, source_caps) || !gst_audio_info_from_caps(&encoder, encoder_caps)) {
            return "";
        }
        VUQ_TRACE(kProbesLogTarget, "Source audio info: {}", audio_text(source));
        VUQ_TRACE(kProbesLogTarget, "Encoder audio info: {}", audio_text(encoder));
        // Audio is compared on rate and channel count only; the sample format is not part of the
        // test.
        if (GST_AUDIO_INFO_RATE(&source) == GST_AUDIO_INFO_RATE(&encoder) &&
            GST_AUDIO_INFO_CHANNELS(&source) == GST_AUDIO_INFO_CHANNELS(&encoder)) {
            return "No audio sample conversion needed\nUsed: " + audio_text(source);
        }
        return "Need audio sample conversion\nFrom source: " + audio_text(source) + "\nTo encoder: " +
               audio_text(encoder);
    }
    return "";
}

Result<void> probe_source(const v4::source::Source& source) {
    if (auto ready = gst_helper::init(); !ready) return ready;
    auto created = gst_helper::create_gst_source_element(source.key, source.properties);
    if (!created) return std::unexpected(std::move(created.error()));
    GstElement* element = created->get();

    // Declared after `created`, so the bus is taken back before the element's last reference goes
    // and the raw pointer stays valid.
    OwnBus bus(element);
    // Only a synchronous SUCCESS counts; any other return, asynchronous ones included, goes to the
    // error collection.
    if (gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
        gst_element_set_state(element, GST_STATE_NULL);
        return {};
    }
    std::optional<Error> first;
    // Pops without waiting every queued error, logs each and keeps the first for the reply.
    while (Ref<GstMessage> message = adopt(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR))) {
        Error error = gst_helper::gst_error_to_anyhow(message.get());
        VUQ_ERROR(kProbesLogTarget, "{}", error.full_text());
        if (!first) first = std::move(error);
    }
    // The element is brought back to NULL on both paths before it is dropped.
    gst_element_set_state(element, GST_STATE_NULL);
    if (first) return std::unexpected(std::move(*first));
    // Fallback when the element refused READY without posting any error.
    return vuq_base::fail(fmt::format("Cannot start element '{}'", source.key));
}

Result<void> add_pad_chain(const v4::source::Source& source, GstElement* source_element, gst_helper::Probe& probe,
                           const v4::source::Pad& pad) {
    // The configured pad name is looked up among the element class's pad templates, so the name
    // must match a template name such as a "%u" pattern as written.
    GstPadTemplate* pad_template =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(source_element), pad.name.c_str());
    if (pad_template == nullptr) {
        return vuq_base::fail(fmt::format("Cannot find source pad of name '{}' of source '{}'", pad.name, source.key));
    }
    const StreamKind kind = gst_helper::determine_source_type(source.key, pad, pad_template);
    // A pad of neither kind is left to the probe, which ends its output with a counting sink.
    if (kind == StreamKind::None) return {};
    auto chain = kind == StreamKind::Video ? gst_video::create_video_bin(source, std::nullopt, pad, pad_template)
                                           : gst_audio::create_audio_bin(source, std::nullopt, pad, pad_template,
                                                                         gst_audio::is_live_source(source_element));
    if (!chain) return std::unexpected(std::move(chain.error()));
    // The chain must be in the probe's bin before it can be linked to the source element.
    if (auto added = gst_helper::context_cannot_add_element(probe.bin(), chain->get()); !added) return added;
    return gst_helper::link_source_to_chain(source_element, pad_template, chain->get());
}

Result<std::string> probe_source_pad(const v4::source::Source& source, const v4::source::Pad& pad) {
    if (auto ready = gst_helper::init(); !ready) return std::unexpected(std::move(ready.error()));
    Ref<GstElement> element;
    auto probe = probe_with_source("probe_source_pad", source, element);
    if (!probe) return std::unexpected(std::move(probe.error()));
    if (auto added = add_pad_chain(source, element.get(), *probe, pad); !added) {
        return std::unexpected(std::move(added.error()));
    }

    // Shared with the pad probe, which fills it while the pipeline runs; it is read only after run
    // returns.
    auto source_caps = std::make_shared<gst_helper::CapsHolder>();
    // Installed after add_pad_chain linked the source; with no linked src pad the source caps stay
    // empty and the report is "".
    if (Ref<GstPad> src = first_linked_pad(element.get(), GST_PAD_SRC)) {
        gst_helper::pad_add_caps_probe(src.get(), source_caps);
    }
    auto encoder_caps = std::make_shared<gst_helper::CapsHolder>();
    // Without an encoder on the pad the encoder caps stay empty, so the report is "".
    if (pad.encoder) {
        if (auto probed = probe_encoder_caps(probe->bin(), pad.encoder->key, encoder_caps); !probed) {
            return std::unexpected(std::move(probed.error()));
        }
    }

    if (auto ran = probe->run(); !ran) return std::unexpected(std::move(ran.error()));

    Ref<GstCaps> from_source = source_caps->take();
    Ref<GstCaps> to_encoder = encoder_caps->take();
    VUQ_TRACE(kProbesLogTarget, "Source: {}", caps_debug(from_source.get()));
    VUQ_TRACE(kProbesLogTarget, "Encoder: {}", caps_debug(to_encoder.get()));
    return conversion_report(from_source.get(), to_encoder.get());
}

Result<void> probe_source_full(const v4::source::Source& source) {
    if (auto ready = gst_helper::init(); !ready) return ready;
    Ref<GstElement> element;
    auto probe = probe_with_source("probe_source_full", source, element);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // The first pad whose chain cannot be added or linked ends the probe with its error; pads of
    // neither kind add nothing.
    for (const v4::source::Pad& pad : source.pads) {
        if (auto added = add_pad_chain(source, element.get(), *probe, pad); !added) return added;
    }
    return probe->run();
}

namespace {

// Links the first decoded stream of the encoder's medium to the queue.
struct DecodedStreamLink {
    // A weak reference, so the signal's data does not keep the queue alive after the pipeline is
    // dropped.
    gst_helper::WeakRef<GstElement> queue;
    Ref<GstCaps> medium;

    // Handed to g_signal_connect_data as the destroy notify, which frees the link when the handler
    // goes.
    static void destroy(gpointer data, GClosure*) { delete static_cast<DecodedStreamLink*>(data); }
};

// Runs for each pad decodebin adds. Pads whose caps do not meet the medium are skipped, and once
// the queue's sink is linked later pads are ignored: for a video encoder and a file of audio then
// video, the audio pad fails the intersect and the video pad is linked.
void on_decoded_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* link = static_cast<DecodedStreamLink*>(data);
    Ref<GstElement> queue = link->queue.get();
    if (!queue) return;
    Ref<GstCaps> caps = adopt(gst_pad_get_current_caps(pad));
    // Before negotiation a pad may have no current caps, so the query gives what it could produce.
    if (!caps) caps = adopt(gst_pad_query_caps(pad, nullptr));
    if (!caps || !gst_caps_can_intersect(caps.get(), link->medium.get())) return;
    Ref<GstPad> sink = adopt(gst_element_get_static_pad(queue.get(), "sink"));
    if (gst_pad_is_linked(sink.get())) return;
    if (auto linked = gst_helper::context_cannot_link_pad_to_sink_pad(pad, sink.get()); !linked) {
        // A failed link is only logged.
        VUQ_ERROR(kProbesLogTarget, "{}", linked.error().full_text());
    }
}

Result<Ref<GstElement>> make_element(const char* factory, const char* name = nullptr) {
    return gst_helper::context_cannot_create_element(factory, name);
}

} // namespace

Result<roraravu_common::protocol::reply::Duration> probe_reencode(const std::string& input,
                                                                  const v4::encoder::Encoder& encoder,
                                                                  const std::string& output) {
    if (auto ready = gst_helper::init(); !ready) return std::unexpected(std::move(ready.error()));

    // An encoder that does not exist fails as its creation does; one that takes neither raw video
    // nor raw audio has nothing to re-encode.
    auto encoder_element = make_element(encoder.key.c_str(), "enc");
    if (!encoder_element) return std::unexpected(std::move(encoder_element.error()));
    // The kind comes from the factory's sink side, and picks the converters and the muxer pad
    // template.
    const StreamKind kind = gst_helper::determine_element_type_by_factory_name(encoder.key, GST_PAD_SINK);
    if (kind == StreamKind::None) {
        return vuq_base::fail(fmt::format("Encoder '{}' takes neither raw video nor raw audio", encoder.key));
    }
    const bool video = kind == StreamKind::Video;
    // Used only in the traced launch line; the converters themselves are made below.
    const char* converter_part = video ? " videoconvert name=vidconvert !" : " audioconvert ! audioresample !";

    auto muxer = make_element("matroskamux");
    if (!muxer) return std::unexpected(std::move(muxer.error()));
    auto muxer_template = gst_helper::get_pad_template_from_element(muxer->get(), video ? "video_%u" : "audio_%u");
    if (!muxer_template) return std::unexpected(std::move(muxer_template.error()));
    auto encoder_template = gst_helper::get_pad_template_from_element(encoder_element->get(), "src");
    if (!encoder_template) return std::unexpected(std::move(encoder_template.error()));
    Ref<GstCaps> encoder_caps = adopt(gst_pad_template_get_caps(*encoder_template));
    Ref<GstCaps> muxer_caps = adopt(gst_pad_template_get_caps(*muxer_template));
    // The parser, if one is needed, between the encoder's src caps and the muxer's pad caps; an
    // empty optional means the encoder links to the muxer directly.
    auto parser = gst_helper::find_needed_parser(encoder.key, encoder_caps.get(), muxer_caps.get());
    if (!parser) return std::unexpected(std::move(parser.error()));
    const std::string parser_part = *parser ? fmt::format(" {} !", **parser) : "";

    // The launch line is only logged, never parsed.
    VUQ_TRACE(kProbesLogTarget, "launch: {}",
              fmt::format("filesrc location={} ! decodebin ! queue !{} {} name=enc !{} matroskamux ! filesink "
                          "location={}",
                          input, converter_part, encoder.key, parser_part, output));

    // The elements are made one by one, so the paths and the key stay values: nothing the peer
    // sends can add an element to the pipeline.
    Ref<GstElement> pipeline = adopt(gst_pipeline_new(nullptr));
    // Linked in this order below: queue, converters, encoder, optional parser, muxer, filesink;
    // filesrc and decodebin stay out because decodebin's output pads appear only at run time.
    std::vector<Ref<GstElement>> chain;
    auto filesrc = make_element("filesrc");
    auto decodebin = make_element("decodebin");
    auto queue = make_element("queue");
    for (auto* made : {&filesrc, &decodebin, &queue}) {
        if (!*made) return std::unexpected(std::move(made->error()));
    }
    g_object_set(filesrc->get(), "location", input.c_str(), nullptr);
    // Raw pointers are taken before each Ref moves into the chain, which then owns the element.
    GstElement* queue_element = queue->get();
    chain.push_back(std::move(*queue));
    GstElement* vidconvert = nullptr;
    for (const char* name : video ? std::vector<const char*>{"videoconvert"}
                                  : std::vector<const char*>{"audioconvert", "audioresample"}) {
        // For video the single converter is named "vidconvert"; audio converters keep generated
        // names.
        auto converter = make_element(name, video ? "vidconvert" : nullptr);
        if (!converter) return std::unexpected(std::move(converter.error()));
        if (video) vidconvert = converter->get();
        chain.push_back(std::move(*converter));
    }
    GstElement* enc = encoder_element->get();
    chain.push_back(std::move(*encoder_element));
    if (*parser) {
        auto made = make_element((*parser)->c_str());
        if (!made) return std::unexpected(std::move(made.error()));
        chain.push_back(std::move(*made));
    }
    chain.push_back(std::move(*muxer));
    auto filesink = make_element("filesink");
    if (!filesink) return std::unexpected(std::move(filesink.error()));
    g_object_set(filesink->get(), "location", output.c_str(), nullptr);
    chain.push_back(std::move(*filesink));

    std::vector<GstElement*> all{filesrc->get(), decodebin->get()};
    std::vector<GstElement*> chained;
    for (const auto& element : chain) {
        all.push_back(element.get());
        chained.push_back(element.get());
    }
    // All elements enter the bin in one call before any link, since linking needs them in one bin.
    if (auto added = gst_helper::context_cannot_add_elements(GST_BIN(pipeline.get()), all); !added) {
        return std::unexpected(std::move(added.error()));
    }
    // Only filesrc to decodebin is linked now; decodebin to queue waits for the pad-added handler.
    const std::array<GstElement*, 2> head{filesrc->get(), decodebin->get()};
    if (auto ok = gst_helper::context_cannot_link_elements(head); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = gst_helper::context_cannot_link_elements(chained); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    // Connected before the pipeline starts, so no decoded pad can appear unhandled.
    g_signal_connect_data(decodebin->get(), "pad-added", G_CALLBACK(on_decoded_pad),
                          new DecodedStreamLink{gst_helper::WeakRef<GstElement>(queue_element),
                                                adopt(gst_caps_from_string(video ? "video/x-raw(ANY)"
                                                                                 : "audio/x-raw(ANY)"))},
                          DecodedStreamLink::destroy, GConnectFlags(0));

    for (const auto& [name, value] : encoder.properties) gst_helper::set_property(enc, name.as_str(), value);
    // Converter threads are set to the processor count; the audio path has no such setting.
    if (vidconvert != nullptr) gst_video::set_converter_properties(vidconvert, g_get_num_processors());

    // Timing starts before the state change, so the result covers starting, encoding to end of
    // stream and stopping.
    const auto start = std::chrono::steady_clock::now();
    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    if (auto playing = gst_helper::context_cannot_set_pipeline_state(pipeline.get()); !playing) {
        // An input that cannot be opened refuses at once; the element's own error says why.
        std::optional<Error> posted = gst_helper::bus_get_error(GST_BIN(pipeline.get()), bus.get());
        if (posted) gst_helper::bin_create_dot_file(GST_BIN(pipeline.get()), "on_err");
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return std::unexpected(posted ? std::move(*posted) : std::move(playing.error()));
    }
    // Waits with no timeout until end of stream or an error reaches the bus.
    Ref<GstMessage> message = adopt(gst_bus_timed_pop_filtered(
        bus.get(), GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
        VUQ_TRACE(kProbesLogTarget, "got error");
        gst_helper::bin_create_dot_file(GST_BIN(pipeline.get()), "on_err");
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return std::unexpected(gst_helper::gst_error_to_anyhow(message.get()));
    }
    VUQ_TRACE(kProbesLogTarget, "got eos");
    VUQ_INFO(kProbesLogTarget, "Elapsed: {}", duration_text(std::chrono::steady_clock::now() - start));
    if (gst_element_set_state(pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        return vuq_base::fail("Element failed to change its state");
    }
    // Measured again after NULL, so the reply includes the shutdown the logged figure leaves out.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Split into whole seconds and the nanosecond remainder: 2'503'114'000 ns gives {2,
    // 503114000}.
    return roraravu_common::protocol::reply::Duration{static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000),
                                                      static_cast<std::uint32_t>(elapsed.count() % 1'000'000'000)};
}

} // namespace vuq_roraravu_service_lib::roraravu
