#pragma once
// Starting a service child: its numbered working directory inside the front end's run directory
// and the debug environment chosen in the preferences.
//
//   auto dir = misc::make_working_dir("background_service");   // <run dir>/0_background_service
//   auto child = misc::start_roraravu_service(*dir, misc::service_debug_settings());

#include <filesystem>
#include <string>

#include "misc/service_debug_settings.hpp"
#include "roraravuprocess/roraravuprocess.hpp"
#include "vuq_base/error.hpp"

namespace vuq_roraravu::misc {

// The run directory joined with the path whose last component gets a process-wide number in front
// ("0_background_service", then "1_background_service", ...). The folder exists afterwards; an
// existing one is used as it is. Error: "Cannot create directory '<path>'".
vuq_base::Result<std::filesystem::path> make_working_dir(const std::filesystem::path& dir);

// Starts the service beside the front end in `working_dir`, with G_DEBUG, GST_DEBUG and
// G_MESSAGES_DEBUG from `settings` where they are not empty.
vuq_base::Result<roraravuprocess::RoraravuProcess> start_roraravu_service(const std::filesystem::path& working_dir,
                                                                          const ServiceDebugSettings& settings);

} // namespace vuq_roraravu::misc
