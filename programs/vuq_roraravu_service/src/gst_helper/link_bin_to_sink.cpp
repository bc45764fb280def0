/*
 * Connects the src pads of a chain bin to a split sink, placing a parser between them when
 * find_needed_parser names one. link_bin_to_sink links the pads present now, picking the "video"
 * template for the first video stream while the split sink has no linked "video" pad,
 * "video_aux_%u" for other video and "audio_%u" for audio. It then connects a pad-added handler
 * carrying a LateStream, so pads the bin adds later are linked the same way.
 * bin_add_element_src_pads ghosts an element's src pads onto a bin, present ones and ones added
 * later. Handlers hold weak references and stop acting once their targets are gone.
 */
#include "gst_helper/link_bin_to_sink.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/weak_ref.hpp"

#include "vuq_base/logging.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

namespace {

// Whether the split sink already has a linked pad of its "video" template: the main video
// stream is taken, further video streams become auxiliary ones.
bool main_video_taken(GstElement* split_sink) {
    // Only a linked pad counts; a requested but unlinked "video" pad leaves the main stream free.
    for (const Ref<GstPad>& pad : sink_pads_snapshot(split_sink)) {
        Ref<GstPadTemplate> templ = adopt(gst_pad_get_pad_template(pad.get()));
        if (templ && std::string_view(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ.get())) == "video" &&
            gst_pad_is_linked(pad.get())) {
            return true;
        }
    }
    return false;
}

// The parser's always pad of that direction.
Ref<GstPad> first_pad(GstElement* element, GstPadDirection direction) {
    // Takes the first pad of the snapshot; an element without pads of that direction gives an
    // empty Ref.
    auto pads = direction == GST_PAD_SRC ? src_pads_snapshot(element) : sink_pads_snapshot(element);
    return pads.empty() ? Ref<GstPad>() : std::move(pads.front());
}

// Makes a parser and adds it to the pipeline.
Result<Ref<GstElement>> add_parser(GstElement* pipeline, const std::string& parser_factory) {
    auto parser = context_cannot_create_element(parser_factory);
    if (!parser) return parser;
    // The handle is taken before the element is handed to the pipeline, and it is what the caller
    // gets back.
    Ref<GstElement> kept = borrow(parser->get());
    if (auto added = context_cannot_add_element(GST_BIN(pipeline), parser->get()); !added) {
        return std::unexpected(std::move(added.error()));
    }
    return kept;
}

// Requests a pad of the template from the split sink and links `out` to it; `named` is the chain
// bin's pad the stream comes from (the pad the error names).
Result<void> link_to_split_sink(GstElement* split_sink, GstPad* out, GstPad* named, const std::string& template_name) {
    // Wraps any cause with a context naming the chain bin's pad and the requested template.
    auto failed = [&](std::string cause) {
        return std::unexpected(Error(std::move(cause))
                                   .context(fmt::format("Cannot link element pad {} to vuqsplitsink pad {}",
                                                        object_name(named), template_name)));
    };
    // A template such as "audio_%u" makes the split sink number the new pad.
    Ref<GstPad> sink_pad = adopt(gst_element_request_pad_simple(split_sink, template_name.c_str()));
    if (!sink_pad) return failed("The split sink refused the pad request");
    GstPadLinkReturn result = gst_pad_link(out, sink_pad.get());
    if (result != GST_PAD_LINK_OK) return failed(fmt::format("Pad link failed: {}", gst_pad_link_get_name(result)));
    return {};
}

// Signal handlers cannot return errors, so a failed ghost pad is only logged; once the bin is gone
// the handler does nothing.
void on_element_pad_added(GstElement*, GstPad* pad, gpointer data) {
    if (gst_pad_get_direction(pad) != GST_PAD_SRC) return;
    Ref<GstElement> bin = static_cast<WeakRef<GstElement>*>(data)->get();
    if (!bin) return;
    if (auto added = bin_add_ghost_pad(bin.get(), pad); !added) {
        VUQ_ERROR(kLogTarget, "{}", std::move(added.error()).context("Cannot create request src pad").full_text());
    }
}

// State of the chain bin's pad-added handler, owned by the signal connection and deleted through
// destroy when it is disconnected.
struct LateStream {
    std::optional<std::string> parser_factory;
    WeakRef<GstElement> split_sink;
    WeakRef<GstElement> pipeline;
    std::string template_name;

    static void destroy(gpointer data, GClosure*) { delete static_cast<LateStream*>(data); }
};

Result<void> link_late_stream(const LateStream& state, GstPad* pad) {
    Ref<GstElement> split_sink = state.split_sink.get();
    Ref<GstElement> pipeline = state.pipeline.get();
    // Weak references let the handler outlive the pipeline without keeping it alive; late pads
    // then fail with this error.
    if (!split_sink || !pipeline) return vuq_base::fail("The pipeline is gone");
    Ref<GstPad> out = borrow(pad);
    if (state.parser_factory) {
        auto parser = add_parser(pipeline.get(), *state.parser_factory);
        if (!parser) return std::unexpected(std::move(parser.error()));
        if (auto linked = context_cannot_link_encoder_to_parser(pad, parser->get()); !linked) return linked;
        // The parser is added while the pipeline may already run, so it must reach the pipeline's
        // state before data flows through it.
        if (!gst_element_sync_state_with_parent(parser->get())) {
            return std::unexpected(Error("Failed to sync state with parent").context("Cannot sync parser state"));
        }
        out = first_pad(parser->get(), GST_PAD_SRC);
    }
    // The error names the chain bin's pad even when the parser's pad is the one being linked.
    return link_to_split_sink(split_sink.get(), out.get(), pad, state.template_name);
}

