/*
 * Works out which languages to show, loads their Fluent catalogues from embedded files, and looks
 * up messages in them. requested_languages reads the POSIX locale variables, offered_languages
 * lists the "<language>/<domain>.ftl" files, and negotiate_languages merges both into an ordered
 * list that ends with the fallback. LanguageLoader parses one bundle per chosen language and
 * searches the bundles in that order, so an earlier language shadows later ones. load_catalogue
 * always loads the fallback before the negotiated set, and Catalogue builds one such loader on
 * first init and publishes it through an atomic pointer that loader() reads.
 */
#include "vuq_base/localization.hpp"

#include "localization/fluent.hpp"
#include "text.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <algorithm>
#include <cstdlib>

namespace vuq_base::localization {

// Backslashes become slashes, so "de\\app.ftl" finds a file stored as "de/app.ftl"; stored paths
// are compared as they stand, and the first equal one wins.
std::optional<std::string_view> EmbeddedFiles::get(std::string_view path) const {
    std::string normalized(path);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    for (const EmbeddedFile& file : files_) {
        if (file.path == normalized) return file.data;
    }
    return std::nullopt;
}

std::vector<std::string_view> EmbeddedFiles::paths() const {
    std::vector<std::string_view> out;
    for (const EmbeddedFile& file : files_) out.push_back(file.path);
    return out;
}

namespace {

using vuq_base::detail::ascii_lower;

// Empty text fails, so an empty subtag, as from "de--AT" or a trailing dash, is rejected by every
// check built on this.
bool all_of_class(std::string_view text, bool (*test)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }

// The parts of a language tag that negotiation looks at.
struct Tag {
    // All parts are ASCII-lowercased, so comparisons ignore case; rest holds each remaining subtag
    // with a leading '-', e.g. "-x1-y2".
    std::string language;
    std::string script;
    std::string region;
    std::string rest;
};

// Splits on '-' or '_' and reads the subtags in a fixed order: language, then an optional script
// and region, then the rest. For "sr_Latn_RS" this gives language "sr", script "latn", region "rs"
// and an empty rest.
std::optional<Tag> parse_tag(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dash = text.find_first_of("-_", start);
        // With npos as the count, substr takes everything up to the end; the loop pushes at least
        // once, so parts is never empty.
        parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    Tag tag;
    size_t i = 0;
    std::string_view language = parts[i++];
    // Four letters are refused here because a four-letter subtag is read as a script.
    if (!all_of_class(language, alpha) || language.size() == 4 || language.size() < 2 ||
        language.size() > 8) {
        return std::nullopt;
    }
    tag.language = ascii_lower(language);
    if (i < parts.size() && parts[i].size() == 4 && all_of_class(parts[i], alpha)) {
        tag.script = ascii_lower(parts[i++]);
    }
    // A region is two letters or three digits, e.g. "AT" or "419".
    if (i < parts.size() && ((parts[i].size() == 2 && all_of_class(parts[i], alpha)) ||
                             (parts[i].size() == 3 && all_of_class(parts[i], digit)))) {
        tag.region = ascii_lower(parts[i++]);
    }
    for (; i < parts.size(); ++i) {
        // Every later subtag must be 1 to 8 letters or digits, otherwise the whole tag is
        // rejected.
        if (!all_of_class(parts[i], alnum) || parts[i].size() > 8) return std::nullopt;
        tag.rest += '-';
        tag.rest += ascii_lower(parts[i]);
    }
    return tag;
}

// "de_DE.UTF-8@euro" -> "de-DE"; nothing for C, POSIX and what is no language tag.
std::optional<std::string> posix_locale_to_tag(std::string_view locale) {
    // Drops the codeset and modifier first. The returned tag keeps the locale's spelling, e.g.
    // "de-DE" and not "de-de".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (!parse_tag(tag)) return std::nullopt;
    return tag;
}

} // namespace

// Collects every entry of the colon-separated LANGUAGE in order, then one locale from the other
// variables, skipping invalid ones and duplicates. With LANGUAGE="fr:de" and LANG="de_DE.UTF-8"
// the result is fr, de, de-DE.
std::vector<std::string> requested_languages() {
    std::vector<std::string> out;
    auto add = [&](std::string_view locale) {
        if (auto tag = posix_locale_to_tag(locale)) {
            if (std::find(out.begin(), out.end(), *tag) == out.end()) out.push_back(*tag);
        }
    };
    if (const char* language = std::getenv("LANGUAGE"); language != nullptr) {
        std::string_view list = language;
        size_t start = 0;
        // The `<=` also visits the piece after the last colon; empty pieces add nothing because
        // posix_locale_to_tag rejects them.
        while (start <= list.size()) {
            size_t colon = list.find(':', start);
            if (colon == std::string_view::npos) colon = list.size();
            add(list.substr(start, colon - start));
            start = colon + 1;
        }
    }
    // The locale of messages: LC_ALL over LC_MESSAGES over LANG, the first that is set.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable is treated as unset, so the search goes on to the next name.
        if (value != nullptr && *value != '\0') {
            add(value);
            break;
        }
    }
    return out;
}

