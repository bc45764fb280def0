#pragma once
// GStreamer start-up for the service.
//
//   // at start-up, after the run directory exists and before any thread is started:
//   gst_helper::set_environment();
//   ...
//   // first thing of every operation that needs GStreamer:
//   if (auto ok = gst_helper::init(); !ok) return std::unexpected(ok.error());
//
// `set_environment` points GStreamer at the registry file in the user's cache folder and at the
// run directory for graph dumps. It changes the process environment, which is only safe while the
// process has a single thread, so it is a start-up step and not part of `init`.
//
// `init` runs once per process: it routes GStreamer's debug log into the log facade, initialises
// GStreamer, registers the file-identity tags and the service's own plug-ins. Its outcome, success
// or an error, is kept and reported again by every later call.

#include "vuq_base/error.hpp"
#include "vuq_base/logging.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vuq_roraravu_service_lib::gst_helper {

inline constexpr std::string_view kLogTarget = "vuq_roraravu_service_lib::gst_helper";

// Tag names of the file-identity tags written into every recorded file.
inline constexpr const char* kTagMachineId = "RORARAVU_MACHINE_ID";
inline constexpr const char* kTagNextUuid = "NEXT_UUID";
inline constexpr const char* kTagCurrentUuid = "CURRENT_UUID";
inline constexpr const char* kTagPreviousUuid = "PREVIOUS_UUID";

// Sets GST_REGISTRY to <cache folder>/registry.bin, GST_DEBUG_DUMP_DOT_DIR to the run directory
// and GST_DEBUG_NO_COLOR to 1, replacing values the user's environment holds. The first form
// takes the folders from the project directories and the run directory of this process.
// Call before any thread exists.
void set_environment();
void set_environment(const std::filesystem::path& cache_folder,
                     const std::filesystem::path& run_directory);

// Makes GStreamer ready (see above). The error text is "Failed to initialize Gstreamer: "
// followed by the stored error's full report.
vuq_base::Result<void> init();

// The bridge's choice for one GStreamer debug level: the facade level and the target prefix
// ("gst::warning::", "gst::unknown8::", ...).
struct BridgeLevel {
    vuq_base::logging::Level level;
    std::string target_prefix;
};
BridgeLevel bridge_level(int gst_level);

} // namespace vuq_roraravu_service_lib::gst_helper
