/*
 * Formats the current wall-clock time as an RFC 3339 UTC timestamp, with nine fraction digits
 * unless the nanoseconds are exactly zero.
 */
#include "vuq_base/time.hpp"

#include <ctime>
#include <fmt/format.h>

namespace vuq_base::time {

std::string rfc3339_utc_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char seconds[64];
    std::strftime(seconds, sizeof seconds, "%Y-%m-%dT%H:%M:%S", &utc);
    if (now.tv_nsec == 0) return fmt::format("{}Z", seconds);
    return fmt::format("{}.{:09}Z", seconds, now.tv_nsec);
}

}  // namespace vuq_base::time
