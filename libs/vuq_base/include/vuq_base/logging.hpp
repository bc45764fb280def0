#pragma once
// The logging facade and the program's logger.
//
// Log anywhere with a target (the module path of the code that logs) and a level:
//
//   VUQ_INFO("vuq_roraravu_service", "Recording to {}", path);
//   VUQ_LOG(vuq_base::logging::Level::Debug, "a::b", "value {}", x);
//
// The format string must be a literal (fmt checks it at compile time): log a ready text as
// VUQ_WARN(target, "{}", text). Arguments are formatted only when the record passes the level checks. Nothing is written
// before the logger is built; a program builds it once, right after its run directory exists:
//
//   vuq_base::logging::Builder builder;
//   builder.level_for("noisy::module", vuq_base::logging::LogLevelFilter::Info);
//   if (stdin_mode) builder.no_console(true).no_log_folder(true);
//   auto built = builder.build(run_directory);   // an error only when the log folder cannot be listed
//
// Every record goes to <run directory>/<binary_name>.log; unless no_console, Error and Warn also go
// to standard error; unless no_log_folder, everything also goes to a dated file in the log folder
// (<data-local folder>/log/<binary_name>_%Y-%m-%d_%H_%M_%S.log, the 20 newest kept, a link
// <binary_name>.log to the newest). A line reads: "INFO [target] message".

#include "vuq_base/error.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vuq_base::logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A level filter: a record of level L passes F when L <= F.
enum class LogLevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool passes(Level level, LogLevelFilter filter) {
    return static_cast<int>(level) <= static_cast<int>(filter);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

class Builder {
public:
    Builder() = default;

    // Level for targets without an own level (Trace for a new builder).
    Builder& level(LogLevelFilter filter);
    // Level for `target` and the targets below it (a::b covers a::b::c, not a::bc). A second
    // entry for the same target replaces the first.
    Builder& level_for(std::string target, LogLevelFilter filter);
    // No standard-error output and no notice on standard output.
    Builder& no_console(bool on);
    // No dated file, no link, no retention.
    Builder& no_log_folder(bool on);

    // Installs the logger, writing the current log file into `directory`. Returns the error
    // "Cannot list log directory '<folder>'" when retention cannot list the log folder (logging
    // works all the same); every other failure panics. A builder builds once.
    Result<void> build(const std::filesystem::path& directory);

private:
    LogLevelFilter default_level_ = LogLevelFilter::Trace;
    std::vector<std::pair<std::string, LogLevelFilter>> targets_;
    bool no_console_ = false;
    bool no_log_folder_ = false;
    bool built_ = false;
};

// The run-time level, checked for every record besides the per-target levels (Trace at start).
void set_log_level(LogLevelFilter filter);
LogLevelFilter get_log_level();

// The run directory's log file. Panics with "init() must be called first" before a build.
const std::filesystem::path& current_log_file();

// The facade's global maximum: Off before the logger is built, then the largest of the builder's
// levels. A record above it is dropped at once.
LogLevelFilter max_level();

// Whether a record of `level` for `target` would be written.
bool enabled(Level level, std::string_view target);

// Writes one record when enabled(level, target); the macros check first and format only then.
void log(Level level, std::string_view target, std::string_view message,
         std::source_location location = std::source_location::current());

// The level for `target` under per-target levels: an exact entry, else the longest entry that
// is a prefix of `target` ending just before a "::", else `default_level`.
LogLevelFilter level_for_target(const std::vector<std::pair<std::string, LogLevelFilter>>& levels,
                                LogLevelFilter default_level, std::string_view target);

} // namespace vuq_base::logging

#define VUQ_LOG(level, target, ...)                                                            \
    do {                                                                                       \
        const ::vuq_base::logging::Level vuq_log_level_ = (level);                             \
        const ::std::string_view vuq_log_target_ = (target);                                   \
        if (::vuq_base::logging::enabled(vuq_log_level_, vuq_log_target_)) {                   \
            ::vuq_base::logging::log(vuq_log_level_, vuq_log_target_, ::fmt::format(__VA_ARGS__)); \
        }                                                                                      \
    } while (0)

#define VUQ_ERROR(target, ...) VUQ_LOG(::vuq_base::logging::Level::Error, target, __VA_ARGS__)
#define VUQ_WARN(target, ...) VUQ_LOG(::vuq_base::logging::Level::Warn, target, __VA_ARGS__)
#define VUQ_INFO(target, ...) VUQ_LOG(::vuq_base::logging::Level::Info, target, __VA_ARGS__)
#define VUQ_DEBUG(target, ...) VUQ_LOG(::vuq_base::logging::Level::Debug, target, __VA_ARGS__)
#define VUQ_TRACE(target, ...) VUQ_LOG(::vuq_base::logging::Level::Trace, target, __VA_ARGS__)
