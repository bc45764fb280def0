/*
 * Builds the recording half of a pipeline from the configuration: a Matroska muxer is handed to a
 * split sink through its "muxer" property, and the sink is added to the pipeline. Each configured
 * source becomes an element, and each of its usable pads gets a video or audio chain. That chain
 * is linked from exactly the configured source pad and then on to the split sink. Files the split
 * sink announces are added to a caller-owned list held only weakly. Once every chain exists, a
 * pipeline that has both video and audio gets an encoder check and timestamping on its sources.
 */
#include "gst_helper/record_elements.hpp"

#include "gst_audio/audio_bin.hpp"
#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/helpers.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/link_bin_to_sink.hpp"
#include "gst_helper/pipeline.hpp"
#include "gst_helper/weak_ref.hpp"
#include "gst_video/video_bin.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <optional>
#include <vector>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

namespace {

namespace cnf = roraravu_common::configuration::version4::cnf;
namespace source = roraravu_common::configuration::version4::source;

constexpr const char* kWritingApp = "Tarvelo VUQ Roraravu Service 3.2.1";

// Runs from the split sink's signal. `data` is a heap weak_ptr owned by the connection, so once
// the caller drops the list, announcements are silently ignored. A null location becomes an empty
// path, which the stat below rejects.
void on_new_location(GstElement*, const gchar* location, gpointer data) {
    std::string path = location != nullptr ? location : "";
    std::shared_ptr<CreatedLocations> list = static_cast<std::weak_ptr<CreatedLocations>*>(data)->lock();
    if (!list) return;
    // The split sink claims a file's name by creating the file before it announces it. A name it
    // could not create (its folder is missing or closed, or it names a folder) never becomes a
    // file: the file sink fails to open it, and it is no created file.
    struct stat st {};
    // A location naming a folder, or one that stat cannot reach, is only warned about and never
    // listed.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VUQ_WARN(kLogTarget, "'{}' could not be created; it is not listed as a created file",
                 vuq_base::lossy_utf8(path));
        return;
    }
    // The list is shared with its owner, so every append takes the list's own mutex.
    std::lock_guard lock(list->mutex);
    list->paths.push_back(std::move(path));
}

// The destroy-notify of the "new-location" connection, freeing the weak_ptr allocated when the
// handler was connected.
void delete_weak_list(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<CreatedLocations>*>(data); }

// Guards the g_object_set below: setting a property the class lacks, or with another value type,
// would make GObject complain instead of taking the value.
bool has_boolean_property(GstElement* element, const char* name) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    return spec != nullptr && spec->value_type == G_TYPE_BOOLEAN;
}

Error link_failure(GstElement* source_element, GstElement* chain) {
    return Error(fmt::format("Failed to link elements '{}' and '{}'", object_name(source_element), object_name(chain)));
}

// Links a pad that appears later (a "sometimes" pad) of the configured template to the chain,
// once.
struct PendingLink {
    GstPadTemplate* pad_template;  // owned by the source element's class, which outlives it
    // Held weakly so a pending handler does not keep a chain alive after the pipeline is gone.
    WeakRef<GstElement> chain;

    static void destroy(gpointer data, GClosure*) { delete static_cast<PendingLink*>(data); }
};

// Template pointers come from the source's class, so comparing them picks pads of the configured
// template. Only the first such pad is linked: once the chain's sink pad is linked, later ones are
// ignored. A failed link can only be logged, because no caller is waiting for it.
void on_source_pad_added(GstElement* source_element, GstPad* pad, gpointer data) {
    auto* pending = static_cast<PendingLink*>(data);
    Ref<GstPadTemplate> templ = adopt(gst_pad_get_pad_template(pad));
    if (templ.get() != pending->pad_template) return;
    Ref<GstElement> chain = pending->chain.get();
    if (!chain) return;
    Ref<GstPad> chain_sink = adopt(gst_element_get_static_pad(chain.get(), "sink"));
    if (!chain_sink || gst_pad_is_linked(chain_sink.get())) return;
    if (gst_pad_link(pad, chain_sink.get()) != GST_PAD_LINK_OK) {
        VUQ_ERROR(kLogTarget, "{}", link_failure(source_element, chain.get()).full_text());
    }
}

