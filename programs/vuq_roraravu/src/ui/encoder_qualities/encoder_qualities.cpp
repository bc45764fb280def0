/*
 * Holds a fixed table of encoder quality levels and turns those levels into presets for one
 * element. build_table fills the table once, under std::call_once, on first access. Its labels
 * come from the catalogue, and its vp8 thread counts come from usable_cpu_count. usable_cpu_count
 * combines the scheduler affinity mask with the tightest cgroup CPU quota found under /proc and
 * /sys. find scans the table by factory name. presets_for copies the element's defaults and
 * overlays each level on them. default_preset and default_encoder_caps supply what callers use
 * when nothing was chosen.
 */
#include "ui/encoder_qualities/encoder_qualities.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "localization/localization.hpp"
#include "ui/widget_helpers/widget_helpers.hpp"
#include "vuq_base/logging.hpp"

namespace vuq_roraravu::ui::encoder_qualities {

namespace {

using v4::property::EnumValue;
using v4::property::Property;

constexpr std::string_view kTarget = "vuq_roraravu::ui::encoder_qualities";

// Every level label is an attribute of the source-edit catalogue entry.
std::string label(const char* attribute) { return localization::language_loader().get_attr("source-edit", attribute); }

Property enumeration(std::int32_t value) { return Property::enumeration(EnumValue(value)); }

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    // A missing, unreadable or empty file gives no value; otherwise the line comes back without
    // its newline.
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// The CPUs a cgroup quota allows (quota / period, at least 1); none without a quota.
std::optional<long long> quota_cpus(long long quota, long long period) {
    // Example: quota 150000 over period 100000 gives 1 by integer division, and 50000/100000 gives
    // 0, which is raised to 1. A non-positive value, such as version 1's -1 for an unlimited
    // quota, means no quota.
    if (quota <= 0 || period <= 0) return std::nullopt;
    return std::max(1LL, quota / period);
}

// The tightest CPU quota of the cgroups the process is in, from its own group up to the root.
std::optional<long long> cgroup_cpu_limit() {
    std::ifstream groups("/proc/self/cgroup");
    std::optional<long long> limit;
    auto tighten = [&](std::optional<long long> cpus) {
        // Keeps the smallest count seen so far; an empty argument leaves limit unchanged.
        if (cpus && (!limit || *cpus < *limit)) limit = cpus;
    };
    std::string line;
    while (std::getline(groups, line)) {
        // "0::/path" (version 2) or "4:cpu,cpuacct:/path" (version 1).
        const auto first = line.find(':');
        // The search starts after the first colon, so colons later in the line stay in the path
        // part.
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // relative_path drops the leading slash so the path can be appended under the mount point;
        // "/" becomes empty and names the root group.
        std::filesystem::path path = std::filesystem::path(line.substr(second + 1)).relative_path();
        // An empty controller list marks the version 2 hierarchy. Every level from the process's
        // group up to the root is read, since a parent's quota also limits the process.
        if (controllers.empty()) {
            for (;;) {
                if (auto max = read_first_line(std::filesystem::path("/sys/fs/cgroup") / path / "cpu.max")) {
                    std::istringstream fields(*max);
                    std::string quota;
                    long long period = 0;
                    // Example: cpu.max holding "200000 100000" gives 2 CPUs, while the word max
                    // means that level has no quota and is skipped.
                    if (fields >> quota >> period && quota != "max") {
                        // A malformed number makes stoll throw; the throw is swallowed and that
                        // level counts for nothing.
                        try {
                            tighten(quota_cpus(std::stoll(quota), period));
                        } catch (const std::exception&) {
                        }
                    }
                }
                // The root, whose path is empty, is read last; parent_path of a single name yields
                // empty, so the walk always ends there.
                if (path.empty()) break;
                path = path.parent_path();
            }
            continue;
        }
        std::stringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        // The first mount point where both files read is used, and the loop then stops. In version
        // 1 only the process's own group is read, not its parents.
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            auto quota = read_first_line(std::filesystem::path(mount) / path / "cpu.cfs_quota_us");
            auto period = read_first_line(std::filesystem::path(mount) / path / "cpu.cfs_period_us");
            if (!quota || !period) continue;
            try {
                tighten(quota_cpus(std::stoll(*quota), std::stoll(*period)));
            } catch (const std::exception&) {
            }
            break;
        }
    }
    return limit;
}

std::vector<EncoderQualities> build_table() {
    std::vector<EncoderQualities> table;

    // The segmented NVENC encoders: rc-mode 999 is constqp-vfr, 1 vbr; tune 1 high-quality,
    // 2 low-latency, 3 ultra-low-latency; preset 8 p1, 11 p4, 13 p6.
    auto vfr = [](const char* attribute, std::int32_t tune, std::int32_t preset, std::int32_t qp) {
        return QualityPreset{label(attribute),
                             {{"rc-mode", enumeration(999)},
                              {"tune", enumeration(tune)},
                              {"preset", enumeration(preset)},
                              {"gop-size", Property::i32(750)},
                              {"qp-const-i", Property::i32(qp)},
                              {"qp-const-p", Property::i32(qp)},
                              {"qp-const-b", Property::i32(qp)}},
                             false};
    };
    auto vbr = [](const char* attribute, std::int32_t tune, std::int32_t preset, double quality, bool is_default) {
        return QualityPreset{label(attribute),
                             {{"rc-mode", enumeration(1)},
                              {"tune", enumeration(tune)},
                              {"preset", enumeration(preset)},
                              {"const-quality", Property::f64(quality)}},
                             is_default};
    };
    // Both segmented encoders get these same six levels, and the medium vbr level is their
    // default.
    const std::vector<QualityPreset> segmented = {
        vfr("quality-vfr-low", 2, 8, 30),
        vfr("quality-vfr-medium", 1, 11, 25),
        vfr("quality-vfr-high", 1, 13, 20),
        vbr("quality-vbr-low", 3, 8, 35.0, false),
        vbr("quality-vbr-medium", 2, 11, 30.0, true),
        vbr("quality-vbr-high", 1, 13, 25.0, false),
    };
    table.push_back({"vuqnvh264enc", segmented});
    table.push_back({"vuqnvh265enc", segmented});

    // Builds three levels that differ only in preset and quality, each carrying the caller's
    // rc-mode.
    auto nvenc = [](std::int32_t rc_mode) {
        auto level = [&](const char* attribute, std::int32_t preset, double quality, bool is_default) {
            return QualityPreset{label(attribute),
                                 {{"rc-mode", enumeration(rc_mode)},
                                  {"preset", enumeration(preset)},
                                  {"const-quality", Property::f64(quality)}},
                                 is_default};
        };
        return std::vector<QualityPreset>{level("quality-low", 5, 35.0, false), level("quality-medium", 4, 30.0, true),
                                          level("quality-high", 2, 25.0, false)};
    };
    table.push_back({"nvh264enc", nvenc(1)});
    table.push_back({"nvh265enc", nvenc(3)});

    auto svt = [](const char* attribute, std::uint32_t preset, std::int32_t cqp, bool is_default) {
        return QualityPreset{label(attribute),
                             {{"level-of-parallelism", Property::u32(3)},
                              {"preset", Property::u32(preset)},
                              {"crf", Property::i32(-1)},
                              {"cqp", Property::i32(cqp)}},
                             is_default};
    };
    table.push_back({"svtav1enc",
                     {svt("quality-low", 13, 35, false), svt("quality-medium", 11, 30, true),
                      svt("quality-high", 9, 25, false)}});

    // Read once while the table is built, so the thread counts stay fixed afterwards. The counts
    // 6, 8 and 12 apply only when the count cannot be told.
    const std::optional<int> cpus = usable_cpu_count();
    auto vp8 = [&](const char* attribute, std::int32_t fallback_threads, std::int32_t max_quantizer, bool is_default) {
        return QualityPreset{label(attribute),
                             {{"threads", Property::i32(cpus.value_or(fallback_threads))},
                              {"cpu-used", Property::i32(16)},
                              {"max-quantizer", Property::i32(max_quantizer)},
                              {"static-threshold", Property::i32(100)},
                              {"deadline", Property::i64(1)},
                              {"keyframe-mode", enumeration(0)},
                              {"buffer-size", Property::i32(20000)}},
                             is_default};
    };
    table.push_back({"vp8enc",
                     {vp8("quality-low", 6, 35, false), vp8("quality-medium", 8, 30, true),
                      vp8("quality-high", 12, 17, false)}});

    // Makes a level that sets a single property, for encoders tuned by one knob.
    auto one = [](const char* attribute, const char* key, Property value, bool is_default) {
        return QualityPreset{label(attribute), {{key, std::move(value)}}, is_default};
    };
    table.push_back({"opusenc",
                     {one("quality-low", "bitrate", Property::i32(64000), false),
                      one("quality-medium", "bitrate", Property::i32(128000), true),
                      one("quality-high", "bitrate", Property::i32(192000), false)}});
    table.push_back({"flacenc",
                     {one("quality-low", "quality", enumeration(2), false),
                      one("quality-medium", "quality", enumeration(5), true),
                      one("quality-high", "quality", enumeration(7), false)}});
    return table;
}

}  // namespace

