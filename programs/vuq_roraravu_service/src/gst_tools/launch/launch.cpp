/*
 * Runs a GStreamer pipeline described on the command line until it ends. parse_pipeline builds it,
 * wrapping a lone element in a pipeline of its own. run adds a deep property-notify watch and a
 * bus watch, installs the process-wide interrupt handler, sets the pipeline playing and spins a
 * GLib main loop. The bus watch logs each message through message_lines, keeps the first error and
 * quits the loop at end-of-stream or error. An interrupt posts send_eos to the main context so the
 * pipeline drains; both paths hold the pipeline and loop only weakly.
 */
#include "gst_tools/launch/launch.hpp"

#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/pipeline.hpp"
#include "gst_helper/ref.hpp"
#include "gst_helper/weak_ref.hpp"
#include "gst_tools/interrupt.hpp"

#include "vuq_base/debug_text.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/secrets.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>

namespace vuq_roraravu_service_lib::gst_tools::launch {

namespace {

using gst_helper::adopt;
using gst_helper::Ref;
using vuq_base::Error;
using vuq_base::Result;

using MainLoop = std::shared_ptr<GMainLoop>;

// A text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote_text(std::string_view text) { return vuq_base::DebugNode::quoted(text).text(); }

// A present text as Some("..."), an absent one as None.
std::string optional_text(const std::optional<std::string>& text) {
    // The debug form used across the log lines: a name pipeline0 becomes Some("pipeline0"), an
    // absent one None.
    return text ? vuq_base::DebugNode::tuple("Some", {vuq_base::DebugNode::quoted(*text)}).text() : "None";
}

// What the bus watch holds: weak handles only, and the first error the bus reported.
struct WatchData {
    // Weak, so the watch does not keep the pipeline alive; a dead handle only skips the dot file.
    gst_helper::WeakRef<GstElement> pipeline;
    // Weak for the same reason; quitting is skipped when the loop is already gone.
    std::weak_ptr<GMainLoop> loop;
    // Shared with run, which reads it after the watch and this struct are gone.
    std::shared_ptr<std::optional<Error>> first_error;

