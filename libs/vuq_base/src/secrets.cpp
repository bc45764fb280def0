#include "vuq_base/secrets.hpp"

#include "text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace vuq_base::secrets {

namespace {

std::vector<std::string_view> words(std::string_view name) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '-' || name[i] == '_') {
            if (i > start) out.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool url_text_end(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

} // namespace

bool is_secret_name(std::string_view name) {
    const std::string text = detail::ascii_lower(name);
    static constexpr std::array<std::string_view, 4> kParts{"password", "passwd", "passphrase", "secret"};
    for (std::string_view part : kParts) {
        if (text.find(part) != std::string::npos) return true;
    }
    static constexpr std::array<std::string_view, 8> kWords{"pw", "pwd", "token", "tokens", "cookie", "cookies",
                                                             "credential", "credentials"};
    const auto parts = words(text);
    if (std::any_of(parts.begin(), parts.end(), [](std::string_view w) { return one_of(w, kWords); })) return true;
    if (parts.empty() || (parts.back() != "key" && parts.back() != "keys")) return false;
    if (parts.size() == 1) return true;
    static constexpr std::array<std::string_view, 11> kKeyKinds{"api",     "access",  "auth",       "private",
                                                                 "secret",  "master",  "stream",     "session",
                                                                 "encryption", "crypto", "srtp"};
    return one_of(parts[parts.size() - 2], kKeyKinds);
}

std::string mask_url_credentials(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t scheme_end = text.find("://", search);
        if (scheme_end == std::string_view::npos) break;
        const std::size_t start = scheme_end + 3;
        std::size_t end = start;
        while (end < text.size() && !url_text_end(text[end])) ++end;
        search = start;
        const std::size_t at = text.substr(start, end - start).rfind('@');
        if (at == std::string_view::npos) continue;
        const std::string_view user_info = text.substr(start, at);
        const std::size_t colon = user_info.find(':');
        if (colon == std::string_view::npos) continue;
        // A "/" or "?" before the colon means the "@" belongs to a path or a query, not to a
        // user name: "http://host/a:b@c" carries no credentials.
        if (user_info.substr(0, colon).find_first_of("/?#") != std::string_view::npos) continue;
        const std::size_t password = start + colon + 1;
        out.append(text.substr(copied, password - copied));
        out.append(kMask);
        copied = start + at;
        search = copied;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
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

std::string mask_json_members(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const std::size_t start = i;
        const std::size_t end = string_end(text, start);
        out.append(text.substr(start, end - start));
        i = end;
        const std::size_t colon = skip_space(text, end);
        const std::string_view name = text.substr(start + 1, end - start >= 2 ? end - start - 2 : 0);
        if (colon >= text.size() || text[colon] != ':' || !is_secret_name(name)) continue;
        out.append(text.substr(end, colon + 1 - end));
        const std::size_t value = skip_space(text, colon + 1);
        out.append(text.substr(colon + 1, value - colon - 1));
        i = mask_value(text, value, out);
    }
    return out;
}

std::string mask_text(std::string_view text) { return mask_json_members(mask_url_credentials(text)); }

} // namespace vuq_base::secrets
