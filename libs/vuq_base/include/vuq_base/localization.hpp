#pragma once
// Message catalogues: Fluent files embedded in the program, looked up by message id.
//
// A library keeps its .ftl files under i18n/<language>/<domain>.ftl and embeds them at build time
// (CMake: vuq_embed_localizations(TARGET <lib> NAMESPACE <ns>::localization DIR i18n)), which
// defines `const vuq_base::localization::EmbeddedFiles <ns>::localization::Localizations`. It then
// keeps one Catalogue:
//
//   namespace mylib::localization {
//   extern const vuq_base::localization::EmbeddedFiles Localizations;
//   inline constinit vuq_base::localization::Catalogue catalogue{
//       "mylib", Localizations, "mylib::localization"};
//   }
//   mylib::localization::catalogue.init();        // once at start-up; later calls do nothing
//   const auto& loader = mylib::localization::catalogue.loader();
//   loader.get("log-written-to", {{"file_name", "/tmp/a.log"}});
//   loader.get_attr("create-report-dialog", "success-title");
//
// Supported Fluent: messages, attributes, terms, comments, multi-line patterns, placeables with
// variables ({ $name }), message and term references (with .attribute), term calls with named
// literal arguments ({ -pattern(p: "Y") }, the term's only variables) and string and number
// literals. A variable inside other text is wrapped in U+2068/U+2069; a pattern made of the
// placeable alone, string literals and references are not. An id that no language holds gives
// "No localization for id: \"<id>\"".

#include "vuq_base/error.hpp"

#include <atomic>
#include <concepts>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vuq_base::localization {

struct EmbeddedFile {
    std::string_view path;  // "<language>/<domain>.ftl"
    std::string_view data;
};

// The table of files a library carries in its binary.
class EmbeddedFiles {
public:
    constexpr explicit EmbeddedFiles(std::span<const EmbeddedFile> files) : files_(files) {}

    // Backslashes in `path` count as slashes; the match is then exact and case-sensitive.
    std::optional<std::string_view> get(std::string_view path) const;
    std::vector<std::string_view> paths() const;

private:
    std::span<const EmbeddedFile> files_;
};

// A named argument: a text or a number.
class FluentValue {
public:
    FluentValue(std::string text) : text_(std::move(text)) {}
    FluentValue(std::string_view text) : text_(text) {}
    FluentValue(const char* text) : text_(text) {}
    template <class N>
        requires std::is_arithmetic_v<N> && (!std::same_as<N, bool>)
    FluentValue(N number) : text_(fmt::format("{}", number)), number_(true) {}

    const std::string& text() const { return text_; }
    bool is_number() const { return number_; }

private:
    std::string text_;
    bool number_ = false;
};

using FluentArgs = std::map<std::string, FluentValue, std::less<>>;

namespace fluent {
struct Resource;
}

// The parsed bundles of one catalogue, in order of preference, the fallback last.
class LanguageLoader {
public:
    // `log_target` receives the records of failed look-ups.
    LanguageLoader(std::string domain, std::string fallback, std::string log_target);
    ~LanguageLoader();
    LanguageLoader(LanguageLoader&&) noexcept;
    LanguageLoader& operator=(LanguageLoader&&) noexcept;

    // Loads the fallback language's file alone.
    Result<void> load_fallback_language(const EmbeddedFiles& files);
    // Negotiates `requested` against the offered languages and loads the chosen ones, the
    // fallback last. On failure the loader keeps the fallback alone.
    Result<void> load_languages(const EmbeddedFiles& files, std::span<const std::string> requested);

    std::string get(std::string_view id) const;
    std::string get(std::string_view id, const FluentArgs& args) const;
    std::string get_attr(std::string_view id, std::string_view attribute,
                         const FluentArgs& args = {}) const;
    bool has(std::string_view id) const;

    const std::string& domain() const { return domain_; }
    // The loaded languages, in order of preference.
    std::vector<std::string> current_languages() const;

private:
    struct Bundle;
    std::string domain_;
    std::string fallback_;
    std::string log_target_;
    std::vector<std::unique_ptr<Bundle>> bundles_;
};

// The user's requested languages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in order of
// preference, as language tags (de_DE.UTF-8 becomes de-DE); C and POSIX are left out.
std::vector<std::string> requested_languages();

// Languages offered by `files` for `domain`: every folder that holds "<domain>.ftl". An error when
// a folder name is not a language tag.
Result<std::vector<std::string>> offered_languages(const EmbeddedFiles& files,
                                                   std::string_view domain);

// Fluent's filtering negotiation: every offered language that serves a requested one, in order of
// the requests (exact match, then a language-only offer such as de for de-AT, then the same
// language with another region), then `fallback` when it is not there yet.
std::vector<std::string> negotiate_languages(std::span<const std::string> requested,
                                             std::span<const std::string> offered,
                                             std::string_view fallback);

// The one-time loading of a library's catalogue with English as the fallback: a failure of the
// fallback panics with "Error while loading fallback language: <error>", a failure of the chosen
// languages is logged at Error under `log_target` as "Error while loading language: <error>".
LanguageLoader load_catalogue(std::string_view domain, const EmbeddedFiles& files,
                              std::string_view log_target);

// The base library's own files (en/vuq_base.ftl), loaded by vuq_base::misc::init.
extern const EmbeddedFiles Localizations;

// A library's process-wide catalogue cell.
class Catalogue {
public:
    constexpr Catalogue(std::string_view domain, const EmbeddedFiles& files,
                        std::string_view log_target)
        : domain_(domain), files_(&files), log_target_(log_target) {}
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Loads the catalogue once; concurrent callers wait for the first.
    void init();
    bool initialized() const { return loader_.load() != nullptr; }
    // Panics with "Localization is not initialized" before init.
    const LanguageLoader& loader() const;

private:
    std::string_view domain_;
    const EmbeddedFiles* files_;
    std::string_view log_target_;
    std::once_flag once_;
    std::atomic<const LanguageLoader*> loader_{nullptr};
};

} // namespace vuq_base::localization
