#include "roraravu/stdin_server.hpp"

#include "roraravu/dispatcher.hpp"
#include "roraravu/roraravu.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/panic.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace vuq_roraravu_service_lib::roraravu {

namespace {

namespace protocol = roraravu_common::protocol;

// Where protocol lines go: standard output, or the copy of it kept by claim_protocol_output.
std::atomic<int> g_protocol_fd{STDOUT_FILENO};

// Commands posted to the main loop and not yet done with.
std::atomic<int> g_pending_commands{0};

// Code point of the UTF-8 sequence that ends at `end` (exclusive), and its length; the text
// is valid UTF-8.
std::pair<char32_t, std::size_t> last_code_point(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + start);
    const std::size_t len = end - start;
    char32_t cp = 0;
    if (len == 1) {
        cp = p[0];
    } else if (len == 2) {
        cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    } else if (len == 3) {
        cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    } else {
        cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    }
    return {cp, len};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

void write_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    if (auto written = vuq_base::files::write_all(g_protocol_fd.load(), line); !written) {
        // The front end is gone; the end of input that follows ends the service.
        VUQ_ERROR(kLogTarget, "Cannot write reply: {}", written.error().full_text());
    }
}

// One line of standard input: whole, or, when it is longer than kMaxCommandLine, only its start
// and its length.
struct InputLine {
    std::string text;
    bool too_long = false;
    std::size_t length = 0;
};

// Reads standard input line by line with its own buffer (one reader serves the whole run). The
// buffer never grows much past kMaxCommandLine: the rest of a longer line is read and dropped.
class LineReader {
public:
    // Room for the longest line from the start: a buffer that grew step by step would leave its
    // earlier sizes behind in the allocator.
    LineReader() { buffer_.reserve(kMaxCommandLine + kChunk); }

    // False at the end of input or on a read failure.
    bool next(InputLine& line) {
        line = InputLine{};
        for (;;) {
            const std::size_t newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos && newline <= kMaxCommandLine) {
                line.text.assign(buffer_, 0, newline + 1);
                line.length = newline + 1;
                buffer_.erase(0, newline + 1);
                scanned_ = 0;
                return true;
            }
            if (newline != std::string::npos || buffer_.size() > kMaxCommandLine) return drop_long_line(line);
            scanned_ = buffer_.size();
            if (eof_) {
                if (buffer_.empty()) return false;
                line.text = std::move(buffer_);
                line.length = line.text.size();
                buffer_.clear();
                scanned_ = 0;
                return true;
            }
            if (!fill()) eof_ = true;
        }
    }

private:
    // Keeps the start of the over-long line at the front of the buffer, and reads on to its end.
    bool drop_long_line(InputLine& line) {
        line.too_long = true;
        line.text.assign(buffer_, 0, kExcerptBytes);
        for (;;) {
            if (const std::size_t newline = buffer_.find('\n'); newline != std::string::npos) {
                line.length += newline;  // the line feed is not part of the command
                buffer_.erase(0, newline + 1);
                scanned_ = 0;
                return true;
            }
            line.length += buffer_.size();
            buffer_.clear();
            scanned_ = 0;
            if (eof_ || !fill()) {
                eof_ = true;
                return true;
            }
        }
    }

    // False at the end of input or on a read failure.
    bool fill() {
        char chunk[kChunk];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                VUQ_ERROR(kLogTarget, "Cannot read standard input: {}", vuq_base::Error::last_os_error().message());
            }
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    static constexpr std::size_t kChunk = 65536;
    static constexpr std::size_t kExcerptBytes = 256;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool eof_ = false;
};

gboolean on_connection_lost(gpointer data) {
    vuq_base::PanicAbortGuard guard;
    auto* weak = static_cast<std::weak_ptr<Roraravu>*>(data);
    if (auto roraravu = weak->lock()) {
        std::lock_guard lock(roraravu->mutex());
        roraravu->finish_recording_for_lost_connection();
    }
    std::fflush(nullptr);
    ::_exit(1);
}

[[noreturn]] void connection_lost(const std::weak_ptr<Roraravu>& roraravu, const std::atomic<bool>& recording) {
    VUQ_ERROR(kLogTarget, "Connection to parent process lost");
    // The main loop ends the process after the commands read before; a recording is finished
    // first so its files are complete. Should the main loop not get there in time, end anyway.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_connection_lost, new std::weak_ptr<Roraravu>(roraravu),
                    [](gpointer d) { delete static_cast<std::weak_ptr<Roraravu>*>(d); });
    // A command still at work (a first Start can take seconds while GStreamer scans its plug-ins)
    // and a recording to finish each get the longer wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool waited_for_commands = false;
    bool waited_for_recording = false;
    auto extend = [&](bool& done) {
        deadline = std::max(deadline, std::chrono::steady_clock::now() + kLongestStop + std::chrono::seconds(10));
        done = true;
    };
    while (std::chrono::steady_clock::now() < deadline) {
        if (!waited_for_commands && g_pending_commands.load() > 0) extend(waited_for_commands);
        if (!waited_for_recording && recording.load()) extend(waited_for_recording);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    VUQ_ERROR(kLogTarget, "The main loop did not end the process in time");
    std::fflush(nullptr);
    ::_exit(1);
}

} // namespace

std::string_view trim_trailing_whitespace(std::string_view text) {
    // Invalid UTF-8 never reaches here: lines are made valid first.
    std::size_t end = text.size();
    while (end > 0) {
        const auto [cp, len] = last_code_point(text, end);
        if (!is_white_space(cp)) break;
        end -= len;
    }
    return text.substr(0, end);
}

