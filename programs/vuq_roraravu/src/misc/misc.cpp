/*
 * Creates numbered working directories under the run directory and starts a service child in one
 * of them with the given debug settings. The number comes from a counter shared by the whole
 * process.
 */
#include "misc/misc.hpp"

#include "vuq_base/json.hpp"
#include "vuq_investigator/proc_dir.hpp"

#include <cstdint>
#include <mutex>

namespace vuq_roraravu::misc {

namespace {

// The mutex serializes every read-and-increment of g_counter, so concurrent calls never get the
// same number.
std::mutex g_counter_mutex;
std::uint64_t g_counter = 0;

} // namespace

vuq_base::Result<std::filesystem::path> make_working_dir(const std::filesystem::path& dir) {
    const std::filesystem::path& run_dir = vuq_investigator::proc_dir::proc_dir();
    std::filesystem::path path;
    const std::string last = dir.filename().native();
    // A path ending in a separator has an empty last component. Such a path, like one whose last
    // component is not valid UTF-8, is joined without a number.
    if (last.empty()) {
        path = run_dir / dir;
    } else if (vuq_base::json::is_valid_utf8(last)) {
        std::uint64_t number = 0;
        {
            std::lock_guard lock(g_counter_mutex);
            number = g_counter++;
        }
        // For example "jobs/svc" with the counter at 4 gives <run dir>/jobs/4_svc and leaves the
        // counter at 5. A number is spent even when creating the directory then fails.
        path = run_dir / dir.parent_path() / (std::to_string(number) + "_" + last);
    } else {
        path = run_dir / dir;
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return vuq_base::fail(vuq_base::Error::os(error.value())
                                  .context("Cannot create directory '" + vuq_base::lossy_utf8(path.native()) + "'"));
    }
    return path;
}

vuq_base::Result<roraravuprocess::RoraravuProcess> start_roraravu_service(const std::filesystem::path& working_dir,
                                                                          const ServiceDebugSettings& settings) {
    auto command = roraravuprocess::RoraravuProcess::command(working_dir);
    roraravuprocess::RoraravuProcess::set_debug_env(command, settings.g_debug, settings.gst_debug,
                                                    settings.g_messages_debug);
    return roraravuprocess::RoraravuProcess::spawn(command);
}

} // namespace vuq_roraravu::misc
