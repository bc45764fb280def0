#include "gst_helper/pipeline.hpp"

#include "gst_helper/element_walk.hpp"
#include "gst_helper/errors.hpp"
#include "gst_helper/init.hpp"
#include "gst_helper/ref.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"
#include "vuq_base/secrets.hpp"

#include <fmt/format.h>
#include <gst/audio/gstaudiobasesrc.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace vuq_roraravu_service_lib::gst_helper {

using vuq_base::Error;
using vuq_base::Result;

std::string_view state_name(GstState state) {
    switch (state) {
    case GST_STATE_VOID_PENDING: return "VoidPending";
    case GST_STATE_NULL: return "Null";
    case GST_STATE_READY: return "Ready";
    case GST_STATE_PAUSED: return "Paused";
    case GST_STATE_PLAYING: return "Playing";
    }
    return "VoidPending";
}

Result<void> pipeline_set_state_sync(GstElement* pipeline, GstState state) {
    switch (gst_element_set_state(pipeline, state)) {
    case GST_STATE_CHANGE_FAILURE:
        return vuq_base::fail(fmt::format("Cannot set pipeline state to {}", state_name(state)));
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
        return {};
    case GST_STATE_CHANGE_ASYNC:
        break;
    }
    // Even with one thread making every change, the pipeline's state moves by itself: a child
    // that starts and finishes an asynchronous change of its own (a sink opening its next file)
    // makes the pipeline lose its state and regain it from a streaming thread. A wait may then
    // wake at such an intermediate commit and report failure, or return with the state reached
    // and already pending again. Only a failure the pipeline still reports is one, and a state
    // that is reached counts whatever the pipeline does next.
    // A state that is still on its way is waited for again; the rounds are bounded so that odd
    // moments between GStreamer's own steps cannot keep this thread spinning.
    constexpr int kRounds = 1000;
    for (int round = 1;; ++round) {
        GstState current = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        GstStateChangeReturn waited = gst_element_get_state(pipeline, &current, &pending, GST_CLOCK_TIME_NONE);
        if (waited == GST_STATE_CHANGE_FAILURE) {
            waited = gst_element_get_state(pipeline, &current, &pending, 0);
            if (waited == GST_STATE_CHANGE_FAILURE) return vuq_base::fail("Element failed to change its state");
        }
        if (current == state) return {};
        if (pending == GST_STATE_VOID_PENDING || round == kRounds) {
            // Settled elsewhere (another target was set meanwhile): say so rather than wait.
            return vuq_base::fail(fmt::format("Pipeline is in state {} (pending {}) after changing to {}",
                                              state_name(current), state_name(pending), state_name(state)));
        }
        if (waited != GST_STATE_CHANGE_ASYNC) g_usleep(1000);
    }
}

bool send_eos_when_playing(GstElement* pipeline, GstClockTime settle) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, settle);
    if (state != GST_STATE_PLAYING) return false;
    gst_element_send_event(pipeline, gst_event_new_eos());
    return true;
}

std::optional<Error> bus_get_error(GstBin* bin, GstBus* bus) {
    while (true) {
        Ref<GstMessage> message = adopt(gst_bus_pop(bus));
        if (!message) return std::nullopt;
        if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_ERROR) continue;
        msg_create_dot_file(bin, message.get());
        return gst_error_to_anyhow(message.get());
    }
}

