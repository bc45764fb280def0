#pragma once
// The program's identity, stored once at start-up by vuq_base::misc::init.
//
//   const vuq_base::about::About& me = vuq_base::about::about();
//   me.binary_name;   // "vuq_roraravu_service"

#include <string>

namespace vuq_base::about {

struct About {
    std::string qualifier;     // reverse-domain qualifier of the maker, "com"
    std::string organization;  // the maker's name
    std::string app_name;      // human-readable name; the per-user folder name comes from it
    std::string binary_name;   // executable name; names the log files
    std::string version;
};

// The stored identity. A panic "Initialize first" before vuq_base::misc::init.
const About& about();

} // namespace vuq_base::about
