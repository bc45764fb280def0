#pragma once
// The transport of the line protocol in stdin mode: the reader thread that turns each input line
// into a command posted to the GLib main loop, and the writer of reply lines.
//
// Standard output carries nothing but protocol lines: `claim_protocol_output` keeps the real
// standard output for the replies and points file descriptor 1 at standard error, so that no
// library's stray print can reach the front end.

#include "roraravu_common/protocol/command.hpp"
#include "roraravu_common/protocol/reply.hpp"

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuq_roraravu_service_lib::roraravu {

class Roraravu;

// Longest reply line: longer replies are announced with ReadMore and cut into chunks this long.
inline constexpr std::size_t kChunkSize = 65534;
// Longest command line, as for configuration files: a longer line is never held whole, and is
// answered BadCommand with a short excerpt of it.
inline constexpr std::size_t kMaxCommandLine = std::size_t{16} << 20;
// How much of a received line the log shows.
inline constexpr std::size_t kLoggedLineChars = 1024;
// How much of a line that is no command its BadCommand reply echoes: a longer line is answered
// with its start and its length, as an over-long one is.
inline constexpr std::size_t kEchoedLineChars = 1024;

// What the reader hands to the main loop; owned by the idle source.
struct PostedCommand {
    std::optional<roraravu_common::protocol::command::Core> command;  // none: the line did not parse
    std::string line;                                                  // as read (made valid UTF-8)
    std::weak_ptr<Roraravu> roraravu;
};

// The reader thread's body: reads lines until `Exit` or the end of input.
void stdin_reader_thread(std::weak_ptr<Roraravu> roraravu, std::shared_ptr<std::atomic<bool>> recording);

// Posts one command as a one-shot idle source of default idle priority.
void post_command(PostedCommand posted);

// Writes one reply as protocol lines (an announcement and chunks when it is long).
void send_reply(const roraravu_common::protocol::reply::Core& reply);

// The lines that carry `text`: the text itself, or {"ReadMore":n} and n byte chunks.
std::vector<std::string> reply_lines(std::string_view text);

// At most `chars` characters of the valid UTF-8 `text`; when it is longer, followed by "..." and
// its length in bytes.
std::string excerpt(std::string_view text, std::size_t chars);

// The text without trailing Unicode white space.
std::string_view trim_trailing_whitespace(std::string_view text);

// Keeps the current standard output for protocol lines and sends fd 1 to standard error.
void claim_protocol_output();

} // namespace vuq_roraravu_service_lib::roraravu
