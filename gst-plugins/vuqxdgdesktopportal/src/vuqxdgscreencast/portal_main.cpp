// The screen-cast conversation with the desktop portal that a `vuqxdgscreencast` element holds
// when it starts.

#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgscreencast/imp.hpp>

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::vuqxdgscreencast::imp {
namespace {

using portal::Client;
using vuq_base::Error;
using vuq_base::Result;

// The bits below this mask are all the portal has ever defined for either set.
constexpr guint32 known_bits = 0x7;

guint32 portal_bit(CursorMode mode) { return mode == CursorMode::Hidden ? 1u : 2u; }

guint32 portal_bits(SourceType type) {
    switch (type) {
    case SourceType::Monitor:
        return 1u;
    case SourceType::Window:
        return 2u;
    case SourceType::Virtual:
        return 4u;
    case SourceType::All:
        return 7u;
    }
    return 0u;
}

// The offered set in base 2 with the names of its members: "0b11 (Hidden | Embedded)".
std::string render_set(guint32 bits, const std::array<std::string_view, 3>& names) {
    std::vector<std::string_view> members;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if ((bits & (1u << i)) != 0) members.push_back(names[i]);
    }
    return fmt::format("{:#b} ({})", bits, fmt::join(members, " | "));
}

constexpr std::array<std::string_view, 3> cursor_mode_names{"Hidden", "Embedded", "Metadata"};
constexpr std::array<std::string_view, 3> source_type_names{"Monitor", "Window", "Virtual"};

// The offered set of a property that is read when it is there and has no bit the portal does
// not define.
std::optional<guint32> offered_set(GVariant* properties, const char* name) {
    const auto value = portal::lookup_u32(properties, name);
    if (!value || (*value & ~known_bits) != 0) return std::nullopt;
    return value;
}

std::unexpected<Error> failure(Error cause, const char* message) {
    return std::unexpected(std::move(cause).context(message));
}

struct StartResults {
    std::vector<std::uint32_t> nodes;
    std::optional<std::string> restore_token;
};

Result<StartResults> decode_start_results(GVariant* results) {
    StartResults decoded;
    if (GVariant* streams = g_variant_lookup_value(results, "streams", nullptr)) {
        const bool readable = g_variant_is_of_type(streams, G_VARIANT_TYPE("a(ua{sv})"));
        if (readable) {
            GVariantIter iter;
            g_variant_iter_init(&iter, streams);
            guint32 node = 0;
            GVariant* stream_properties = nullptr;
            while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &stream_properties)) {
                decoded.nodes.push_back(node);
                g_variant_unref(stream_properties);
            }
        }
        g_variant_unref(streams);
        if (!readable) return vuq_base::fail("The response's streams cannot be read");
    }
    if (GVariant* token = g_variant_lookup_value(results, "restore_token", nullptr)) {
        const bool readable = g_variant_is_of_type(token, G_VARIANT_TYPE_STRING);
        if (readable) decoded.restore_token = g_variant_get_string(token, nullptr);
        g_variant_unref(token);
        if (!readable) return vuq_base::fail("The response's restore token cannot be read");
    }
    return decoded;
}

} // namespace

