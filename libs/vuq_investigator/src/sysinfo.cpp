/*
 * Gathers a snapshot of the host from /proc, /sys, os-release and uname, and renders it as a text
 * block or as a one-line log entry. read_system_info reads disks and temperatures twice: it
 * derives per-disk I/O deltas and a peak temperature from the two readings. Each source is read
 * best-effort, so a missing or malformed file leaves its figures at zero, empty or unset instead
 * of failing. create_sysinfo_dump appends the block to sysinfo.txt in the run directory.
 * log_sysinfo logs only the names, and only when the level is enabled.
 */
#include "sysinfo.hpp"

#include "vuq_base/files.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_investigator/misc.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vuq_investigator::sysinfo {

namespace fs = std::filesystem;
namespace files = vuq_base::files;

namespace {

// Reads the whole file in binary mode and gives nullopt only when it cannot be opened, so an empty
// file gives an empty string.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> read_line(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return text;
}

std::optional<int64_t> read_number(const fs::path& path) {
    auto text = read_line(path);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    // strtoll skips leading blanks and stops at the first non-digit, so "42 kB" reads as 42; only
    // a text that does not start with a number gives nullopt.
    long long value = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str()) return std::nullopt;
    return value;
}

// Turns an empty string into nullopt, so a blank value and a missing one both come out unset.
std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// os-release: KEY=value lines, values optionally quoted.
std::map<std::string, std::string> read_os_release() {
    // The /usr/lib copy is read only when /etc/os-release cannot be opened; if neither can be
    // opened, the map is empty.
    auto text = read_text("/etc/os-release");
    if (!text) text = read_text("/usr/lib/os-release");
    std::map<std::string, std::string> values;
    if (!text) return values;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        // Lines without '=' and comment lines are skipped; the key is taken as written, blanks
        // included.
        if (eq == std::string::npos || line.starts_with('#')) continue;
        std::string key = line.substr(0, eq);
        std::string raw = line.substr(eq + 1);
        std::string value;
        char quote = 0;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) quote = raw.front();
        // A leading quote is dropped, and the value ends at the matching quote with the rest of
        // the line ignored. Inside double quotes a backslash takes the next character literally,
        // so "a\"b" gives a"b. An unquoted value is kept whole.
        for (size_t i = quote != 0 ? 1 : 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (quote != 0 && c == quote) break;
            if (quote == '"' && c == '\\' && i + 1 < raw.size()) c = raw[++i];
            value += c;
        }
        // A later duplicate key overwrites an earlier one.
        values[key] = value;
    }
    return values;
}

std::map<std::string, uint64_t> read_meminfo() {
    std::map<std::string, uint64_t> values;
    auto text = read_text("/proc/meminfo");
    if (!text) return values;
    std::istringstream lines(*text);
    std::string key;
    uint64_t value = 0;
    std::string unit;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // Lines that lack a name followed by a number are skipped; the trailing colon is cut from
        // the name.
        if (!(fields >> key >> value)) continue;
        if (!key.empty() && key.back() == ':') key.pop_back();
        fields >> unit;
        // kB figures are stored in bytes, so "MemTotal: 16384 kB" gives 16777216.
        values[key] = unit == "kB" ? value * 1024 : value;
    }
    return values;
}