    // Destroy-notify of the bus watch: GLib calls it when the watch is removed, which frees the
    // struct.
    static void destroy(gpointer data) { delete static_cast<WatchData*>(data); }
};

// The source element's name as Some("...") or None when the message has no source.
std::string source_name(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    return optional_text(source != nullptr ? std::optional<std::string>(gst_helper::object_name(source))
                                           : std::nullopt);
}

// The source's full path string rather than its bare name, copied into the result while Ref holds
// the GLib string.
std::string source_path(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    if (source == nullptr) return optional_text(std::nullopt);
    Ref<gchar> path(gst_object_get_path_string(source));
    return optional_text(std::string(path.get()));
}

// Takes a GLib string handed over by the caller, as the debug text of gst_message_parse_* is, and
// gives None for a null one.
std::string owned_optional(gchar* text) {
    Ref<gchar> held(text);
    return optional_text(held ? std::optional<std::string>(held.get()) : std::nullopt);
}

// Shows the domain by its quark name, as Error { domain: ..., code: ..., message: "..." }; a null
// message shows as "".
std::string error_form(const GError* error) {
    if (error == nullptr) return "None";
    return fmt::format("Error {{ domain: {}, code: {}, message: {} }}", g_quark_to_string(error->domain),
                       error->code, quote_text(error->message != nullptr ? error->message : ""));
}

// One tag as (name, (type) contents): the value is copied out of the list into a Value, then
// printed by g_strdup_value_contents, e.g. ("title", (gchararray) "Intro").
std::string tag_entry(const GstTagList* tags, const gchar* name) {
    gst_helper::Value value;
    gst_tag_list_copy_value(value.get(), tags, name);
    Ref<gchar> contents(g_strdup_value_contents(value.get()));
    return fmt::format("({}, ({}) {})", quote_text(name), G_VALUE_TYPE_NAME(value.get()), contents.get());
}

// Reads clock-type only where the clock class has that property with the GstClockType type;
// otherwise gives None instead of asking g_object_get for a missing property.
std::string clock_type_text(GstClock* clock) {
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(clock), "clock-type");
    if (spec == nullptr || spec->value_type != gst_clock_type_get_type()) return optional_text(std::nullopt);
    GstClockType type = GST_CLOCK_TYPE_REALTIME;
    g_object_get(clock, "clock-type", &type, nullptr);
    switch (static_cast<int>(type)) {
    case GST_CLOCK_TYPE_REALTIME: return optional_text("Realtime");
    case GST_CLOCK_TYPE_MONOTONIC: return optional_text("Monotonic");
    case GST_CLOCK_TYPE_OTHER: return optional_text("Other");
    case 3: return optional_text("Tai");
    // Values past the listed ones show as their number in quotes, e.g. Some("7").
    default: return optional_text(std::to_string(static_cast<int>(type)));
    }
}

// Fallback form for message types without a layout of their own; structure_text arrives already
// formatted, plain or masked.
std::string message_debug_form(GstMessage* message, std::string structure_text) {
    return fmt::format("Message {{ ptr: {}, type: {}, seqnum: {}, src: {}, structure: {} }}",
                       fmt::ptr(message), quote_text(gst_message_type_get_name(GST_MESSAGE_TYPE(message))),
                       gst_message_get_seqnum(message), source_name(message), structure_text);
}

// Wrapped as Some(...) but not quoted, since gst_structure_to_string already gives its own syntax;
// no structure shows None.
std::string structure_form(const GstStructure* structure) {
    if (structure == nullptr) return "None";
    Ref<gchar> text(gst_structure_to_string(structure));
    return fmt::format("Some({})", text.get());
}

// A changed property as the notify watch reports it; a credential shows only that it is set.
std::string property_notify_form(GstMessage* message) {
    const GstStructure* structure = gst_message_get_structure(message);
    // A message without a structure, without a property name, with a name that is not secret, or
    // without a value field takes the plain form.
    const gchar* name = structure != nullptr ? gst_structure_get_string(structure, "property-name") : nullptr;
    if (name == nullptr || !vuq_base::secrets::is_secret_name(name) ||
        !gst_structure_has_field(structure, "property-value")) {
        return message_debug_form(message, structure_form(structure));
    }
    // The message's structure is const, so the field is removed from a copy, which unique_ptr
    // frees with gst_structure_free.
    std::unique_ptr<GstStructure, decltype(&gst_structure_free)> masked(gst_structure_copy(structure),
                                                                         gst_structure_free);
    gst_structure_remove_field(masked.get(), "property-value");
    Ref<gchar> text(gst_structure_to_string(masked.get()));
    std::string shown = text.get();
    // The text ends with ';'; it is dropped so the masked field can be appended with the ';' put
    // back after it.
    if (shown.ends_with(';')) shown.pop_back();
    return message_debug_form(message,
                              fmt::format("Some({}, property-value={};)", shown, vuq_base::secrets::kMask));
}

// Runs on the main loop's context for each bus message and returns TRUE, so the watch stays until
// run removes it.
gboolean on_bus_message(GstBus*, GstMessage* message, gpointer user_data) {
    auto* data = static_cast<WatchData*>(user_data);
    // The weak handle is locked per message: once the pipeline is gone dot files are skipped, but
    // logging and error handling go on.
    Ref<GstElement> pipeline = data->pipeline.get();
    if (pipeline) gst_helper::msg_create_dot_file(GST_BIN(pipeline.get()), message);

    // Checked first so messages are formatted only when debug output is on.
    if (vuq_base::logging::enabled(vuq_base::logging::Level::Debug, kLogTarget)) {
        for (const std::string& line : message_lines(message)) VUQ_DEBUG(kLogTarget, "{}", line);
    }

    const GstMessageType type = GST_MESSAGE_TYPE(message);
    // Only the first error is kept; later ones are logged but not stored.
    if (type == GST_MESSAGE_ERROR && !data->first_error->has_value()) {
        *data->first_error = gst_helper::gst_error_to_anyhow(message);
    }
    // Both end the run; an error quits without waiting for end-of-stream.
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
        if (MainLoop loop = data->loop.lock()) g_main_loop_quit(loop.get());
    }
    return TRUE;
}