Result<ScreenCastStream> portal_main(const Settings& settings) {
    auto connected = Client::connect();
    if (!connected) return failure(std::move(connected.error()), "Cannot create screen cast");
    std::shared_ptr<Client> client = std::move(*connected);

    // The interface's properties come with the proxy; a portal that does not even answer this
    // would not answer anything else either.
    auto properties = client->properties(portal::SCREEN_CAST);
    if (!properties && client->unresponsive()) {
        return failure(std::move(properties.error()), "Cannot create screen cast");
    }
    GVariant* offered = properties ? properties->get() : nullptr;

    const char* cursor_name = name_of(settings.cursor_mode);
    const auto version = portal::lookup_u32(offered, "version");
    // The cursor modes exist from version 2 of the interface.
    const auto cursor_modes =
        version && *version >= 2 ? offered_set(offered, "AvailableCursorModes") : std::nullopt;
    if (cursor_modes) {
        GST_INFO("Available cursor modes: %s", render_set(*cursor_modes, cursor_mode_names).c_str());
        if ((~portal_bit(settings.cursor_mode) | *cursor_modes) != 0xffffffffu) {
            return vuq_base::fail(fmt::format("Cursor mode {} is not supported by the portal", cursor_name));
        }
    } else {
        GST_WARNING("Cannot get available cursor modes, assuming %s is supported", cursor_name);
    }

    const char* source_name = name_of(settings.source_type);
    if (const auto source_types = offered_set(offered, "AvailableSourceTypes")) {
        GST_INFO("Available source types: %s", render_set(*source_types, source_type_names).c_str());
        if ((~portal_bits(settings.source_type) | *source_types) != 0xffffffffu) {
            return vuq_base::fail(fmt::format("Source type {} is not supported by the portal", source_name));
        }
    } else {
        GST_WARNING("Cannot get available source types, assuming %s is supported", source_name);
    }

    // Closed again when this exchange fails (the owner of the pointer closes it on the way out).
    auto session = portal::create_screen_cast_session(client);
    if (!session) return failure(std::move(session.error()), "Cannot create session");

    std::optional<std::string> restore_token;
    guint32 persist_mode = 0;
    TokenManager tokens;
    if (settings.restore_key) {
        // Persistence is asked for only where the token can be kept.
        persist_mode = project_data_directory() ? 2u : 0u;
        restore_token = lookup_restore_token(*settings.restore_key, tokens);
    }

    const guint32 types = portal_bits(settings.source_type);
    const guint32 cursor_mode = static_cast<guint32>(settings.cursor_mode) + 1;
    GST_DEBUG("SelectSources types %u, cursor mode %u, persist mode %u, %s restore token", types, cursor_mode,
              persist_mode, restore_token ? "with" : "without");
    auto selected = client->request(
        portal::SCREEN_CAST, "SelectSources",
        [&](const char* handle_token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token));
            g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types));
            g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
            g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
            if (restore_token) {
                g_variant_builder_add(&options, "{sv}", "restore_token",
                                      g_variant_new_string(restore_token->c_str()));
            }
            g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(persist_mode));
            return g_variant_new("(o@a{sv})", (*session)->path().c_str(), g_variant_builder_end(&options));
        },
        portal::bounds().call);
    // A selection the user cancelled still goes on: Start decides.
    if (!selected) return failure(std::move(selected.error()), "Cannot select source");

    // Start is where the portal asks the user, which may take a while.
    auto started = client->request(
        portal::SCREEN_CAST, "Start",
        [&](const char* handle_token) {
            return g_variant_new("(os@a{sv})", (*session)->path().c_str(), "",
                                 portal::handle_token_options(handle_token));
        },
        portal::bounds().choice);
    if (!started) return failure(std::move(started.error()), "Cannot start session");
    if (started->status != 0) {
        return failure(portal::response_error(started->status), "Cannot get start session response");
    }
    auto results = decode_start_results(started->results.get());
    if (!results) return failure(std::move(results.error()), "Cannot get start session response");

    // A token given for a session that was not to persist has no key to be kept under.
    if (results->restore_token && settings.restore_key && persist_mode == 2) {
        remember_restore_token(*settings.restore_key, *results->restore_token, tokens);
    }

    if (results->nodes.empty()) return vuq_base::fail("No stream in response");
    const std::uint32_t node_id = results->nodes.front();

    GVariantBuilder no_options;
    g_variant_builder_init(&no_options, G_VARIANT_TYPE_VARDICT);
    auto fd = client->call_for_fd(portal::OBJECT_PATH, portal::SCREEN_CAST, "OpenPipeWireRemote",
                                  g_variant_new("(o@a{sv})", (*session)->path().c_str(),
                                                g_variant_builder_end(&no_options)));
    if (!fd) return failure(std::move(fd.error()), "Cannot open pipe wire");
    GST_DEBUG("Screen cast of PipeWire node %u", node_id);
    return ScreenCastStream{node_id, std::move(*fd), std::move(*session)};
}

} // namespace gstvuqxdgdesktopportal::vuqxdgscreencast::imp