std::optional<int> usable_cpu_count() {
    std::optional<long long> count;
    // The mask is sized at 16 times CPU_SETSIZE, so that machines with more CPUs than the default
    // set holds still fit the kernel's mask.
    cpu_set_t* set = CPU_ALLOC(CPU_SETSIZE * 16);
    const std::size_t size = CPU_ALLOC_SIZE(CPU_SETSIZE * 16);
    if (set != nullptr && ::sched_getaffinity(0, size, set) == 0) count = CPU_COUNT_S(size, set);
    if (set != nullptr) CPU_FREE(set);
    // A failed allocation or call, or a count of 0, gives no value, without consulting the cgroup.
    // Example: 16 CPUs in the affinity mask under a quota of 4 gives 4. The result is capped at
    // the int32 maximum.
    if (!count || *count <= 0) return std::nullopt;
    if (auto limit = cgroup_cpu_limit()) count = std::min(*count, *limit);
    return static_cast<int>(std::min<long long>(*count, std::numeric_limits<std::int32_t>::max()));
}

const std::vector<EncoderQualities>& QualityTable::operator*() const {
    // call_once lets the first caller build the table while concurrent callers wait; every later
    // call returns the same vector.
    static std::once_flag built;
    static std::vector<EncoderQualities> table;
    std::call_once(built, [] { table = build_table(); });
    return table;
}