using WeakPipeline = gst_helper::WeakRef<GstElement>;

// Posted by the interrupt thread: drains the pipeline, if it still exists.
gboolean send_eos(gpointer user_data) {
    // Runs once on the main loop: returning G_SOURCE_REMOVE ends the idle source, and its
    // WeakPipeline copy is then freed by free_weak_pipeline.
    if (Ref<GstElement> pipeline = static_cast<WeakPipeline*>(user_data)->get()) {
        // A pipeline that never started playing has nothing to drain: its end is announced
        // directly, so the run ends all the same.
        if (!gst_helper::send_eos_when_playing(pipeline.get())) {
            gst_element_post_message(pipeline.get(), gst_message_new_eos(GST_OBJECT(pipeline.get())));
        }
    }
    return G_SOURCE_REMOVE;
}

// Destroy-notify of each idle source the interrupt callback posts, pairing with its new
// WeakPipeline.
void free_weak_pipeline(gpointer data) { WeakPipeline::destroy(data); }

Result<Ref<GstElement>> parse_pipeline(const std::vector<std::string>& words) {
    // gst_parse_launchv needs a null-terminated array of C strings; these point into words, which
    // outlives the call.
    std::vector<const gchar*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    Ref<GError> error;
    Ref<GstElement> element = adopt(gst_parse_launchv(argv.data(), error.out()));
    // Any parser error fails the run, even when an element was also returned.
    if (error) return vuq_base::fail(error->message != nullptr ? error->message : "");
    if (!element) return vuq_base::fail("Cannot parse the pipeline description");
    // A real pipeline, e.g. "videotestsrc ! fakesink", is used as it is.
    if (GST_IS_PIPELINE(element.get())) return element;
    // A description of one element gives that element alone: it runs inside a pipeline of its own.
    Ref<GstElement> pipeline = adopt(gst_pipeline_new(nullptr));
    if (!gst_bin_add(GST_BIN(pipeline.get()), element.get())) {
        return vuq_base::fail("Cannot put the element into a pipeline");
    }
    return pipeline;
}

} // namespace

// Most message types give one line, a warning two (the error, then its debug info), a tag message
// a header plus one tab-indented line per tag.
std::vector<std::string> message_lines(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        return {fmt::format("EOS from: {}", source_name(message))};
    case GST_MESSAGE_ERROR: {
        Ref<GError> error;
        gchar* debug = nullptr;
        // The GError goes into Ref and the debug string into owned_optional, which takes it over.
        gst_message_parse_error(message, error.out(), &debug);
        return {fmt::format("Error from {}: {} ({})", source_path(message),
                            error && error->message != nullptr ? error->message : "",
                            owned_optional(debug))};
    }
    case GST_MESSAGE_WARNING: {
        Ref<GError> error;
        gchar* debug = nullptr;
        gst_message_parse_warning(message, error.out(), &debug);
        return {fmt::format("WARNING: from element {} {}", source_name(message), error_form(error.get())),
                fmt::format("Additional debug info: {}", owned_optional(debug))};
    }
    case GST_MESSAGE_INFO: {
        Ref<GError> error;
        gchar* debug = nullptr;
        gst_message_parse_info(message, error.out(), &debug);
        return {fmt::format("INFO: {}", owned_optional(debug))};
    }
    case GST_MESSAGE_TAG: {
        GstTagList* tags = nullptr;
        gst_message_parse_tag(message, &tags);
        std::vector<std::string> lines{fmt::format("Tag from: {}", source_name(message))};
        const gint count = gst_tag_list_n_tags(tags);
        for (gint i = 0; i < count; ++i) {
            lines.push_back(fmt::format("\t{}", tag_entry(tags, gst_tag_list_nth_tag_name(tags, static_cast<guint>(i)))));
        }
        // gst_message_parse_tag hands out its own reference to the list, released once all lines
        // are built.
        gst_tag_list_unref(tags);
        return lines;
    }
    case GST_MESSAGE_NEW_CLOCK: {
        GstClock* clock = nullptr;
        gst_message_parse_new_clock(message, &clock);
        // A new-clock message may carry no clock; then name and type both show None.
        const std::string name = clock != nullptr ? optional_text(gst_helper::object_name(clock))
                                                  : optional_text(std::nullopt);
        const std::string type = clock != nullptr ? clock_type_text(clock) : optional_text(std::nullopt);
        return {fmt::format("New clock: {} type: {} from: {}", name, type, source_name(message))};
    }
    case GST_MESSAGE_PROPERTY_NOTIFY:
        return {property_notify_form(message)};
    default:
        return {message_debug_form(message, structure_form(gst_message_get_structure(message)))};
    }
}

