// System information: the layout of sysinfo.txt and of the log entry, and the real dump.

#include "../src/sysinfo.hpp"
#include "report_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace sysinfo = vuq_investigator::sysinfo;
using vuq_test::child_expect;
using vuq_test::child_expect_eq;
using vuq_test::in_investigator_child;
using vuq_test::read_file;
using vuq_test::TempDir;

// Counts every occurrence of `what` in `text`, overlapping ones included, because each search
// resumes one character past the start of the last match; for example, "aaa" searched for "aa"
// gives 2.
size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Pins the exact layout of format_block. Memory lines are padded so their colons align. Each name
// prints as Some("...") with quotes and tabs escaped, or as None when unset. Swap left at its
// default prints as 0. Disks, networks and components each follow a "=> " heading.
TEST(SysinfoText, BlockLayout) {
    sysinfo::SystemInfo info;
    info.total_memory = 16000000000;
    info.used_memory = 4000000000;
    info.names.system_name = "Debian GNU/Linux";
    info.names.kernel_version = "6.1.0-18-amd64";
    info.names.os_version = "12";
    info.names.long_os_version = "Debian \"bookworm\"\t12";
    info.cpus = 8;
    sysinfo::Disk ssd;
    ssd.name = "/dev/nvme0n1p2";
    ssd.file_system = "ext4";
    ssd.mount_point = "/media/my disk";
    ssd.rotational = false;
    ssd.removable = true;
    ssd.total_written_bytes = 1000;
    ssd.written_bytes = 10;
    ssd.total_read_bytes = 2000;
    ssd.read_bytes = 20;
    ssd.available_bytes = 4096;
    ssd.total_bytes = 8192;
    // The second disk copies the first and changes only its name, type and removable flag. It
    // shows that an unset rotational prints as Unknown(-1) and that a byte which is not valid
    // UTF-8 in the name is escaped as \xFF.
    sysinfo::Disk unknown = ssd;
    unknown.name = "/dev/sdb\xFF";
    unknown.rotational.reset();
    unknown.removable = false;
    unknown.mount_point = "/";
    info.disks = {ssd, unknown};
    // The two numbers print in order as received ("down") and then sent ("up"), so 123 and 456
    // give "123 B (down) / 456 B (up)".
    info.networks = {{"lo", 123, 456}};
    // Each component holds a temperature, a maximum and a critical value. An unset value prints as
    // "unknown", and a set one drops trailing zeros, so 45.0f prints as 45 while 47.5f stays 47.5.
    info.components = {{"coretemp Package id 0", 45.0f, 47.5f, std::nullopt},
                       {"acpitz", std::nullopt, std::nullopt, 105.0f}};

    EXPECT_EQ(sysinfo::format_block(info),
              "=> system:\n"
              "total memory: 16000000000 bytes\n"
              "used memory : 4000000000 bytes\n"
              "total swap  : 0 bytes\n"
              "used swap   : 0 bytes\n"
              "System name:             Some(\"Debian GNU/Linux\")\n"
              "System kernel version:   Some(\"6.1.0-18-amd64\")\n"
              "System OS version:       Some(\"12\")\n"
              "System long OS version:  Some(\"Debian \\\"bookworm\\\"\\t12\")\n"
              "System host name:        None\n"
              "NB CPUs: 8\n"
              "=> disks:\n"
              "Disk(\"/dev/nvme0n1p2\")[FS: \"ext4\"][Type: SSD][removable: yes][I/O: DiskUsage { "
              "total_written_bytes: 1000, written_bytes: 10, total_read_bytes: 2000, read_bytes: 20 }] "
              "mounted on \"/media/my disk\": 4096/8192 B\n"
              "Disk(\"/dev/sdb\\xFF\")[FS: \"ext4\"][Type: Unknown(-1)][removable: no][I/O: DiskUsage { "
              "total_written_bytes: 1000, written_bytes: 10, total_read_bytes: 2000, read_bytes: 20 }] "
              "mounted on \"/\": 4096/8192 B\n"
              "=> networks:\n"
              "lo: 123 B (down) / 456 B (up)\n"
              "=> components:\n"
              "coretemp Package id 0 temperature: 45\u00B0C (max: 47.5\u00B0C / critical: unknown)\n"
              "acpitz temperature: unknown (max: unknown / critical: 105\u00B0C)\n");

    // A default SystemInfo with one disk whose rotational flag is set to true prints HDD. With no
    // networks or sensors, the block ends right after the last two headings.
    sysinfo::SystemInfo bare;
    bare.disks.push_back(ssd);
    bare.disks.back().rotational = true;
    std::string text = sysinfo::format_block(bare);
    EXPECT_NE(text.find("[Type: HDD][removable: yes]"), std::string::npos);
    EXPECT_TRUE(text.ends_with("=> networks:\n=> components:\n"));  // no sensors: the heading ends it
}

