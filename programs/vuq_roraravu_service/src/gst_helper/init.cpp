/*
 * Routes GStreamer's debug output into the log facade and makes GStreamer ready once per process.
 * set_environment fills the registry path that run_init later logs, so it must run before init for
 * that line to appear. init runs run_init at most once and keeps its error, so every later call
 * fails the same way. gst_log_function turns each record into a facade record whose target is
 * built from bridge_level's prefix, the category name and the object's text.
 */
#include "gst_helper/init.hpp"
#include "gst_helper/pipeline.hpp"

#include "gst_helper/plugins.hpp"

#include "vuq_base/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <fmt/format.h>
#include <gst/gst.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace vuq_roraravu_service_lib::gst_helper {

namespace {

using vuq_base::Error;
using vuq_base::logging::Level;

// The registry path chosen at start-up, for the log line of the initialisation.
std::optional<std::filesystem::path>& registry_path() {
    // Empty until set_environment stores the registry file; run_init only logs it when it is set.
    static std::optional<std::filesystem::path> path;
    return path;
}

// Where GStreamer's debug records enter the log facade. The facade takes the record's source
// location from its caller, so GStreamer's file and line are not carried over.
void forward_gst_record(Level level, const std::string& target, std::string_view message) {
    vuq_base::logging::log(level, target, message);
}

// The object's text as GStreamer's own debug output shows it.
std::string object_text(GObject* object) {
    auto name_or_null = [](const gchar* name) { return std::string(name != nullptr ? name : "<null>"); };
    // A pad shows as "parent:pad", e.g. "enc:src"; a pad without a parent gives "<null>:src".
    if (GST_IS_PAD(object)) {
        GstObject* parent = GST_OBJECT_PARENT(object);
        return name_or_null(parent != nullptr ? GST_OBJECT_NAME(parent) : nullptr) + ":" +
               name_or_null(GST_OBJECT_NAME(object));
    }
    if (GST_IS_OBJECT(object)) return name_or_null(GST_OBJECT_NAME(object));
    // Objects that are not GstObjects have no name, so their type name and address identify them.
    return fmt::format("{}:{}", G_OBJECT_TYPE_NAME(object), static_cast<const void*>(object));
}

void gst_log_function(GstDebugCategory* category, GstDebugLevel level, const gchar* /*file*/,
                      const gchar* /*function*/, gint /*line*/, GObject* object,
                      GstDebugMessage* message, gpointer /*user_data*/) {
    // Records without a category are dropped.
    if (category == nullptr) return;
    BridgeLevel choice = bridge_level(static_cast<int>(level));
    std::string target = choice.target_prefix;
    const gchar* category_name = gst_debug_category_get_name(category);
    // E.g. a warning of category "GST_PADS" about pad "enc:src" gets the target
    // "gst::warning::GST_PADS::enc:src".
    target += category_name != nullptr ? category_name : "";
    if (object != nullptr) {
        target += "::";
        target += object_text(object);
    }
    const gchar* text = gst_debug_message_get(message);
    if (text == nullptr) {
        forward_gst_record(choice.level, target, "Empty message");
        return;
    }
    // Invalid UTF-8 sequences are replaced so the facade always gets valid text; the copy must be
    // g_free'd.
    gchar* valid = g_utf8_make_valid(text, -1);
    forward_gst_record(choice.level, target, valid);
    g_free(valid);
}

// The bridge's user data is null, so there is nothing to release.
void no_destroy(gpointer) {}

Error gerror_to_error(GError* error) {
    return Error(error != nullptr && error->message != nullptr ? error->message
                                                               : "Unknown GStreamer error");
}

void register_tags() {
    struct Tag {
        const char* name;
        const char* nick;
        const char* blurb;
    };
    static constexpr Tag kTags[] = {
        {kTagMachineId, "roraravu machine id", "The roraravu machine id."},
        {kTagNextUuid, "next uuid", "Next file UUID."},
        {kTagCurrentUuid, "current uuid", "Current file UUID."},
        {kTagPreviousUuid, "previous uuid", "Previous file UUID."},
    };
    for (const Tag& tag : kTags) {
        // Each tag is a string with the META flag; when tag lists are merged, the first value is
        // kept.
        gst_tag_register(tag.name, GST_TAG_FLAG_META, G_TYPE_STRING, tag.nick, tag.blurb,
                         gst_tag_merge_use_first);
    }
}

vuq_base::Result<void> run_init() {
    // The bridge is added before the default handler is removed, so from here on records go to the
    // facade and no longer to stderr.
    gst_debug_add_log_function(gst_log_function, nullptr, no_destroy);
    gst_debug_remove_log_function(gst_debug_log_default);

    if (registry_path()) {
        VUQ_INFO(kLogTarget, "Use registry file: {:?}", registry_path()->string());
    }

    // A threshold below WARNING (NONE or ERROR) is raised so warnings and errors always reach the
    // bridge.
    if (gst_debug_get_default_threshold() < GST_LEVEL_WARNING) {
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    }

    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        // The message is copied before the GError is freed.
        Error stored = gerror_to_error(error);
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(stored));
    }

    note_graph_time_origin();
    register_tags();

    if (auto registered = register_plugins(own_plugins()); !registered) return registered;

    VUQ_INFO(kLogTarget, "Initialization done");
    return {};
}

} // namespace

BridgeLevel bridge_level(int gst_level) {
    switch (gst_level) {
    case GST_LEVEL_NONE: return {Level::Trace, "gst::none::"};
    case GST_LEVEL_ERROR: return {Level::Error, "gst::error::"};
    case GST_LEVEL_WARNING: return {Level::Warn, "gst::warning::"};
    case GST_LEVEL_FIXME: return {Level::Trace, "gst::fixme::"};
    case GST_LEVEL_INFO: return {Level::Info, "gst::info::"};
    case GST_LEVEL_DEBUG: return {Level::Debug, "gst::debug::"};
    case GST_LEVEL_LOG: return {Level::Trace, "gst::log::"};
    case GST_LEVEL_TRACE: return {Level::Trace, "gst::trace::"};
    case GST_LEVEL_MEMDUMP: return {Level::Trace, "gst::memdump::"};
    default: return {Level::Trace, fmt::format("gst::unknown{}::", gst_level)};
    }
}

void set_environment(const std::filesystem::path& cache_folder,
                     const std::filesystem::path& run_directory) {
    std::filesystem::path registry = cache_folder / "registry.bin";
    // The overwrite flag 1 replaces values already in the environment.
    setenv("GST_REGISTRY", registry.c_str(), 1);
    setenv("GST_DEBUG_DUMP_DOT_DIR", run_directory.c_str(), 1);
    setenv("GST_DEBUG_NO_COLOR", "1", 1);
    registry_path() = std::move(registry);
}

void set_environment() {
    set_environment(vuq_base::misc::project_dirs().cache_folder,
                    vuq_investigator::proc_dir::proc_dir());
}

vuq_base::Result<void> init() {
    static std::once_flag once;
    static std::optional<Error> stored;
    // call_once makes concurrent first calls wait for one run_init; a failure is stored and never
    // retried.
    std::call_once(once, [] {
        if (auto outcome = run_init(); !outcome) stored = std::move(outcome.error());
    });
    // Each failing call builds a new error from the stored one's full text.
    if (stored) return vuq_base::fail("Failed to initialize Gstreamer: " + stored->full_text());
    return {};
}

} // namespace vuq_roraravu_service_lib::gst_helper