namespace {

bool param_name_char(char c) { return g_ascii_isalnum(c) || c == '-' || c == '_'; }

// Hides the values of credential parameters in a graph's labels. GStreamer writes each parameter
// of an element as "\n<name>=<value>" with the value escaped (a backslash starts a pair of
// characters), so a value ends at the next "\n" or at the quote that closes the label.
std::string mask_secret_params(std::string_view dot) {
    std::string out;
    out.reserve(dot.size());
    std::size_t i = 0;
    while (i < dot.size()) {
        const char c = dot[i];
        if (c != '\\' || i + 1 >= dot.size()) {
            out += c;
            ++i;
            continue;
        }
        out += dot.substr(i, 2);
        i += 2;
        if (dot[i - 1] != 'n') continue;
        std::size_t name_end = i;
        while (name_end < dot.size() && param_name_char(dot[name_end])) ++name_end;
        if (name_end == i || name_end >= dot.size() || dot[name_end] != '=' ||
            !vuq_base::secrets::is_secret_name(dot.substr(i, name_end - i))) {
            continue;
        }
        std::size_t value_end = name_end + 1;
        while (value_end < dot.size() && dot[value_end] != '"') {
            if (dot[value_end] == '\\') {
                if (value_end + 1 < dot.size() && dot[value_end + 1] == 'n') break;
                value_end += 2;
            } else {
                ++value_end;
            }
        }
        value_end = std::min(value_end, dot.size());
        const std::string_view value = dot.substr(name_end + 1, value_end - name_end - 1);
        out += dot.substr(i, name_end + 1 - i);
        // An unset value may show as such; a set one shows only that it is set.
        if (value == "NULL") {
            out += value;
        } else if (value.starts_with("\\\"")) {
            out += fmt::format("\\\"{}\\\"", vuq_base::secrets::kMask);
        } else {
            out += vuq_base::secrets::kMask;
        }
        i = value_end;
    }
    return out;
}

// A string property's value as GStreamer writes it into a graph.
std::string graph_value_text(const char* text) {
    Value value(G_TYPE_STRING);
    g_value_set_string(value.get(), text);
    gchar* contents = g_strdup_value_contents(value.get());
    gchar* escaped = g_strescape(contents, nullptr);
    std::string out = escaped;
    g_free(escaped);
    g_free(contents);
    return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Hides the passwords of URLs ("scheme://user:password@") in the string properties of the bin and
// of every element inside it, as the graph shows them.
void mask_url_properties(GstBin* bin, std::string& dot) {
    std::vector<Ref<GstElement>> elements;
    if (auto inside = elements_inside(bin)) elements = std::move(*inside);
    elements.push_back(borrow(GST_ELEMENT(bin)));
    for (const Ref<GstElement>& element : elements) {
        guint count = 0;
        GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element.get()), &count);
        for (guint i = 0; i < count; ++i) {
            if (specs[i]->value_type != G_TYPE_STRING || (specs[i]->flags & G_PARAM_READABLE) == 0) continue;
            gchar* text = nullptr;
            g_object_get(element.get(), specs[i]->name, &text, nullptr);
            if (text != nullptr) {
                const std::string masked = vuq_base::secrets::mask_url_credentials(text);
                if (masked != text) {
                    const std::string param = fmt::format("\\n{}=", specs[i]->name);
                    replace_all(dot, param + graph_value_text(text), param + graph_value_text(masked.c_str()));
                }
            }
            g_free(text);
        }
        g_free(specs);
    }
}

// The time since GStreamer started, as GStreamer prefixes the names of its graph files.
GstClockTime time_since_start() {
    static const GstClockTime start = gst_util_get_timestamp();
    return gst_util_get_timestamp() - start;
}

std::string graph_text(GstBin* bin, bool read_properties) {
    constexpr auto kProperties = GST_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS | GST_DEBUG_GRAPH_SHOW_FULL_PARAMS;
    const auto details = read_properties ? GST_DEBUG_GRAPH_SHOW_VERBOSE
                                         : static_cast<GstDebugGraphDetails>(GST_DEBUG_GRAPH_SHOW_VERBOSE & ~kProperties);
    gchar* data = gst_debug_bin_to_dot_data(bin, details);
    std::string dot = data != nullptr ? data : "";
    g_free(data);
    if (read_properties) mask_url_properties(bin, dot);
    return vuq_base::secrets::mask_url_credentials(mask_secret_params(dot));
}

// How long a graph waits for its elements' properties. Reading them calls into every element, and
// some answer from their server: pulsesrc asks its sound server for its volume and device name and
// waits without limit, so a stopped server would hold the caller (the main loop) with it.
constexpr auto kPropertiesBound = std::chrono::seconds(2);

// A graph read with properties on a thread of its own.
struct GraphRead {
    std::condition_variable finished;
    std::optional<std::string> text;
    bool abandoned = false;
};

struct Reads {
    std::mutex mutex;
    // Bins whose properties a read that was given up on is still reading: their graphs go without
    // properties until it has come back, rather than each waiting for the bound again.
    std::set<GstBin*> stalled;
};

// Never destroyed: a read that comes back while the process exits still finds it.
Reads& reads() {
    static Reads* const state = new Reads;
    return *state;
}