// The log entry quotes system, kernel and OS but leaves the host name bare. The OS field takes
// long_os_version rather than os_version, and every unset name prints as unknown.
TEST(SysinfoText, LogEntry) {
    sysinfo::Names names;
    EXPECT_EQ(sysinfo::format_log_entry(names), "System='unknown' Kernel='unknown' OS='unknown' Hostname=unknown");
    names.system_name = "Debian GNU/Linux";
    names.kernel_version = "6.1.0";
    names.os_version = "12";
    names.long_os_version = "Debian GNU/Linux 12 (bookworm)";
    names.host_name = "box";
    EXPECT_EQ(sysinfo::format_log_entry(names),
              "System='Debian GNU/Linux' Kernel='6.1.0' OS='Debian GNU/Linux 12 (bookworm)' Hostname=box");
}

// Inside an investigator child with its own process directory, each dump must append a complete
// block to sysinfo.txt. Two calls therefore give two blocks, the first at the very start of the
// file. A real kernel version is found each time, and nothing is logged as a warning.
TEST(SysinfoDump, TwoCallsAppendTwoBlocks) {
    TempDir tmp;
    in_investigator_child(tmp, [] {
        vuq_investigator::misc::create_sysinfo_dump();
        vuq_investigator::misc::create_sysinfo_dump();
        const fs::path& dir = vuq_investigator::proc_dir::proc_dir();
        std::string text = read_file(dir / "sysinfo.txt");
        child_expect(text.starts_with("=> system:\ntotal memory: "), text);
        child_expect(count(text, "=> system:\n") == 2, text);
        child_expect(count(text, "\nNB CPUs: ") == 2, text);
        child_expect(count(text, "\n=> components:\n") == 2, text);
        child_expect(count(text, "\nSystem kernel version:   Some(\"") == 2, text);
        // Blocks are joined with no separating empty line, and no line of a block is empty.
        child_expect(text.find("\n\n") == std::string::npos, "no blank lines");
        std::string log = read_file(dir / "report_test.log");
        child_expect(log.find("WARN") == std::string::npos, log);
    });
}

TEST(SysinfoDump, AFileThatCannotBeOpenedIsLogged) {
    TempDir tmp;
    in_investigator_child(tmp, [] {
        const fs::path& dir = vuq_investigator::proc_dir::proc_dir();
        fs::create_directory(dir / "sysinfo.txt");  // opening it for writing fails, even for root
        // Failing to open the file is reported, not fatal: it yields exactly one WARN entry
        // carrying the cause chain, with the OS error text and number.
        vuq_investigator::misc::create_sysinfo_dump();
        std::string log = read_file(dir / "report_test.log");
        child_expect_eq(log,
                        "WARN [vuq_investigator::misc] Cannot create system information: Cannot create file '" +
                            (dir / "sysinfo.txt").string() + "'\n\nCaused by:\n    Is a directory (os error 21)\n",
                        "warning");
        // The directory stays empty, so the dump created nothing under that path.
        child_expect(fs::is_empty(dir / "sysinfo.txt"), "nothing written");
    });
}

// log_sysinfo obeys the global level filter. At Warn, an Info entry leaves the log file untouched.
// At Trace, it writes one INFO line for target vuq_investigator::misc, carrying the
// format_log_entry fields.
TEST(SysinfoLog, WrittenOnlyWhenTheLevelPasses) {
    TempDir tmp;
    in_investigator_child(tmp, [] {
        const fs::path log = vuq_investigator::proc_dir::proc_dir() / "report_test.log";
        vuq_base::logging::set_log_level(vuq_base::logging::LogLevelFilter::Warn);
        vuq_investigator::misc::log_sysinfo(vuq_base::logging::Level::Info);
        child_expect_eq(read_file(log), "", "dropped");
        vuq_base::logging::set_log_level(vuq_base::logging::LogLevelFilter::Trace);
        vuq_investigator::misc::log_sysinfo(vuq_base::logging::Level::Info);
        std::string text = read_file(log);
        child_expect(text.starts_with("INFO [vuq_investigator::misc] System='"), text);
        child_expect(text.find("' Kernel='") != std::string::npos && text.find("' Hostname=") != std::string::npos,
                     text);
    });
}

} // namespace