// Segmented NVENC encoders in constant-QP variable-frame-rate mode cannot be muxed with audio.
Result<void> check_encoder_rule(GstElement* video_chain) {
    for (const char* factory : {"vuqnvh264enc", "vuqnvh265enc"}) {
        auto encoders = elements_of_factory(GST_BIN(video_chain), factory);
        if (!encoders) return std::unexpected(std::move(encoders.error()));
        for (const Ref<GstElement>& encoder : *encoders) {
            GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder.get()), "rc-mode");
            // Encoders without an enum "rc-mode" property are not checked.
            if (spec == nullptr || !G_TYPE_IS_ENUM(spec->value_type)) continue;
            Value mode(spec->value_type);
            g_object_get_property(G_OBJECT(encoder.get()), "rc-mode", mode.get());
            if (g_value_get_enum(mode.get()) == 999) {
                return vuq_base::fail(fmt::format(
                    "The {} video encoder cannot be used with an audio source if the 'rc-mode' (rate-control) "
                    "property has the value 'constqp-vfr' (constant quantization with variable frame rate) set",
                    factory));
            }
        }
    }
    return {};
}

Result<void> add_to_pipeline(GstPipeline* pipeline, GstElement* element) {
    return context_cannot_add_element(GST_BIN(pipeline), element);
}

} // namespace

// The source pad the configuration names, not whichever pad GStreamer would pick.
Result<void> link_source_to_chain(GstElement* source_element, GstPadTemplate* pad_template, GstElement* chain) {
    // For always pads the name template is the pad's own name, so it also serves as the lookup key
    // below.
    const char* name = GST_PAD_TEMPLATE_NAME_TEMPLATE(pad_template);
    Ref<GstPad> chain_sink = adopt(gst_element_get_static_pad(chain, "sink"));
    Ref<GstPad> src;
    switch (GST_PAD_TEMPLATE_PRESENCE(pad_template)) {
    case GST_PAD_REQUEST:
        // A request pad is made from the template itself, and the element chooses its name.
        src = adopt(gst_element_request_pad(source_element, pad_template, nullptr, nullptr));
        break;
    // A sometimes pad that already exists is linked now. Otherwise linking is deferred to
    // "pad-added" and this returns success at once, so a later failure is only logged.
    case GST_PAD_SOMETIMES:
        src = adopt(gst_element_get_static_pad(source_element, name));
        if (!src) {
            g_signal_connect_data(source_element, "pad-added", G_CALLBACK(on_source_pad_added),
                                  new PendingLink{pad_template, WeakRef<GstElement>(chain)}, PendingLink::destroy,
                                  GConnectFlags{});
            return {};
        }
        break;
    default:
        src = adopt(gst_element_get_static_pad(source_element, name));
        break;
    }
    // A missing source pad, a chain without a "sink" pad and a refused link all give the same
    // error naming both elements.
    if (!src || !chain_sink || gst_pad_link(src.get(), chain_sink.get()) != GST_PAD_LINK_OK) {
        return std::unexpected(link_failure(source_element, chain));
    }
    return {};
}

