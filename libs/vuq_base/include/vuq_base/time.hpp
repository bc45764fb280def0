#pragma once
// Time stamps in the forms the logs and report files use.

#include <string>

namespace vuq_base::time {

// The current moment in UTC as RFC 3339: seconds and "Z", or nine digits of nanoseconds after
// a point when they are not zero ("2026-12-13T08:17:11.123456789Z").
std::string rfc3339_utc_now();

}  // namespace vuq_base::time