// /proc/mounts escapes blanks, tabs, line feeds and backslashes as octal.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, so "\040" becomes a blank.
        // The test i + 3 < size makes sure all three digits exist; a shorter escape at the end of
        // the field is copied literally.
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(std::string(digits), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The sysfs block directory of a mounted device, and of the whole disk it belongs to.
struct BlockDevice {
    fs::path node;  // /sys/class/block/<name>
    fs::path disk;  // /sys/block/<disk>
};

std::optional<BlockDevice> block_device_of(const std::string& device) {
    std::error_code ec;
    // Resolving symlinks turns aliases such as /dev/disk/by-uuid entries into the real node, whose
    // file name is the one sysfs uses.
    fs::path real = fs::canonical(device, ec);
    if (ec) return std::nullopt;
    fs::path node = fs::path("/sys/class/block") / real.filename();
    if (!fs::exists(node, ec)) return std::nullopt;
    fs::path disk_name = real.filename();
    // A node with a partition file is a partition, and its canonical parent is the whole disk:
    // sda1 resolves under sda, giving /sys/block/sda. If resolving the parent fails, the
    // partition's own name is kept.
    if (fs::exists(node / "partition", ec)) {
        fs::path parent = fs::canonical(node / "..", ec);
        if (!ec) disk_name = parent.filename();
    }
    return BlockDevice{node, fs::path("/sys/block") / disk_name};
}

// Sectors read and written (fields 3 and 7 of the block stat file), in bytes.
std::pair<uint64_t, uint64_t> io_bytes(const fs::path& node) {
    auto text = read_line(node / "stat");
    if (!text) return {0, 0};
    std::istringstream fields(*text);
    uint64_t value[7] = {};
    // All of the first seven fields must parse, or both counts are 0; the file counts in 512-byte
    // sectors, so 2048 sectors read gives 1048576 bytes.
    for (uint64_t& v : value) {
        if (!(fields >> v)) return {0, 0};
    }
    return {value[2] * 512, value[6] * 512};
}

// Keeps the sysfs location beside the report so that read_system_info can take its second I/O
// reading.
struct MountedDisk {
    Disk disk;
    std::optional<BlockDevice> block;
};

std::vector<MountedDisk> read_disks() {
    std::vector<MountedDisk> disks;
    auto text = read_text("/proc/mounts");
    if (!text) return disks;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, type;
        if (!(fields >> device >> mount_point >> type)) continue;
        device = unescape_mount_field(device);
        // Each matching mount line gives one entry, in mount order, so a device mounted on two
        // points is listed twice.
        if (!device.starts_with("/dev/")) continue;  // only file systems on block devices
        MountedDisk entry;
        entry.disk.name = device;
        entry.disk.mount_point = unescape_mount_field(mount_point);
        entry.disk.file_system = type;
        struct statvfs vfs;
        // When statvfs fails, the sizes keep the values Disk starts with; available counts only
        // the blocks free to unprivileged users (f_bavail).
        if (statvfs(entry.disk.mount_point.c_str(), &vfs) == 0) {
            entry.disk.available_bytes = static_cast<uint64_t>(vfs.f_frsize) * vfs.f_bavail;
            entry.disk.total_bytes = static_cast<uint64_t>(vfs.f_frsize) * vfs.f_blocks;
        }
        entry.block = block_device_of(device);
        if (entry.block) {
            // rotational is set only when the queue file can be read; format_block prints an unset
            // value as Unknown(-1).
            if (auto rotational = read_number(entry.block->disk / "queue/rotational")) {
                entry.disk.rotational = *rotational != 0;
            }
            // A missing or unreadable removable file counts as not removable.
            entry.disk.removable = read_number(entry.block->disk / "removable").value_or(0) != 0;
            // These are the first totals; read_system_info subtracts them from a second reading.
            auto [read, written] = io_bytes(entry.block->node);
            entry.disk.total_read_bytes = read;
            entry.disk.total_written_bytes = written;
        }
        disks.push_back(std::move(entry));
    }
    return disks;
}

std::vector<Network> read_networks() {
    std::vector<Network> networks;
    auto text = read_text("/proc/net/dev");
    if (!text) return networks;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // the two heading lines
        std::string name = line.substr(0, colon);
        // Interface names are padded with leading blanks, which are cut here.
        name.erase(0, name.find_first_not_of(' '));
        std::istringstream fields(line.substr(colon + 1));
        uint64_t value[9] = {};
        bool complete = true;
        // A line needs all nine numbers: the first is bytes received, and the ninth is bytes
        // transmitted, because the receive block is eight columns wide.
        for (uint64_t& v : value) {
            if (!(fields >> v)) complete = false;
        }
        if (!complete) continue;
        networks.push_back(Network{name, value[0], value[8]});
    }
    return networks;
}

// Sensor files give thousandths of a degree, so 45500 becomes 45.5.
std::optional<float> millidegrees(const fs::path& path) {
    auto value = read_number(path);
    if (!value) return std::nullopt;
    return static_cast<float>(*value) / 1000.0f;
}