Result<void> create_record_elements(std::weak_ptr<CreatedLocations> created, GstPipeline* pipeline,
                                    const cnf::ConfigurationData& data, std::string_view sink_name) {
    // The muxer is never added to the pipeline here; the split sink receives it through its
    // "muxer" property.
    auto muxer = context_cannot_create_element("matroskamux");
    if (!muxer) return std::unexpected(std::move(muxer.error()));
    g_object_set(muxer->get(), "streamable", FALSE, "offset-to-zero", TRUE, "writing-app", kWritingApp, nullptr);
    if (has_boolean_property(muxer->get(), "tags-in-header")) {
        g_object_set(muxer->get(), "tags-in-header", TRUE, nullptr);
    }

    // Copied to get a nul-terminated name for the element factory.
    const std::string sink_name_text(sink_name);
    auto split_sink = context_cannot_create_element("vuqsplitsink", sink_name_text.c_str());
    if (!split_sink) return std::unexpected(std::move(split_sink.error()));
    g_object_set(split_sink->get(), "muxer", muxer->get(), nullptr);
    // Configured file properties are applied after "muxer", so they can override anything the sink
    // derives from it.
    for (const auto& [name, value] : data.record_file_properties) {
        set_property(split_sink->get(), name.as_str(), value);
    }
    // The handler is connected only when the sink class has this signal; without it the created
    // list stays empty.
    if (g_signal_lookup("new-location", G_OBJECT_TYPE(split_sink->get())) != 0) {
        g_signal_connect_data(split_sink->get(), "new-location", G_CALLBACK(on_new_location),
                              new std::weak_ptr<CreatedLocations>(std::move(created)), delete_weak_list,
                              GConnectFlags{});
    }
    // The sink is in the pipeline before any chain, because link_bin_to_sink links into it. An
    // empty source list still fails below, after this addition.
    if (auto added = add_to_pipeline(pipeline, split_sink->get()); !added) return added;

    GstElementClass* muxer_class = GST_ELEMENT_GET_CLASS(muxer->get());
    GstPadTemplate* video_template = gst_element_class_get_pad_template(muxer_class, "video_%u");
    if (video_template == nullptr) return std::unexpected(error_cannot_find_pad_template(muxer->get(), "video_%u"));
    GstPadTemplate* audio_template = gst_element_class_get_pad_template(muxer_class, "audio_%u");
    if (audio_template == nullptr) return std::unexpected(error_cannot_find_pad_template(muxer->get(), "audio_%u"));

    // The check comes after the pad templates, so a muxer lacking either template is reported
    // first.
    if (data.sources.empty()) return vuq_base::fail("No source configured");

    // Counts chains, not sources. For example, a source with a video and an audio pad uses ids 0
    // and 1, and the next source's first chain gets 2; pads of kind None take no id.
    std::uint64_t source_id = 0;
    std::vector<Ref<GstElement>> source_elements;
    Ref<GstElement> video_chain;
    std::size_t audio_chains = 0;
    for (const source::Source& source : data.sources) {
        auto element = create_gst_source_element(source.key, source.properties);
        if (!element) return std::unexpected(std::move(element.error()));
        if (auto added = add_to_pipeline(pipeline, element->get()); !added) return added;

        for (const source::Pad& pad : source.pads) {
            GstPadTemplate* pad_template =
                gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(element->get()), pad.name.c_str());
            if (pad_template == nullptr) {
                return vuq_base::fail(
                    fmt::format("Cannot find source pad of name '{}' of source '{}'", pad.name, source.key));
            }
            const StreamKind kind = determine_source_type(source.key, pad, pad_template);
            if (kind == StreamKind::None) continue;
            // A second video pad fails, whether it comes from the same source or another one.
            if (kind == StreamKind::Video && video_chain) return vuq_base::fail("Only one video stream is supported");

            auto chain = kind == StreamKind::Video
                             ? gst_video::create_video_bin(source, source_id, pad, pad_template)
                             : gst_audio::create_audio_bin(source, source_id, pad, pad_template,
                                                            gst_audio::is_live_source(element->get()));
            if (!chain) {
                return std::unexpected(std::move(chain.error())
                                           .context(fmt::format("Cannot create {} source {}",
                                                                kind == StreamKind::Video ? "video" : "audio",
                                                                source.key)));
            }
            // A reference of its own keeps the chain usable after it is added, for linking and to
            // be kept as video_chain.
            Ref<GstElement> kept = borrow(chain->get());
            if (auto added = add_to_pipeline(pipeline, chain->get()); !added) return added;
            if (auto linked = link_source_to_chain(element->get(), pad_template, kept.get()); !linked) return linked;

            // The muxer template's caps for this kind are what link_bin_to_sink links the chain's
            // output towards.
            GstCaps* muxer_caps = gst_pad_template_get_caps(kind == StreamKind::Video ? video_template : audio_template);
            // A pad that reaches here has an encoder: both chain builders refuse one without.
            if (auto linked = link_bin_to_sink(GST_ELEMENT(pipeline), kept.get(), pad.encoder->key, kind, muxer_caps,
                                               split_sink->get());
                !linked) {
                return linked;
            }
            if (kind == StreamKind::Video) {
                video_chain = std::move(kept);
            } else {
                ++audio_chains;
            }
            ++source_id;
        }
        // Kept only for the timestamping step once every source is built.
        source_elements.push_back(std::move(*element));
    }

    // Only a pipeline mixing a video chain with at least one audio chain gets the encoder check
    // and source timestamping. An encoder refusal stops this before any source is changed.
    if (video_chain && audio_chains > 0) {
        if (auto allowed = check_encoder_rule(video_chain.get()); !allowed) return allowed;
        for (const Ref<GstElement>& element : source_elements) {
            if (auto stamped = set_src_elements_timestamping(element.get()); !stamped) return stamped;
        }
    }
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_helper