Result<void> run(const CmdStruct& args) {
    if (auto ready = gst_helper::init(); !ready) return ready;

    auto parsed = parse_pipeline(args.pipeline);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    Ref<GstElement> pipeline = std::move(*parsed);

    // Watches every property of every element in the pipeline, with the new value (TRUE), so
    // PROPERTY_NOTIFY messages reach the bus watch and are logged with credentials masked.
    const gulong notify_watch = gst_element_add_property_deep_notify_watch(pipeline.get(), nullptr, TRUE);
    // A shared_ptr with g_main_loop_unref as deleter, so the watch can hold it weakly; nullptr
    // selects the default main context, where the idle sources of send_eos also land.
    MainLoop loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);

    Ref<GstBus> bus = adopt(gst_element_get_bus(pipeline.get()));
    // Shared between run and the watch data, so the first bus error survives the watch's removal.
    auto first_error = std::make_shared<std::optional<Error>>();
    auto* watch = new WatchData{WeakPipeline(pipeline.get()), loop, first_error};
    // A zero id means the bus already has a watch; the watch data, never handed over, is freed
    // here and the notify watch added above is undone.
    if (gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, on_bus_message, watch, WatchData::destroy) == 0) {
        WatchData::destroy(watch);
        gst_element_remove_property_notify_watch(pipeline.get(), notify_watch);
        return std::unexpected(Error("Bus already has a watch").context("Cannot add watcher to bus"));
    }
    // Captures by reference; called on each exit past this point so neither watch outlives the
    // run, and removing the bus watch frees WatchData.
    auto remove_watches = [&] {
        gst_bus_remove_watch(bus.get());
        gst_element_remove_property_notify_watch(pipeline.get(), notify_watch);
    };

    // The handler outlives this run (it stays for the process), so it holds the pipeline weakly.
    auto weak_pipeline = std::make_shared<WeakPipeline>(pipeline.get());
    auto installed = install_interrupt_handler([weak_pipeline] {
        VUQ_INFO(kLogTarget, "received Ctrl+C {}", rfc3339_utc_now());
        // Runs on the interrupt thread, so it only resolves the handle and posts send_eos to the
        // main context; each signal posts its own idle source with its own WeakPipeline copy.
        Ref<GstElement> target = weak_pipeline->get();
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, send_eos, new WeakPipeline(target.get()), free_weak_pipeline);
    });
    // The handler stays installed for the process, so a second run in the same process fails here,
    // after removing its watches.
    if (!installed) {
        remove_watches();
        return installed;
    }

    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        remove_watches();
        // Watches go first; the error found on the bus, if any, becomes the cause under the fixed
        // message, and the pipeline is reset to NULL before returning.
        std::optional<Error> cause = gst_helper::bus_get_error(GST_BIN(pipeline.get()), bus.get());
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        const std::string text = "Unable to set the pipeline to the `Playing` state";
        return std::unexpected(cause ? std::move(*cause).context(text) : Error(text));
    }

    // Blocks until the bus watch quits the loop at end-of-stream or error, including the
    // end-of-stream an interrupt injects.
    g_main_loop_run(loop.get());

    // Watches are removed before the NULL state change, so messages that change produces are no
    // longer handled here.
    remove_watches();
    if (gst_element_set_state(pipeline.get(), GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
        return vuq_base::fail("Unable to set the pipeline to the `Null` state");
    }
    // The pipeline stopped on an error: the run failed, whatever the log level showed of it.
    if (first_error->has_value()) return std::unexpected(std::move(**first_error));
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_tools::launch
