#include "vuq_base/secrets.hpp"

#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace vuq_base::secrets {

namespace {

// The name with case and separators set aside: "Api-Key", "api_key" and "apikey" are one name.
std::string folded(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The words of a name split at "-", "_" and ".", in lower case.
std::vector<std::string> words(std::string_view name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '-' || name[i] == '_' || name[i] == '.') {
            if (i > start) out.push_back(detail::ascii_lower(name.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool ends_in_word(std::string_view name, std::string_view word) {
    return name.ends_with(word) || (name.ends_with('s') && name.substr(0, name.size() - 1).ends_with(word));
}

bool url_text_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

} // namespace

bool is_secret_name(std::string_view name) {
    const std::string whole = folded(name);
    if (whole.empty()) return false;
    // "key" alone is a key; "key-int-max" or "pbkeylen" are not.
    if (whole == "key" || whole == "keys") return true;
    // Credentials by what a name ends in, with a plural "s" or without: "authtoken",
    // "access-token", "client_secret", "X-Amz-Signature", "stream-key", "cookies".
    static constexpr std::array<std::string_view, 24> kEndings{
        "pass",       "password",  "passwd",    "passphrase", "pwd",       "secret",     "token",
        "cookie",     "auth",      "authorization", "sig",    "signature", "credential", "apikey",
        "accesskey",  "privatekey", "secretkey", "authkey",   "masterkey", "streamkey",  "sessionkey",
        "srtpkey",    "cryptokey", "encryptionkey"};
    if (std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view w) { return ends_in_word(whole, w); })) {
        return true;
    }
    // Names that hold a credential word elsewhere: "password-file", "user-pw", "token-id".
    static constexpr std::array<std::string_view, 4> kInside{"password", "passwd", "passphrase", "secret"};
    if (std::any_of(kInside.begin(), kInside.end(), [&](std::string_view w) { return whole.find(w) != std::string::npos; })) {
        return true;
    }
    static constexpr std::array<std::string_view, 8> kWords{"pw",     "pwd",     "token",      "tokens",
                                                             "cookie", "cookies", "credential", "credentials"};
    const auto parts = words(name);
    return std::any_of(parts.begin(), parts.end(), [](const std::string& w) { return one_of(w, kWords); });
}

namespace {

struct Range {
    std::size_t begin;
    std::size_t end;
};

// `text` with each range (in order, not overlapping) replaced by kMask.
std::string replace_ranges(std::string_view text, const std::vector<Range>& ranges) {
    if (ranges.empty()) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    for (const Range& range : ranges) {
        out.append(text.substr(copied, range.begin - copied));
        out.append(kMask);
        copied = range.end;
    }
    out.append(text.substr(copied));
    return out;
}

// The values of the credential parameters in the query of the URL text [start, end): names
// such as "passphrase", "pw" or "token"; a value ends at "&", ";", "#" or a backslash (an escape
// of the text around the URL).
void query_credentials(std::string_view text, std::size_t start, std::size_t end, std::vector<Range>& ranges) {
    std::size_t at = text.substr(start, end - start).find('?');
    if (at == std::string_view::npos) return;
    at += start + 1;
    while (at < end) {
        std::size_t stop = at;
        while (stop < end && text[stop] != '&' && text[stop] != ';' && text[stop] != '#' && text[stop] != '\\') ++stop;
        const std::string_view parameter = text.substr(at, stop - at);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos && equals + 1 < parameter.size() &&
            is_secret_name(parameter.substr(0, equals))) {
            ranges.push_back({at + equals + 1, stop});
        }
        if (stop >= end || text[stop] == '#' || text[stop] == '\\') break;
        at = stop + 1;
    }
}

} // namespace

std::string mask_url_credentials(std::string_view text) {
    std::vector<Range> ranges;
    std::size_t search = 0;
    while (true) {
        const std::size_t scheme_end = text.find("://", search);
        if (scheme_end == std::string_view::npos) break;
        const std::size_t start = scheme_end + 3;
        std::size_t end = start;
        while (end < text.size() && !url_text_end(text[end])) ++end;
        search = end;
        const std::string_view url = text.substr(start, end - start);
        // The query starts at the first "?" that a parameter name and "=" follow; an "@" in it
        // belongs to a parameter's value, not to the user information.
        std::size_t query = url.find('?');
        while (query != std::string_view::npos) {
            std::size_t name_end = query + 1;
            while (name_end < url.size() && (std::isalnum(static_cast<unsigned char>(url[name_end])) != 0 ||
                                             url[name_end] == '-' || url[name_end] == '_' || url[name_end] == '.')) {
                ++name_end;
            }
            if (name_end > query + 1 && name_end < url.size() && url[name_end] == '=') break;
            query = url.find('?', query + 1);
        }
        std::size_t after_user = start;
        const std::size_t at = url.substr(0, query).rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view user_info = url.substr(0, at);
            const std::size_t colon = user_info.find(':');
            // A "/" or "?" before the colon means the "@" belongs to a path, not to a user name:
            // "http://host/a:b@c" carries no credentials.
            if (colon != std::string_view::npos && user_info.substr(0, colon).find_first_of("/?#") == std::string_view::npos) {
                ranges.push_back({start + colon + 1, start + at});
                after_user = start + at + 1;
            }
        }
        if (query != std::string_view::npos) query_credentials(text, std::max(after_user, start + query), end, ranges);
    }
    return replace_ranges(text, ranges);
}

namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The end of a value of the form name=value: at white space, a quote, a separator of a list or
// a structure, or a backslash (an escape of the text around it).
bool assignment_value_end(char c) {
    return url_text_end(c) || c == ',' || c == ';' || c == '&' || c == ')' || c == '}' || c == ']' || c == '\\';
}

} // namespace

std::string mask_assignments(std::string_view text) {
    std::vector<Range> ranges;
    std::size_t equals = text.find('=');
    while (equals != std::string_view::npos) {
        std::size_t name = equals;
        while (name > 0 && name_char(text[name - 1])) --name;
        std::size_t value = equals + 1;
        std::size_t next = equals + 1;
        if (name < equals && is_secret_name(text.substr(name, equals - name))) {
            // A typed value of a structure, "(string)…", shows its type.
            if (value < text.size() && text[value] == '(') {
                const std::size_t close = text.find(')', value);
                if (close != std::string_view::npos) value = close + 1;
            }
            std::size_t end = value;
            while (end < text.size() && !assignment_value_end(text[end])) ++end;
            if (end > value) ranges.push_back({value, end});
            next = end;
        }
        equals = text.find('=', next);
    }
    return replace_ranges(text, ranges);
}

namespace {

// The end of the JSON string that starts with the quote at `start` (one past its closing quote),
// or the end of the text when it is not closed.
std::size_t string_end(std::string_view text, std::size_t start) {
    std::size_t i = start + 1;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
}

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Copies the JSON value that starts at `i` into `out` with its strings (other than member names)
// and numbers hidden; returns where the value ends.
std::size_t mask_value(std::string_view text, std::size_t i, std::string& out) {
    const std::string hidden = "\"" + std::string(kMask) + "\"";
    int depth = 0;
    do {
        if (i >= text.size()) break;
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = string_end(text, i);
            const bool name = depth > 0 && skip_space(text, end) < text.size() && text[skip_space(text, end)] == ':';
            out += name ? std::string(text.substr(i, end - i)) : hidden;
            i = end;
        } else if (number_char(c)) {
            while (i < text.size() && number_char(text[i])) ++i;
            out += hidden;
        } else {
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            out += c;
            ++i;
        }
    } while (depth > 0);
    return i;
}

} // namespace

namespace {

// Whether the JSON value at `i` is a typed property value: an object whose first member names a
// property type, as {"String":"x"} or {"U32":5}.
bool typed_property_value(std::string_view text, std::size_t i) {
    if (i >= text.size() || text[i] != '{') return false;
    const std::size_t quote = skip_space(text, i + 1);
    if (quote >= text.size() || text[quote] != '"') return false;
    const std::size_t end = string_end(text, quote);
    static constexpr std::array<std::string_view, 13> kTypes{"None", "Bool", "String", "Enum", "Flags", "I32", "I64",
                                                             "U32",  "U64",  "F32",    "F64",  "FractionI32",
                                                             "FractionU32"};
    return end - quote >= 2 && one_of(text.substr(quote + 1, end - quote - 2), kTypes);
}

bool is_bare_key(std::string_view name) {
    const std::string whole = folded(name);
    return whole == "key" || whole == "keys";
}

} // namespace

std::string mask_json_members(std::string_view text) {
    std::string out;
    // Per open object or array: whether its members are the names of element properties.
    std::vector<bool> property_names;
    bool opens_properties = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            property_names.push_back(c == '{' && opens_properties);
        } else if (c == '}' || c == ']') {
            if (!property_names.empty()) property_names.pop_back();
        }
        if (c != '"') {
            if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') opens_properties = false;
            out += c;
            ++i;
            continue;
        }
        const std::size_t start = i;
        const std::size_t end = string_end(text, start);
        out.append(text.substr(start, end - start));
        i = end;
        const std::size_t colon = skip_space(text, end);
        opens_properties = false;
        if (colon >= text.size() || text[colon] != ':') continue;
        const std::string_view name = text.substr(start + 1, end - start >= 2 ? end - start - 2 : 0);
        const std::size_t value = skip_space(text, colon + 1);
        // "key" is also the member that names an element's factory (and a caps structure's
        // media type): only a property of that name is a credential.
        const bool secret = is_secret_name(name) &&
                            (!is_bare_key(name) || (!property_names.empty() && property_names.back()) ||
                             typed_property_value(text, value));
        if (!secret) {
            opens_properties = name.ends_with("properties");
            continue;
        }
        out.append(text.substr(end, colon + 1 - end));
        out.append(text.substr(colon + 1, value - colon - 1));
        i = mask_value(text, value, out);
    }
    return out;
}

std::string mask_text(std::string_view text) {
    return mask_assignments(mask_json_members(mask_url_credentials(text)));
}

} // namespace vuq_base::secrets
