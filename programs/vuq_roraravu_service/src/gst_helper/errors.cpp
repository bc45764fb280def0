/*
 * Wraps single GStreamer operations (create, add, link, sync state, set state) so that each
 * failure becomes an Error carrying a fixed context line over the low-level cause. Object names
 * are read through object_name, which tolerates null and non-GstObject pointers. It also keeps a
 * per-element error note as qdata under the element's object lock. gst_error_to_anyhow reads that
 * note back when it turns a bus error message into an Error, so notes set from streaming threads
 * appear in the final error text.
 */
#include "gst_helper/errors.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

std::string object_name(gpointer object) {
    // The GST_IS_OBJECT check makes any pointer acceptable: null or a non-GstObject gives ""
    // instead of a GLib critical.
    if (object == nullptr || !GST_IS_OBJECT(object)) return {};
    // gst_object_get_name returns a copy (possibly null), which is taken into the std::string and
    // then freed.
    gchar* name = gst_object_get_name(GST_OBJECT(object));
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

namespace {

std::string joined_names(std::span<GstElement* const> elements) {
    std::vector<std::string> names;
    names.reserve(elements.size());
    for (GstElement* element : elements) names.push_back(object_name(element));
    // For elements named a, b and c this gives "a, b, c"; an empty span gives "".
    return fmt::format("{}", fmt::join(names, ", "));
}

Error link_failure(GstPadLinkReturn result) {
    return Error(fmt::format("Pad link failed: {}", gst_pad_link_get_name(result)));
}

Result<void> link_pads(GstPad* src, GstPad* sink, std::string context) {
    GstPadLinkReturn result = gst_pad_link(src, sink);
    if (result == GST_PAD_LINK_OK) return {};
    // The GStreamer return code becomes the inner error, and the caller's sentence becomes the
    // outer context.
    return std::unexpected(link_failure(result).context(std::move(context)));
}

} // namespace

Error error_cannot_find_pad_template(GstElement* element, std::string_view name) {
    return Error(fmt::format("Cannot find element '{}' pad template '{}'", object_name(element), name));
}

Error error_cannot_find_element_factory(std::string_view name) {
    return Error(fmt::format("Cannot find element factory of name '{}'", name));
}

Result<Ref<GstElement>> context_cannot_create_element(std::string_view factory_name,
                                                      const char* name) {
    // The string_view may not be NUL-terminated, so it is copied before its c_str is passed to
    // GStreamer.
    std::string factory_text(factory_name);
    std::string context = fmt::format("Cannot create element of factory name '{}'", factory_text);
    // The factory is looked up first so that an unknown factory name and a factory that fails to
    // build give two different inner errors under the same context.
    Ref<GstElementFactory> factory = adopt(gst_element_factory_find(factory_text.c_str()));
    if (!factory) {
        return std::unexpected(
            Error(fmt::format("No such element factory '{}'", factory_text)).context(context));
    }
    Ref<GstElement> element = adopt(gst_element_factory_create(factory.get(), name));
    if (!element) {
        return std::unexpected(
            Error(fmt::format("Element factory '{}' failed to create an element", factory_text))
                .context(context));
    }
    return element;
}

Result<void> context_cannot_add_elements(GstBin* bin, std::span<GstElement* const> elements) {
    // Elements are added in span order and the loop stops at the first failure; elements added
    // before it stay in the bin.
    for (GstElement* element : elements) {
        if (!gst_bin_add(bin, element)) {
            return std::unexpected(
                Error(fmt::format("Failed to add element '{}'", object_name(element)))
                    .context(fmt::format("Cannot add elements {} to '{}'", joined_names(elements),
                                         object_name(bin))));
        }
    }
    return {};
}

Result<void> context_cannot_link_elements(std::span<GstElement* const> elements) {
    // Consecutive pairs are linked: for [a, b, c] that is a→b, then b→c. A span of zero or one
    // element links nothing and succeeds.
    for (std::size_t i = 1; i < elements.size(); ++i) {
        if (!gst_element_link(elements[i - 1], elements[i])) {
            return std::unexpected(
                Error(fmt::format("Failed to link '{}' to '{}'", object_name(elements[i - 1]),
                                  object_name(elements[i])))
                    .context(fmt::format("Cannot link elements {}", joined_names(elements))));
        }
    }
    return {};
}

Result<void> context_cannot_add_element(GstBin* container, GstElement* element) {
    if (gst_bin_add(container, element)) return {};
    return std::unexpected(
        Error(fmt::format("Failed to add element '{}'", object_name(element)))
            .context(fmt::format("Cannot add element '{}' to '{}'", object_name(element),
                                 object_name(container))));
}

Result<void> context_cannot_link_pad_to_split_sink(GstPad* src, GstPad* sink,
                                                   std::string_view template_name) {
    return link_pads(src, sink,
                     fmt::format("Cannot link element pad {} to vuqsplitsink pad {}",
                                 object_name(src), template_name));
}

Result<void> context_cannot_link_encoder_to_parser(GstPad* src, GstElement* parser) {
    std::string context = fmt::format("Cannot link encoder pad {} to parser {}", object_name(src),
                                      object_name(parser));
    // Only the parser's static "sink" pad is used; a parser without one fails before any link is
    // tried.
    Ref<GstPad> sink = adopt(gst_element_get_static_pad(parser, "sink"));
    if (!sink) {
        return std::unexpected(Error("The parser has no sink pad").context(std::move(context)));
    }
    return link_pads(src, sink.get(), std::move(context));
}

Result<void> context_cannot_link_pad_to_sink_pad(GstPad* src, GstPad* sink) {
    return link_pads(src, sink,
                     fmt::format("Cannot link pad {} to sink pad {}", object_name(src),
                                 object_name(sink)));
}

Result<void> context_cannot_sync_element_state(GstElement* element) {
    if (gst_element_sync_state_with_parent(element)) return {};
    return std::unexpected(Error("Failed to sync the state with the parent")
                               .context(fmt::format("Cannot sync element '{}' state",
                                                    object_name(element))));
}

Result<void> context_cannot_set_pipeline_state(GstElement* pipeline) {
    // Only GST_STATE_CHANGE_FAILURE is an error; an ASYNC or NO_PREROLL return counts as success.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) return {};
    return std::unexpected(
        Error("Failed to change the state").context("Cannot set pipeline state to Playing"));
}

namespace {

GQuark error_note_quark() {
    // The quark is registered once, on first use, through the function-local static; later calls
    // return the same value.
    static const GQuark quark = g_quark_from_static_string("vuq-error-note");
    return quark;
}

// The element's error note, or "" (read under the object lock: a streaming thread may set it).
std::string error_note(GstObject* object) {
    // Messages can come from non-element objects (such as pads or the bus), which never carry a
    // note, so they give "" without touching qdata.
    if (object == nullptr || !GST_IS_ELEMENT(object)) return {};
    GST_OBJECT_LOCK(object);
    // The note is copied while the lock is held, so a concurrent set_error_note cannot free the
    // string while it is being read.
    const auto* note = static_cast<const std::string*>(g_object_get_qdata(G_OBJECT(object), error_note_quark()));
    std::string text = note != nullptr ? *note : std::string();
    GST_OBJECT_UNLOCK(object);
    return text;
}

} // namespace

void set_error_note(GstElement* element, std::string_view note) {
    // An empty note stores null, which removes the qdata; GLib then runs the destroy function on
    // any earlier note, so clearing and replacing both free the old string.
    auto* text = note.empty() ? nullptr : new std::string(note);
    GST_OBJECT_LOCK(element);
    g_object_set_qdata_full(G_OBJECT(element), error_note_quark(), text,
                            [](gpointer data) { delete static_cast<std::string*>(data); });
    GST_OBJECT_UNLOCK(element);
}

Error gst_error_to_anyhow(GstMessage* message) {
    std::string source = "Unknown";
    if (GstObject* src = GST_MESSAGE_SRC(message); src != nullptr) {
        // The source is named by its factory when it is an element made from one (an element
        // "enc0" from factory x264enc shows as "x264enc"); otherwise by its object name; "Unknown"
        // when the message has no source.
        GstElementFactory* factory =
            GST_IS_ELEMENT(src) ? gst_element_get_factory(GST_ELEMENT(src)) : nullptr;
        if (factory != nullptr) {
            source = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
        } else {
            source = object_name(src);
        }
    }

    GError* error = nullptr;
    gchar* debug = nullptr;
    // Both outputs are newly allocated (or null) and are freed below, after their text has been
    // copied.
    gst_message_parse_error(message, &error, &debug);
    std::string text = fmt::format("Error form {}: {}", source,
                                   error != nullptr && error->message != nullptr ? error->message : "");
    if (const std::string note = error_note(GST_MESSAGE_SRC(message)); !note.empty()) text += " " + note;
    if (debug != nullptr) {
        text += "\n\nAdditional debug info:\n";
        text += debug;
    }
    if (error != nullptr) g_error_free(error);
    g_free(debug);

    const GstStructure* details = nullptr;
    // The details structure belongs to the message and is only read here, so it is not freed.
    gst_message_parse_error_details(message, &details);
    if (details != nullptr) {
        text += "\n\nDetails:\n";
        const gint count = gst_structure_n_fields(details);
        for (gint i = 0; i < count; ++i) {
            const gchar* field = gst_structure_nth_field_name(details, static_cast<guint>(i));
            const GValue* value = gst_structure_get_value(details, field);
            gchar* contents = g_strdup_value_contents(value);
            text += fmt::format("{}: ({}) {}", field, G_VALUE_TYPE_NAME(value), contents);
            g_free(contents);
        }
    }
    return Error(std::move(text));
}

} // namespace vuq_roraravu_service_lib::gst_helper
