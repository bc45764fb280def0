// The restore-token file "tokens.json": per restore key, the last token the portal handed out,
// so that a later session restores the user's choice without asking again.

#include <gstvuqxdgdesktopportal/debug.hpp>
#include <gstvuqxdgdesktopportal/vuqxdgscreencast/imp.hpp>

#include <vuq_base/files.hpp>
#include <vuq_base/misc.hpp>

#include <sys/stat.h>

#define GST_CAT_DEFAULT (::gstvuqxdgdesktopportal::debug_category())

namespace gstvuqxdgdesktopportal::vuqxdgscreencast::imp {
namespace {

using vuq_base::json::Member;
using vuq_base::json::Presence;
using vuq_base::json::Read;
using vuq_base::json::Reader;

constexpr const char* file_name = "tokens.json";
// The tokens are the user's own: nobody else may read them.
constexpr unsigned file_mode = 0600;

std::string path_text(const std::filesystem::path& path) { return vuq_base::lossy_utf8(path.native()); }

} // namespace

Read<TokenManager> TokenManager::parse(std::string_view text) {
    return vuq_base::json::parse(text, [](Reader& r) -> Read<TokenManager> {
        static constexpr Member members[] = {{"tokens", Presence::Required}};
        TokenManager manager;
        auto done = r.record("struct TokenManager", members, [&](std::size_t) -> Read<void> {
            return r.map("a map", [&](std::string key) -> Read<void> {
                auto token = r.string();
                if (!token) return std::unexpected(std::move(token.error()));
                // A key given twice keeps its later token.
                manager.tokens[std::move(key)] = std::move(*token);
                return {};
            });
        });
        if (!done) return std::unexpected(std::move(done.error()));
        return manager;
    });
}

std::string TokenManager::to_json() const {
    vuq_base::json::Writer writer(vuq_base::json::Writer::Layout::Pretty);
    writer.begin_object().key("tokens").begin_object();
    for (const auto& [key, token] : tokens) {
        writer.key(key).string(token);
    }
    writer.end_object().end_object();
    return writer.take();
}

std::optional<std::filesystem::path> project_data_directory() {
    auto dirs = vuq_base::misc::project_dirs_for("VuqXdgScreenCast");
    if (!dirs) return std::nullopt;
    return dirs->data_local_folder;
}

std::optional<std::string> lookup_restore_token(const std::string& key, TokenManager& tokens) {
    const auto directory = project_data_directory();
    if (!directory) {
        GST_ERROR("Cannot read token file: No project directory");
        return std::nullopt;
    }
    const auto path = *directory / file_name;
    auto text = vuq_base::files::read_utf8_file(path);
    if (!text) {
        GST_DEBUG("Cannot read token file %s: %s", path_text(path).c_str(), text.error().message().c_str());
        return std::nullopt;
    }
    auto parsed = TokenManager::parse(*text);
    if (!parsed) {
        GST_WARNING("Cannot parse token file %s: %s", path_text(path).c_str(), parsed.error().text().c_str());
        return std::nullopt;
    }
    tokens = std::move(*parsed);
    const auto found = tokens.tokens.find(key);
    if (found == tokens.tokens.end()) return std::nullopt;
    return found->second;
}

void remember_restore_token(const std::string& key, const std::string& token, TokenManager& tokens) {
    tokens.tokens[key] = token;
    // Writing into memory cannot fail, so there is no serialisation error to report.
    const std::string text = tokens.to_json();
    const auto directory = project_data_directory();
    if (!directory) {
        // Only reachable when the home directory vanished since the lookup.
        GST_ERROR("Cannot write token file: No project directory");
        return;
    }
    struct stat st {};
    if (::stat(directory->c_str(), &st) != 0) {
        if (auto created = vuq_base::files::create_dir_all(directory->native()); !created) {
            GST_ERROR("Cannot create token file data directory %s: %s", path_text(*directory).c_str(),
                      created.error().message().c_str());
        }
    }
    const auto path = *directory / file_name;
    // Only ever a regular file, and readable by the user alone even when it was not before.
    const vuq_base::files::SaveOptions options{.new_file_mode = file_mode, .exact_mode = true};
    if (auto written = vuq_base::files::replace_file(path, text, options); !written) {
        GST_ERROR("Cannot write token file %s: %s", path_text(path).c_str(), written.error().message().c_str());
        return;
    }
    GST_INFO("Write token file to %s", path_text(path).c_str());
}

} // namespace gstvuqxdgdesktopportal::vuqxdgscreencast::imp