const std::vector<QualityPreset>* QualityTable::find(std::string_view encoder) const {
    // Linear scan that returns the first exact match; a duplicate entry further on is never
    // reached.
    for (const auto& entry : **this) {
        if (entry.encoder == encoder) return &entry.presets;
    }
    return nullptr;
}

std::vector<Preset> presets_for(const configuration::element_description::ElementDescription& element) {
    std::vector<Preset> result;
    const std::string& factory = element->spec.key.as_str();
    const std::vector<QualityPreset>* levels = ENCODER_QUALITIES.find(factory);
    if (levels == nullptr) return result;
    // The defaults are computed once per call and copied afresh for each level.
    const v4::property::Properties defaults = widget_helpers::default_property_values(*element);
    for (const auto& level : *levels) {
        v4::property::Properties properties = defaults;
        bool fits = true;
        for (const auto& [key, value] : level.properties) {
            // A false insert marks a key missing from the element's defaults. One such key drops
            // the whole level, and the break skips the level's remaining keys.
            if (!properties.insert(key, value)) {
                VUQ_DEBUG(kTarget, "Ignore encoder '{}' quality '{}' - unknown property key '{}'", factory, level.label,
                          key);
                fits = false;
                break;
            }
        }
        // If the level marked default was dropped, default_preset on the result finds none and
        // returns null.
        if (fits) result.push_back(Preset{level.label, std::move(properties), level.is_default});
    }
    return result;
}

v4::capability::Capability default_encoder_caps(std::string_view encoder) {
    // Exact factory names only; any other encoder, including other x264 or x265 elements, gets any
    // caps.
    if (encoder == "x264enc" || encoder == "x265enc") {
        return v4::capability::Capability::string("video/x-raw, format=(string)I420");
    }
    return v4::capability::Capability::any();
}

const Preset* default_preset(const std::vector<Preset>& presets) {
    // The first flagged level wins; an empty list or one with no flag gives null.
    auto found = std::find_if(presets.begin(), presets.end(), [](const Preset& preset) { return preset.is_default; });
    return found == presets.end() ? nullptr : &*found;
}

}  // namespace vuq_roraravu::ui::encoder_qualities
