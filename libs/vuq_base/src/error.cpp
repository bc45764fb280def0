#include "vuq_base/error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace vuq_base {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::os(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return Error(fmt::format("{} (os error {})", text, errnum));
}

Error Error::last_os_error() { return os(errno); }

Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

Error Error::context(std::string message) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(message));
}

namespace {

// Writes `text` with `prefix` before its first line and `indent` before every later line.
void append_indented(std::string& out, std::string_view prefix, std::string_view indent,
                     std::string_view text) {
    out += prefix;
    size_t start = 0;
    while (true) {
        size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            out += text.substr(start);
            return;
        }
        out += text.substr(start, newline + 1 - start);
        start = newline + 1;
        out += indent;
    }
}

} // namespace

std::string Error::full_text() const {
    std::string out = chain_.front();
    if (chain_.size() == 1) return out;
    out += "\n\nCaused by:";
    if (chain_.size() == 2) {
        out += '\n';
        append_indented(out, "    ", "    ", chain_[1]);
        return out;
    }
    for (size_t i = 1; i < chain_.size(); ++i) {
        out += '\n';
        append_indented(out, fmt::format("{:>5}: ", i - 1), "       ", chain_[i]);
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        size_t len = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Lengths and ranges of well-formed UTF-8 sequences.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        size_t good = 0;
        if (len != 0) {
            good = 1;
            while (good < len && i + good < n) {
                unsigned char next = byte(i + good);
                unsigned char min = good == 1 ? lo : 0x80;
                unsigned char max = good == 1 ? hi : 0xBF;
                if (next < min || next > max) break;
                ++good;
            }
        }
        if (len != 0 && good == len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // One replacement for the longest valid prefix of a broken sequence.
            out += "\xEF\xBF\xBD";
            i += good == 0 ? 1 : good;
        }
    }
    return out;
}

} // namespace vuq_base
