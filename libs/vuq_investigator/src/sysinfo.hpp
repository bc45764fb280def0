#pragma once
// The system-information reader behind sysinfo.txt and the start-up log entry, and the text
// layout of both. The reader takes its figures from /proc, /sys, statvfs, uname and os-release.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vuq_investigator::sysinfo {

struct Names {
    std::optional<std::string> system_name;      // os-release NAME
    std::optional<std::string> kernel_version;   // uname release
    std::optional<std::string> os_version;       // os-release VERSION_ID
    std::optional<std::string> long_os_version;  // os-release PRETTY_NAME
    std::optional<std::string> host_name;        // uname nodename
};

struct Disk {
    std::string name;         // the mounted device
    std::string file_system;  // its type
    std::string mount_point;
    std::optional<bool> rotational;  // none: unknown kind
    bool removable = false;
    uint64_t total_written_bytes = 0;
    uint64_t written_bytes = 0;  // since the reader's previous refresh
    uint64_t total_read_bytes = 0;
    uint64_t read_bytes = 0;
    uint64_t available_bytes = 0;
    uint64_t total_bytes = 0;
};

struct Network {
    std::string name;
    uint64_t received = 0;
    uint64_t transmitted = 0;
};

struct Component {
    std::string label;
    std::optional<float> temperature;
    std::optional<float> max;  // the highest temperature the reader saw
    std::optional<float> critical;
};

struct SystemInfo {
    uint64_t total_memory = 0;
    uint64_t used_memory = 0;
    uint64_t total_swap = 0;
    uint64_t used_swap = 0;
    Names names;
    uint64_t cpus = 0;
    std::vector<Disk> disks;
    std::vector<Network> networks;
    std::vector<Component> components;
};

Names read_names();
// Every figure read, then refreshed once more (disk deltas and the maximum temperatures come from
// the two readings).
SystemInfo read_system_info();

// The block appended to sysinfo.txt.
std::string format_block(const SystemInfo& info);
// The text of the start-up log entry.
std::string format_log_entry(const Names& names);

} // namespace vuq_investigator::sysinfo
