#pragma once
// Inner parts of the screen-cast source: the restore-token store, the screen-cast exchange
// with the portal and the element's state.

#include <gstvuqxdgdesktopportal/portal/client.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgscreencast.hpp>

#include <vuq_base/error.hpp>
#include <vuq_base/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gstvuqxdgdesktopportal::vuqxdgscreencast::imp {

// ---- Restore-token store ------------------------------------------------------------------

// The content of "tokens.json": restore key (an element's "restore-token") to the last token
// the portal handed out for it.
struct TokenManager {
    std::map<std::string, std::string> tokens;

    bool operator==(const TokenManager&) const = default;

    static vuq_base::json::Read<TokenManager> parse(std::string_view text);
    // Two-space indented JSON without a final line feed.
    std::string to_json() const;
};

// Where the tokens live: the data folder of "VuqXdgScreenCast" (vuqxdgscreencast inside the XDG
// data home), looked up afresh on every call; none without a home directory.
std::optional<std::filesystem::path> project_data_directory();

// The token stored for `key`. On a successful read `tokens` holds the file's entries. Every
// problem is logged and gives none.
std::optional<std::string> lookup_restore_token(const std::string& key, TokenManager& tokens);

// Stores `token` under `key` in `tokens` and rewrites the whole file (through a new file renamed
// over the old one, readable by the user alone). Every problem is logged.
void remember_restore_token(const std::string& key, const std::string& token, TokenManager& tokens);

// ---- Screen-cast exchange -----------------------------------------------------------------

struct Settings {
    std::optional<std::string> restore_key;
    CursorMode cursor_mode = CursorMode::Embedded;
    SourceType source_type = SourceType::Monitor;
};

// What a successful exchange hands over: the PipeWire node of the chosen stream, the remote's
// descriptor and the open portal session (closed when the capture ends).
struct ScreenCastStream {
    std::uint32_t node_id = 0;
    portal::UniqueFd fd;
    std::unique_ptr<portal::Session> session;
};

// The conversation with the portal's screen-cast interface: checks the offered cursor modes
// and source types, opens a session, lets the portal (and the user) choose what is shared,
// keeps the portal's restore token and opens the PipeWire remote. A failure closes the
// session it opened.
vuq_base::Result<ScreenCastStream> portal_main(const Settings& settings);

} // namespace gstvuqxdgdesktopportal::vuqxdgscreencast::imp
