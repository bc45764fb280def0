#include "vuq_base/error.hpp"

#include "utf8.hpp"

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
    for (size_t i = 0; i < bytes.size();) {
        auto step = detail::utf8_step(bytes, i);
        // One replacement character for each broken sequence (its longest valid prefix).
        out += step.valid ? bytes.substr(i, step.length) : std::string_view("\xEF\xBF\xBD");
        i += step.length;
    }
    return out;
}

} // namespace vuq_base