// Temperature sensors of the hwmon class, by device and sensor number.
std::vector<Component> read_components() {
    std::vector<Component> components;
    std::error_code ec;
    std::vector<fs::path> devices;
    // A missing or unreadable hwmon directory sets ec and yields no devices, and so no components.
    for (const auto& entry : fs::directory_iterator("/sys/class/hwmon", ec)) devices.push_back(entry.path());
    // Orders paths by the first run of digits in the file name, so hwmon10 comes after hwmon2 and
    // temp10_input after temp2_input; a name without digits counts as 0.
    auto by_number = [](const fs::path& a, const fs::path& b) {
        auto number = [](const std::string& s) {
            size_t digits = s.find_first_of("0123456789");
            return digits == std::string::npos ? 0L : std::strtol(s.c_str() + digits, nullptr, 10);
        };
        return number(a.filename().string()) < number(b.filename().string());
    };
    std::sort(devices.begin(), devices.end(), by_number);
    for (const fs::path& device : devices) {
        // Falls back to the directory name, such as hwmon3, when there is no name file.
        std::string device_name = read_line(device / "name").value_or(device.filename().string());
        std::vector<fs::path> inputs;
        for (const auto& entry : fs::directory_iterator(device, ec)) {
            std::string file = entry.path().filename().string();
            if (file.starts_with("temp") && file.ends_with("_input")) inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end(), by_number);
        for (const fs::path& input : inputs) {
            std::string stem = input.filename().string();
            // Cutting "_input" gives the stem, so temp1_input gives temp1, from which the _label
            // and _crit file names are built.
            stem.resize(stem.size() - std::string_view("_input").size());
            Component component;
            component.label = device_name;
            // The label is the device name plus the sensor label when one exists and is not empty.
            if (auto label = read_line(device / (stem + "_label")); label && !label->empty()) {
                component.label += " " + *label;
            }
            component.temperature = millidegrees(input);
            // max starts as this reading; read_system_info raises it to the earlier reading when
            // that one was higher.
            component.max = component.temperature;
            component.critical = millidegrees(device / (stem + "_crit"));
            components.push_back(std::move(component));
        }
    }
    return components;
}

std::string optional_text(const std::optional<std::string>& value) {
    return value ? fmt::format("Some({})", files::quoted(*value)) : "None";
}

std::string temperature(const std::optional<float>& value) {
    return value ? fmt::format("{}°C", *value) : "unknown";
}

} // namespace

Names read_names() {
    Names names;
    std::map<std::string, std::string> os = read_os_release();
    // A key that is absent or has an empty value is reported as unset.
    auto os_value = [&](const char* key) -> std::optional<std::string> {
        auto it = os.find(key);
        if (it == os.end()) return std::nullopt;
        return non_empty(it->second);
    };
    names.system_name = os_value("NAME");
    names.os_version = os_value("VERSION_ID");
    names.long_os_version = os_value("PRETTY_NAME");
    struct utsname uts;
    // If uname fails, the kernel version and host name stay unset.
    if (uname(&uts) == 0) {
        names.kernel_version = non_empty(uts.release);
        names.host_name = non_empty(uts.nodename);
    }
    return names;
}

SystemInfo read_system_info() {
    SystemInfo info;
    std::map<std::string, uint64_t> memory = read_meminfo();
    // operator[] inserts 0 for an absent key, so a missing MemTotal gives a total of 0.
    info.total_memory = memory["MemTotal"];
    // MemFree stands in for available memory only when MemAvailable is absent.
    uint64_t available = memory.contains("MemAvailable") ? memory["MemAvailable"] : memory["MemFree"];
    // min keeps the subtraction from wrapping: a total of 1000 with 1200 available gives 0 used
    // instead of a huge number.
    info.used_memory = info.total_memory - std::min(available, info.total_memory);
    info.total_swap = memory["SwapTotal"];
    info.used_swap = info.total_swap - std::min(memory["SwapFree"], info.total_swap);
    info.names = read_names();
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which is reported as 0 CPUs.
    info.cpus = cpus > 0 ? static_cast<uint64_t>(cpus) : 0;

    // The first reading, then the refresh: disk figures since the first, the newest totals.
    std::vector<MountedDisk> disks = read_disks();
    // This first temperature reading serves only as a comparison for the second one below.
    std::vector<Component> first_components = read_components();
    for (MountedDisk& entry : disks) {
        if (entry.block) {
            auto [read, written] = io_bytes(entry.block->node);
            // Bytes moved between the two readings, clamped to 0 when the counter went down: a
            // first reading of 1000 and a second of 1500 give 500, while 1000 then 900 gives 0. A
            // failed first reading counts as 0, so the delta becomes the full total.
            entry.disk.read_bytes = read - std::min(read, entry.disk.total_read_bytes);
            entry.disk.written_bytes = written - std::min(written, entry.disk.total_written_bytes);
            entry.disk.total_read_bytes = read;
            entry.disk.total_written_bytes = written;
        }
        // Disks with no sysfs entry are still listed, just without I/O deltas.
        info.disks.push_back(std::move(entry.disk));
    }
    info.networks = read_networks();
    info.components = read_components();
    // Components are matched by position and label, so a sensor that appeared, vanished or was
    // renamed between the readings keeps its own reading as max; a first reading of 61.0 and a
    // second of 58.5 give a max of 61.0.
    for (size_t i = 0; i < info.components.size() && i < first_components.size(); ++i) {
        Component& component = info.components[i];
        const Component& first = first_components[i];
        if (first.label != component.label || !first.temperature) continue;
        if (!component.max || *first.temperature > *component.max) component.max = first.temperature;
    }
    return info;
}