// Only a path whose part after its first slash is exactly "<domain>.ftl" counts, and the part
// before it is the language. One directory name that is no tag fails the whole call, and offers
// keep the order of files.paths().
Result<std::vector<std::string>> offered_languages(const EmbeddedFiles& files,
                                                   std::string_view domain) {
    std::vector<std::string> out;
    const std::string file_name = fmt::format("{}.ftl", domain);
    for (std::string_view path : files.paths()) {
        size_t slash = path.find('/');
        if (slash == std::string_view::npos || path.substr(slash + 1) != file_name) continue;
        std::string language(path.substr(0, slash));
        if (!parse_tag(language)) {
            return fail(fmt::format("Invalid language tag '{}' in the embedded files", language));
        }
        if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
    }
    return out;
}

// Each request adds offers in three passes of decreasing closeness, and a language keeps the
// position of its first choice. For request de-AT, offers de, de-DE, en and fallback en: pass 1
// finds nothing, pass 2 adds de, pass 3 adds de-DE, and the fallback adds en.
std::vector<std::string> negotiate_languages(std::span<const std::string> requested,
                                             std::span<const std::string> offered,
                                             std::string_view fallback) {
    std::vector<std::string> chosen;
    auto choose = [&](const std::string& language) {
        if (std::find(chosen.begin(), chosen.end(), language) == chosen.end()) {
            chosen.push_back(language);
        }
    };
    for (const std::string& request : requested) {
        std::optional<Tag> want = parse_tag(request);
        if (!want) continue;
        std::vector<std::pair<std::string, Tag>> candidates;
        // Offers that are no valid tag are silently left out of matching.
        for (const std::string& language : offered) {
            if (auto tag = parse_tag(language)) candidates.emplace_back(language, *tag);
        }
        // 1. The same tag.
        for (const auto& [language, tag] : candidates) {
            if (tag.language == want->language && tag.script == want->script &&
                tag.region == want->region && tag.rest == want->rest) {
                choose(language);
            }
        }
        // 2. An offer that is a range of the request: de serves de-AT, de-Latn serves de-Latn-AT.
        for (const auto& [language, tag] : candidates) {
            if (tag.language == want->language && tag.rest.empty() &&
                (tag.script.empty() || tag.script == want->script) &&
                (tag.region.empty() || tag.region == want->region)) {
                choose(language);
            }
        }
        // 3. The same language in another region or script.
        for (const auto& [language, tag] : candidates) {
            if (tag.language == want->language) choose(language);
        }
    }
    // The fallback is appended last even when it is not offered; if a request already chose it, it
    // keeps its earlier place.
    choose(std::string(fallback));
    return chosen;
}

// One parsed language.
struct LanguageLoader::Bundle {
    std::string language;
    fluent::Resource resource;
};

LanguageLoader::LanguageLoader(std::string domain, std::string fallback, std::string log_target)
    : domain_(std::move(domain)), fallback_(std::move(fallback)), log_target_(std::move(log_target)) {}
LanguageLoader::~LanguageLoader() = default;
LanguageLoader::LanguageLoader(LanguageLoader&&) noexcept = default;
LanguageLoader& LanguageLoader::operator=(LanguageLoader&&) noexcept = default;

namespace {

Result<fluent::Resource> load_file(const EmbeddedFiles& files, std::string_view language,
                                   std::string_view domain) {
    std::string path = fmt::format("{}/{}.ftl", language, domain);
    std::optional<std::string_view> data = files.get(path);
    if (!data) return fail(fmt::format("The file '{}' is not in the embedded files", path));
    return context(fluent::parse(*data), fmt::format("Cannot parse '{}'", path));
}

} // namespace

// Only a successful load replaces the bundles, leaving the fallback alone; on failure they stay as
// they were.
Result<void> LanguageLoader::load_fallback_language(const EmbeddedFiles& files) {
    auto resource = load_file(files, fallback_, domain_);
    if (!resource) return std::unexpected(resource.error());
    bundles_.clear();
    bundles_.push_back(std::make_unique<Bundle>(Bundle{fallback_, std::move(*resource)}));
    return {};
}

