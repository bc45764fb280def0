/*
 * Keeps the process-wide application identity and derives per-user cache, config and data folders
 * from it. init stores a heap About through a compare-exchange on an atomic pointer, panics on a
 * second call, and only then initializes the base localization catalogue. about() panics until
 * init has run. project_dirs computes the folders once, after that check, from the home directory
 * (HOME or the password database) and the XDG base variables. The app name becomes a lower-case
 * folder name with its white space removed; project_dirs_for needs no init.
 */
#include "vuq_base/misc.hpp"
#include "vuq_base/unicode.hpp"

#include "text.hpp"
#include "vuq_base/about.hpp"
#include "vuq_base/files.hpp"
#include "vuq_base/localization.hpp"
#include "vuq_base/panic.hpp"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <fmt/format.h>
#include <locale.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vuq_base {

namespace {

// Null until init succeeds and never reset. Readers load it with acquire, which pairs with the
// acq_rel exchange in init, so the About fields are visible once the pointer is.
std::atomic<const about::About*> g_about{nullptr};

localization::Catalogue& base_catalogue() {
    // constinit forces constant initialization, so the catalogue exists before any dynamic
    // initializer runs; its init() is called from misc::init.
    static constinit localization::Catalogue catalogue{"vuq_base", localization::Localizations,
                                                       "vuq_base::localization"};
    return catalogue;
}

char32_t to_lower(char32_t cp) {
    // ASCII needs no locale: 'Q' (0x51) becomes 0x71, 'q'.
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    // The C.UTF-8 locale carries the Unicode case tables, whatever the user's locale is.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Created once and never freed. If C.UTF-8 is missing, newlocale gives 0 and non-ASCII code
    // points come back unchanged.
    if (utf8 == static_cast<locale_t>(0)) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
}

std::optional<std::filesystem::path> home_directory() {
    // An empty HOME is treated like an unset one and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* result = nullptr;
    // A zero return alone is not enough: a user with no entry gives 0 with result left null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

std::filesystem::path base_folder(const char* variable, const std::filesystem::path& home,
                                  const char* fallback) {
    // A relative value counts as unset.
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    // With home "/home/u" and fallback ".local/share" this is "/home/u/.local/share".
    return home / fallback;
}

misc::ProjectDirectories compute_project_dirs() {
    // about() panics here if init has not run.
    auto dirs = misc::project_dirs_for(about::about().app_name);
    if (!dirs) panic("Cannot determine project directories");
    return std::move(*dirs);
}

} // namespace

namespace about {

const About& about() {
    const About* me = g_about.load(std::memory_order_acquire);
    if (me == nullptr) panic("Initialize first");
    return *me;
}

} // namespace about

namespace misc {

void init(std::string qualifier, std::string organization, std::string app_name,
          std::string binary_name, std::string version) {
    // Never freed: the identity lives as long as the process.
    auto* me = new about::About{std::move(qualifier), std::move(organization), std::move(app_name),
                                std::move(binary_name), std::move(version)};
    const about::About* expected = nullptr;
    // Only one caller installs its pointer, even when several race. Every later or losing caller
    // panics before the catalogue is touched.
    if (!g_about.compare_exchange_strong(expected, me, std::memory_order_acq_rel)) {
        // The message is built from the rejected values before they are deleted.
        std::string text = fmt::format(
            "Already initialized: About {{ qualifier: {}, organization: {}, app_name: {}, "
            "binary_name: {}, version: {} }}",
            files::quoted(me->qualifier), files::quoted(me->organization), files::quoted(me->app_name),
            files::quoted(me->binary_name), files::quoted(me->version));
        // Freed first because panic does not return.
        delete me;
        panic(std::move(text));
    }
    base_catalogue().init();
}

const ProjectDirectories& project_dirs() {
    about::about();  // "Initialize first" comes before anything else
    // Computed once, on the first call, thread-safely as a function-local static. It lives on the
    // heap and is never deleted, so the returned reference stays valid during static destruction.
    static const ProjectDirectories* dirs = new ProjectDirectories(compute_project_dirs());
    return *dirs;
}

std::optional<ProjectDirectories> project_dirs_for(std::string_view app_name) {
    std::optional<std::filesystem::path> home = home_directory();
    // Without a home directory there is nothing to derive; project_dirs turns this into a panic.
    if (!home) return std::nullopt;
    ProjectDirectories dirs;
    dirs.folder_name = folder_name_for(app_name);
    // With HOME "/home/u", no XDG variables and app "My App", this is "/home/u/.cache/myapp".
    dirs.cache_folder = base_folder("XDG_CACHE_HOME", *home, ".cache") / dirs.folder_name;
    dirs.config_folder = base_folder("XDG_CONFIG_HOME", *home, ".config") / dirs.folder_name;
    dirs.data_local_folder = base_folder("XDG_DATA_HOME", *home, ".local/share") / dirs.folder_name;
    return dirs;
}

std::string folder_name_for(std::string_view app_name) {
    std::string out;
    for (char32_t cp : detail::decode_utf8(app_name)) {
        // Each white space code point is dropped and the rest are lowered: "Vuq Player" gives
        // "vuqplayer". Invalid bytes stay as U+FFFD.
        if (!unicode::is_white_space(cp)) detail::append_utf8(out, to_lower(cp));
    }
    return out;
}

} // namespace misc

} // namespace vuq_base
