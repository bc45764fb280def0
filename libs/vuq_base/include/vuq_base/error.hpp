#pragma once
// The error value every fallible function of the system returns: a chain of context
// messages, the outermost (last added) first.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vuq_base {

class Error {
public:
    explicit Error(std::string message);

    // "<system message> (os error N)" for an errno value.
    static Error os(int errnum);
    // The same for the current value of errno.
    static Error last_os_error();

    // Adds a new outermost message; the previous chain becomes its causes.
    Error context(std::string message) &&;
    Error context(std::string message) const&;

    // The outermost message alone: the short form used inside other messages.
    const std::string& message() const { return chain_.front(); }
    // Outermost first.
    const std::vector<std::string>& chain() const { return chain_; }
    // The full layout with "Caused by:" and the numbered or indented causes.
    std::string full_text() const;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// Wraps the error of a result, if any, in one more context message.
template <class T>
Result<T> context(Result<T> result, std::string message) {
    if (!result) {
        return std::unexpected(std::move(result.error()).context(std::move(message)));
    }
    return result;
}

// Text of a path for error messages: bytes that are not valid UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

} // namespace vuq_base