// Bundles are built in a local vector and swapped in only when every negotiated language loads, so
// any missing or unparseable file leaves the loader unchanged. The fallback is part of the list,
// so its file is parsed again here.
Result<void> LanguageLoader::load_languages(const EmbeddedFiles& files,
                                            std::span<const std::string> requested) {
    auto offered = offered_languages(files, domain_);
    if (!offered) return std::unexpected(offered.error());
    std::vector<std::unique_ptr<Bundle>> loaded;
    for (const std::string& language : negotiate_languages(requested, *offered, fallback_)) {
        auto resource = load_file(files, language, domain_);
        if (!resource) return std::unexpected(resource.error());
        loaded.push_back(std::make_unique<Bundle>(Bundle{language, std::move(*resource)}));
    }
    bundles_ = std::move(loaded);
    return {};
}

std::string LanguageLoader::get(std::string_view id) const { return get_attr(id, {}, {}); }

std::string LanguageLoader::get(std::string_view id, const FluentArgs& args) const {
    return get_attr(id, {}, args);
}

// The first bundle that has the message with the asked part (the value when attribute is empty)
// wins. A message lacking that part falls through to later bundles, so a fallback attribute can
// show beside a translated value.
std::string LanguageLoader::get_attr(std::string_view id, std::string_view attribute,
                                     const FluentArgs& args) const {
    for (const auto& bundle : bundles_) {
        auto it = bundle->resource.messages.find(id);
        if (it == bundle->resource.messages.end()) continue;
        const fluent::Pattern* pattern = nullptr;
        if (attribute.empty()) {
            if (it->second.value) pattern = &*it->second.value;
        } else if (auto a = it->second.attributes.find(attribute); a != it->second.attributes.end()) {
            pattern = &a->second;
        }
        if (pattern == nullptr) continue;
        std::vector<std::string> errors;
        std::string text = fluent::format_pattern(bundle->resource, *pattern, &args, errors);
        // Formatting problems are only logged: the text, with Fluent's placeholders for what
        // failed, is still returned.
        if (!errors.empty()) {
            std::string joined;
            for (const std::string& e : errors) joined += fmt::format("\n    {}", e);
            VUQ_ERROR(log_target_, "Failed to format a message for language \"{}\" and id \"{}\":{}",
                      bundle->language, id, joined);
        }
        return text;
    }
    // When no bundle has it, a visible notice is returned instead of an empty string; the log
    // names the first bundle's language, or the fallback when nothing is loaded.
    std::string shown = attribute.empty() ? std::string(id) : fmt::format("{}.{}", id, attribute);
    VUQ_ERROR(log_target_, "Unable to find localization for language \"{}\" and id \"{}\"",
              bundles_.empty() ? fallback_ : bundles_.front()->language, shown);
    return fmt::format("No localization for id: \"{}\"", shown);
}

// Only a message value counts; a message that has attributes alone is reported as absent.
bool LanguageLoader::has(std::string_view id) const {
    for (const auto& bundle : bundles_) {
        auto it = bundle->resource.messages.find(id);
        if (it != bundle->resource.messages.end() && it->second.value) return true;
    }
    return false;
}

std::vector<std::string> LanguageLoader::current_languages() const {
    std::vector<std::string> out;
    for (const auto& bundle : bundles_) out.push_back(bundle->language);
    return out;
}

namespace {

// "outer: cause: cause" for messages that hold an error on one line.
std::string one_line(const Error& error) {
    std::string out;
    for (const std::string& part : error.chain()) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

} // namespace

// The fallback is always "en". If it cannot be loaded the process panics, while a failed
// negotiated load only logs and keeps the loader serving English.
LanguageLoader load_catalogue(std::string_view domain, const EmbeddedFiles& files,
                              std::string_view log_target) {
    LanguageLoader loader{std::string(domain), "en", std::string(log_target)};
    if (auto loaded = loader.load_fallback_language(files); !loaded) {
        panic(fmt::format("Error while loading fallback language: {}", one_line(loaded.error())));
    }
    std::vector<std::string> requested = requested_languages();
    if (auto selected = loader.load_languages(files, requested); !selected) {
        VUQ_ERROR(log_target, "Error while loading language: {}", one_line(selected.error()));
        // load_languages leaves the loader as it was: the fallback alone.
    }
    return loader;
}

void Catalogue::init() {
    // call_once makes concurrent first callers build the loader once and later calls do nothing;
    // the release store pairs with the acquire load in loader().
    std::call_once(once_, [this] {
        // Lives until the process ends, like every catalogue cell.
        auto* loader = new LanguageLoader(load_catalogue(domain_, *files_, log_target_));
        loader_.store(loader, std::memory_order_release);
    });
}

const LanguageLoader& Catalogue::loader() const {
    const LanguageLoader* loader = loader_.load(std::memory_order_acquire);
    // Any lookup before init ends the process here.
    if (loader == nullptr) panic("Localization is not initialized");
    return *loader;
}

} // namespace vuq_base::localization