// The graph with properties, or nothing when reading them took longer than the bound.
std::optional<std::string> graph_text_with_properties(GstBin* bin) {
    {
        std::lock_guard lock(reads().mutex);
        if (reads().stalled.contains(bin)) return std::nullopt;
    }
    auto read = std::make_shared<GraphRead>();
    // The thread holds the bin, so a stalled entry never names a freed bin.
    Ref<GstBin> held = borrow(bin);
    try {
        vuq_base::spawn_named_thread("graph-dump", [read, held = std::move(held)] {
            std::string text = graph_text(held.get(), true);
            std::lock_guard lock(reads().mutex);
            if (read->abandoned) {
                reads().stalled.erase(held.get());
            } else {
                read->text = std::move(text);
                read->finished.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(reads().mutex);
    if (read->finished.wait_for(lock, kPropertiesBound, [&] { return read->text.has_value(); })) {
        return std::move(read->text);
    }
    read->abandoned = true;
    reads().stalled.insert(bin);
    VUQ_WARN(kLogTarget, "An element of \"{}\" did not give its properties within {} s; its graphs are written "
             "without properties until it does",
             object_name(bin), std::chrono::seconds(kPropertiesBound).count());
    return std::nullopt;
}

} // namespace

void note_graph_time_origin() { (void)time_since_start(); }

void bin_create_dot_file(GstBin* bin, std::string_view name, bool read_properties) {
    const gchar* folder = g_getenv("GST_DEBUG_DUMP_DOT_DIR");
    if (folder == nullptr || *folder == '\0') return;
    const GstClockTime elapsed = time_since_start();
    const std::string path = fmt::format("{}/{}:{:02}:{:02}.{:09}-{}-{}.dot", folder, GST_TIME_ARGS(elapsed),
                                         object_name(bin), name);
    std::optional<std::string> text;
    if (read_properties) text = graph_text_with_properties(bin);
    if (!text) text = graph_text(bin, false);
    // Written by us rather than by GStreamer, so that no credential of the graph reaches the file.
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        VUQ_WARN(kLogTarget, "Cannot write graph file '{}': {}", path, vuq_base::files::describe_os_error(errno));
        return;
    }
    if (auto written = vuq_base::files::write_all(fd, *text); !written) {
        VUQ_WARN(kLogTarget, "Cannot write graph file '{}': {}", path, written.error().full_text());
    }
    close(fd);
}

std::optional<std::string> dot_file_name_for_message(GstMessage* message) {
    GstObject* source = GST_MESSAGE_SRC(message);
    const bool from_pipeline = source != nullptr && GST_IS_PIPELINE(source);
    std::string label = source == nullptr ? "no_obj" : from_pipeline ? "pipeline" : object_name(source);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        return fmt::format("eos-{}", label);
    case GST_MESSAGE_ERROR:
        return fmt::format("error-{}", label);
    case GST_MESSAGE_STATE_CHANGED: {
        if (!from_pipeline) return std::nullopt;
        GstState old_state = GST_STATE_VOID_PENDING;
        GstState new_state = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, &old_state, &new_state, nullptr);
        VUQ_TRACE(kLogTarget, "Pipeline change state {} to {}", state_name(old_state),
                  state_name(new_state));
        return fmt::format("{}_{}", state_name(old_state), state_name(new_state));
    }
    default:
        return std::nullopt;
    }
}

void msg_create_dot_file(GstBin* bin, GstMessage* message) {
    if (auto name = dot_file_name_for_message(message)) {
        bin_create_dot_file(bin, *name, GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR);
    }
}

namespace {

Result<void> set_one_element_timestamping(GstElement* element) {
    if (GST_IS_AUDIO_BASE_SRC(element)) {
        VUQ_TRACE(kLogTarget, "clock {}", object_name(element));
        g_object_set(element, "provide-clock", FALSE, nullptr);
        // Stamp buffers with the pipeline clock at capture and never skip or repeat samples: the
        // chain's clock follower takes the drift out by resampling, instead of the base source's
        // default slaving, which lets it grow to a ring buffer and then jumps.
        g_object_set(element, "slave-method", GST_AUDIO_BASE_SRC_SLAVE_RE_TIMESTAMP, nullptr);
    } else if (GParamSpec* spec =
                   g_object_class_find_property(G_OBJECT_GET_CLASS(element), "do-timestamp");
               spec != nullptr && spec->value_type == G_TYPE_BOOLEAN) {
        g_object_set(element, "do-timestamp", TRUE, nullptr);
        VUQ_TRACE(kLogTarget, "timestamp {}", object_name(element));
    }
    if (!GST_IS_BIN(element)) return {};

    Ref<GstIterator> sources = adopt(gst_bin_iterate_sources(GST_BIN(element)));
    Value item;
    while (true) {
        switch (gst_iterator_next(sources.get(), item.get())) {
        case GST_ITERATOR_OK: {
            auto* child = GST_ELEMENT(g_value_get_object(item.get()));
            auto done = set_one_element_timestamping(child);
            g_value_reset(item.get());
            if (!done) return done;
            break;
        }
        case GST_ITERATOR_DONE:
            return {};
        case GST_ITERATOR_RESYNC:
            return std::unexpected(Error("Resync").context("Cannot get bin sources iterator"));
        case GST_ITERATOR_ERROR:
            return std::unexpected(Error("Error").context("Cannot get bin sources iterator"));
        }
    }
}

} // namespace

Result<void> set_src_elements_timestamping(GstElement* element) {
    return set_one_element_timestamping(element);
}

} // namespace vuq_roraravu_service_lib::gst_helper