std::string format_block(const SystemInfo& info) {
    std::string out;
    auto line = [&out](std::string text) {
        out += text;
        out += '\n';
    };
    line("=> system:");
    line(fmt::format("total memory: {} bytes", info.total_memory));
    line(fmt::format("used memory : {} bytes", info.used_memory));
    line(fmt::format("total swap  : {} bytes", info.total_swap));
    line(fmt::format("used swap   : {} bytes", info.used_swap));
    line(fmt::format("{:<25}{}", "System name:", optional_text(info.names.system_name)));
    line(fmt::format("{:<25}{}", "System kernel version:", optional_text(info.names.kernel_version)));
    line(fmt::format("{:<25}{}", "System OS version:", optional_text(info.names.os_version)));
    line(fmt::format("{:<25}{}", "System long OS version:", optional_text(info.names.long_os_version)));
    line(fmt::format("{:<25}{}", "System host name:", optional_text(info.names.host_name)));
    line(fmt::format("NB CPUs: {}", info.cpus));
    line("=> disks:");
    for (const Disk& disk : info.disks) {
        // A set rotational flag means HDD and a cleared one SSD; an unset flag prints Unknown(-1).
        std::string kind = !disk.rotational ? "Unknown(-1)" : *disk.rotational ? "HDD" : "SSD";
        // Doubled braces print literal braces in fmt, giving "DiskUsage { ... }"; the line ends
        // with available/total bytes.
        line(fmt::format(
            "Disk({})[FS: {}][Type: {}][removable: {}][I/O: DiskUsage {{ total_written_bytes: {}, written_bytes: {}, "
            "total_read_bytes: {}, read_bytes: {} }}] mounted on {}: {}/{} B",
            files::quoted(disk.name), files::quoted(disk.file_system), kind, disk.removable ? "yes" : "no",
            disk.total_written_bytes, disk.written_bytes, disk.total_read_bytes, disk.read_bytes,
            files::quoted(disk.mount_point), disk.available_bytes, disk.total_bytes));
    }
    line("=> networks:");
    for (const Network& network : info.networks) {
        // Received bytes are shown as down and transmitted bytes as up.
        line(fmt::format("{}: {} B (down) / {} B (up)", network.name, network.received, network.transmitted));
    }
    line("=> components:");
    for (const Component& component : info.components) {
        line(fmt::format("{} temperature: {} (max: {} / critical: {})", component.label,
                         temperature(component.temperature), temperature(component.max),
                         temperature(component.critical)));
    }
    return out;
}

std::string format_log_entry(const Names& names) {
    auto text = [](const std::optional<std::string>& value) { return value.value_or("unknown"); };
    // Unset names print as unknown; the host name is the only value not put in quotes.
    return fmt::format("System='{}' Kernel='{}' OS='{}' Hostname={}", text(names.system_name),
                       text(names.kernel_version), text(names.long_os_version), text(names.host_name));
}

} // namespace vuq_investigator::sysinfo

namespace vuq_investigator::misc {

namespace {
constexpr std::string_view kTarget = "vuq_investigator::misc";
}

void log_sysinfo(vuq_base::logging::Level level) {
    // Checking the level first means os-release is not read and uname not called when the message
    // would be dropped.
    if (!vuq_base::logging::enabled(level, kTarget)) return;
    VUQ_LOG(level, kTarget, "{}", sysinfo::format_log_entry(sysinfo::read_names()));
}

void create_sysinfo_dump() {
    // proc_dir() may create the run directory on first use, cleaning up old runs first, and panics
    // if it cannot.
    const std::filesystem::path path = proc_dir::proc_dir() / "sysinfo.txt";
    // O_NONBLOCK: a FIFO in the file's place fails at once instead of holding the open.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    vuq_base::Result<void> result;
    if (fd < 0) {
        result = vuq_base::fail(vuq_base::Error::last_os_error().context(
            fmt::format("Cannot create file '{}'", vuq_base::lossy_utf8(path.native()))));
    } else {
        // The file is opened for appending, so each call adds one more block after any earlier
        // ones.
        result = vuq_base::files::write_all(fd, sysinfo::format_block(sysinfo::read_system_info()));
        close(fd);
    }
    // Failures are only logged, and the caller carries on without the dump.
    if (!result) VUQ_WARN(kTarget, "Cannot create system information: {}", result.error().full_text());
}

} // namespace vuq_investigator::misc