void on_chain_pad_added(GstElement*, GstPad* pad, gpointer data) {
    if (gst_pad_get_direction(pad) != GST_PAD_SRC) return;
    if (auto linked = link_late_stream(*static_cast<LateStream*>(data), pad); !linked) {
        VUQ_ERROR(kLogTarget, "{}", linked.error().full_text());
    }
}

} // namespace

// The ghost pad takes the target pad's name, e.g. "src_0", so a bin that already has a pad of that
// name refuses it.
Result<void> bin_add_ghost_pad(GstElement* bin, GstPad* pad) {
    const std::string name = object_name(pad);
    GstPad* ghost = gst_ghost_pad_new(name.c_str(), pad);
    if (ghost == nullptr) {
        return std::unexpected(Error("Failed to set target").context("Cannot create ghost pad"));
    }
    if (!gst_element_add_pad(bin, ghost)) {
        return std::unexpected(Error("Failed to add pad")
                                   .context(fmt::format("Cannot add element '{}' to '{}'", name, object_name(bin))));
    }
    return {};
}

Result<void> bin_add_element_src_pads(GstElement* bin, GstElement* element) {
    for (const Ref<GstPad>& pad : src_pads_snapshot(element)) {
        if (auto added = bin_add_ghost_pad(bin, pad.get()); !added) {
            return std::unexpected(std::move(added.error()).context("Cannot create src pad"));
        }
    }
    // A fresh WeakRef per connection, freed by WeakRef's destroy when the signal is disconnected.
    g_signal_connect_data(element, "pad-added", G_CALLBACK(on_element_pad_added), new WeakRef<GstElement>(bin),
                          WeakRef<GstElement>::destroy, GConnectFlags{});
    return {};
}

Result<void> link_bin_to_sink(GstElement* pipeline, GstElement* chain_bin, std::string_view encoder_factory_name,
                              StreamKind kind, GstCaps* muxer_caps, GstElement* split_sink) {
    Ref<GstCaps> muxer(muxer_caps);
    Ref<GstElement> encoder = find_element_by_factory(GST_BIN(chain_bin), encoder_factory_name);
    if (!encoder) {
        return vuq_base::fail(fmt::format("Cannot find the encoder '{}' in '{}'", encoder_factory_name,
                                          object_name(chain_bin)));
    }
    std::vector<Ref<GstPad>> encoder_pads = src_pads_snapshot(encoder.get());
    if (encoder_pads.empty()) {
        return vuq_base::fail(fmt::format("The encoder '{}' has no src pad", object_name(encoder.get())));
    }
    // The template caps of the encoder's first src pad stand for the encoder's output when
    // choosing a parser.
    Ref<GstCaps> encoder_caps(gst_pad_get_pad_template_caps(encoder_pads.front().get()));

    // An empty result means the encoder's caps fit the muxer and pads link directly.
    auto parser_factory = find_needed_parser(encoder_factory_name, encoder_caps.get(), muxer.get());
    if (!parser_factory) return std::unexpected(std::move(parser_factory.error()));

    // Only the first video pad of this call may become the main stream.
    bool first_video = true;
    for (const Ref<GstPad>& pad : src_pads_snapshot(chain_bin)) {
        Ref<GstPad> out = borrow(pad.get());
        // Each pad gets its own parser element.
        if (*parser_factory) {
            auto parser = add_parser(pipeline, **parser_factory);
            if (!parser) return std::unexpected(std::move(parser.error()));
            Ref<GstPad> parser_sink = first_pad(parser->get(), GST_PAD_SINK);
            if (!parser_sink || gst_pad_link(pad.get(), parser_sink.get()) != GST_PAD_LINK_OK) {
                return vuq_base::fail(fmt::format("Failed to link elements '{}' and '{}'", object_name(chain_bin),
                                                  object_name(parser->get())));
            }
            out = first_pad(parser->get(), GST_PAD_SRC);
        }
        std::string template_name = "audio_%u";
        if (kind == StreamKind::Video) {
            // E.g. two video pads and no linked "video" pad yet: the first gets "video", the
            // second "video_aux_%u"; if an earlier call already linked "video", both get
            // "video_aux_%u".
            template_name = first_video && !main_video_taken(split_sink) ? "video" : "video_aux_%u";
            first_video = false;
        }
        if (auto linked = link_to_split_sink(split_sink, out.get(), pad.get(), template_name); !linked) {
            return linked;
        }
    }

    // Late pads never take the main "video" template, even when it is still free.
    auto* late = new LateStream{*parser_factory, WeakRef<GstElement>(split_sink), WeakRef<GstElement>(pipeline),
                                kind == StreamKind::Video ? "video_aux_%u" : "audio_%u"};
    // The connection owns the LateStream from here on.
    g_signal_connect_data(chain_bin, "pad-added", G_CALLBACK(on_chain_pad_added), late, LateStream::destroy,
                          GConnectFlags{});
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_helper