void post_command(PostedCommand posted) {
    ++g_pending_commands;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, dispatch_command, new PostedCommand(std::move(posted)), [](gpointer d) {
        delete static_cast<PostedCommand*>(d);
        --g_pending_commands;
    });
}

namespace {

// The first `chars` characters of the valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t chars) {
    std::size_t end = 0;
    for (std::size_t n = 0; end < text.size() && n < chars; ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

// What a BadCommand reply echoes of a long line: its start and its length in bytes (without the
// line feed), and why it was refused when that is more than the line's form.
std::string long_line_echo(std::string_view start, std::size_t length, std::string_view why = {}) {
    return fmt::format("{}... (a line of {} bytes{})", start, length, why);
}

} // namespace

std::string excerpt(std::string_view text, std::size_t chars) {
    const std::string_view start = first_chars(text, chars);
    if (start.size() == text.size()) return std::string(text);
    return fmt::format("{}... ({} bytes)", start, text.size());
}

void stdin_reader_thread(std::weak_ptr<Roraravu> roraravu, std::shared_ptr<std::atomic<bool>> recording) {
    LineReader reader;
    InputLine line;
    for (;;) {
        if (!reader.next(line)) connection_lost(roraravu, *recording);
        PostedCommand posted;
        posted.roraravu = roraravu;
        if (line.too_long) {
            const std::string valid = vuq_base::lossy_utf8(line.text);
            const std::string_view start = first_chars(valid, 64);
            VUQ_WARN(kLogTarget, "received a line of {} bytes, longer than the {} bytes a command may have: {}...",
                     line.length, kMaxCommandLine, start);
            posted.line = long_line_echo(start, line.length,
                                         fmt::format("; a command has at most {} bytes", kMaxCommandLine));
            post_command(std::move(posted));
            continue;
        }
        std::string valid = vuq_base::lossy_utf8(line.text);
        const bool is_utf8 = valid.size() == line.text.size() && valid == line.text;
        const std::size_t received = line.text.ends_with('\n') ? line.text.size() - 1 : line.text.size();
        line.text.clear();
        line.text.shrink_to_fit();
        posted.line = std::move(valid);
        const std::string_view text = trim_trailing_whitespace(posted.line);
        if (vuq_base::logging::enabled(vuq_base::logging::Level::Trace, kLogTarget)) {
            VUQ_TRACE(kLogTarget, "received {}", excerpt(text, kLoggedLineChars));
        }
        bool is_exit = false;
        if (is_utf8) {
            if (auto parsed = roraravu_common::protocol::command::Core::parse(text)) {
                is_exit = std::holds_alternative<protocol::command::Core::Exit>(parsed->value);
                posted.command = std::move(*parsed);
            }
        }
        // The reply echoes a line that is no command; a long one only by its start (a line of
        // control characters grows sixfold as JSON).
        if (!posted.command) {
            const std::string_view start = first_chars(text, kEchoedLineChars);
            if (start.size() < text.size()) posted.line = long_line_echo(start, received);
        }
        post_command(std::move(posted));
        if (is_exit) return;
    }
}

std::vector<std::string> reply_lines(std::string_view text) {
    std::vector<std::string> lines;
    if (text.size() <= kChunkSize) {
        lines.emplace_back(text);
        return lines;
    }
    const std::size_t count = (text.size() - 1) / kChunkSize + 1;
    std::string announcement;
    protocol::response::Response read_more{protocol::response::ReadMore{count}};
    if (auto ok = read_more.serialize(announcement); !ok) vuq_base::panic("Cannot serialize reply");
    lines.push_back(std::move(announcement));
    // The cuts fall on byte offsets; the client joins the chunk bytes before it reads the text.
    for (std::size_t i = 0; i < count; ++i) lines.emplace_back(text.substr(i * kChunkSize, kChunkSize));
    return lines;
}

void send_reply(const protocol::reply::Core& reply) {
    std::string text;
    protocol::response::Response response{reply};
    if (auto ok = response.serialize(text); !ok) {
        // Only a log-file path that is not UTF-8 cannot be written: answer with its readable form.
        VUQ_ERROR(kLogTarget, "Cannot serialize response: {}", ok.error().full_text());
        text.clear();
        protocol::reply::Core fallback = reply;
        if (auto* log_file = std::get_if<protocol::reply::Core::GetLogFile>(&fallback.value)) {
            log_file->path = vuq_base::lossy_utf8(log_file->path);
        }
        if (auto again = protocol::response::Response{fallback}.serialize(text); !again) {
            vuq_base::panic("Cannot serialize response");
        }
    }
    const auto lines = reply_lines(text);
    if (lines.size() > 1) VUQ_TRACE(kLogTarget, "{}", lines.front());
    if (vuq_base::logging::enabled(vuq_base::logging::Level::Trace, kLogTarget)) {
        std::size_t end = 0;
        for (int chars = 0; end < text.size() && chars < 64; ++chars) {
            ++end;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        }
        VUQ_TRACE(kLogTarget, "send reply: {}...", std::string_view(text).substr(0, end));
    }
    for (const auto& line : lines) write_line(line);
}

void claim_protocol_output() {
    std::fflush(stdout);
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return;  // keep writing to fd 1
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    g_protocol_fd.store(kept);
}

} // namespace vuq_roraravu_service_lib::roraravu
