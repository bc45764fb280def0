/*
 * Opens a file with the desktop's default application by turning its path into a file URI and
 * launching that. A failure at either step becomes an error whose context is "Cannot open file"
 * with the path, converted lossily to UTF-8.
 */
#include "vuq_ui_components/open_file.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

namespace vuq_ui_components {

vuq_base::Result<void> open_file(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    // When URI conversion fails, error is set and the launch is skipped.
    if (uri != nullptr) {
        g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
    }
    if (error == nullptr) return {};
    // The message is copied before the GError is freed.
    vuq_base::Error failure(error->message);
    g_error_free(error);
    return vuq_base::fail(
        std::move(failure).context(fmt::format("Cannot open file {}", vuq_base::lossy_utf8(path.native()))));
}

}  // namespace vuq_ui_components
