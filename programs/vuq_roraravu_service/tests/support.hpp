#pragma once
// Shared set-up of the service library's GStreamer tests: one temporary folder per test process
// holding the registry cache, the run directory (graph dumps) and the log file; the program
// identity, the logger and the message catalogue; then the service's GStreamer start-up.

#include "gst_helper/init.hpp"
#include "localization/localization.hpp"

#include "vuq_base/json.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace service_test {

struct Folders {
    std::filesystem::path root;
    std::filesystem::path cache;
    std::filesystem::path run;
};

inline const Folders& folders() {
    // Never destroyed: the exit handler below still needs the path after static destructors ran.
    static const Folders& made = *new Folders([] {
        char pattern[] = "/tmp/vuq_service_test_XXXXXX";
        const char* root = mkdtemp(pattern);
        if (root == nullptr) std::abort();
        Folders f{root, std::filesystem::path(root) / "cache", std::filesystem::path(root) / "run"};
        std::filesystem::create_directories(f.cache);
        std::filesystem::create_directories(f.run);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folders().root, ignored);
        });
        return f;
    }());
    return made;
}

// Identity, logger (everything at trace into <run>/service_test.log), catalogue, environment and
// GStreamer: once per process, before any GStreamer thread exists.
inline void start_service_gstreamer() {
    static const bool started = [] {
        vuq_base::misc::init("com", "Vuq", "Vuq Service Test", "service_test", "0.0.0");
        vuq_base::logging::Builder builder;
        builder.no_console(true).no_log_folder(true);
        (void)builder.build(folders().run);
        vuq_roraravu_service_lib::localization::init();
        vuq_roraravu_service_lib::gst_helper::set_environment(folders().cache, folders().run);
        return vuq_roraravu_service_lib::gst_helper::init().has_value();
    }();
    ASSERT_TRUE(started) << "GStreamer initialisation failed";
}

// Everything logged so far.
inline std::string log_text() {
    std::ifstream in(vuq_base::logging::current_log_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A description as compact JSON, the form the front end receives.
template <class T>
std::string json(const T& value) {
    vuq_base::json::Writer writer(vuq_base::json::Writer::Layout::Compact);
    write(writer, value);
    return writer.take();
}

// Files of the run directory whose names end in `suffix`.
inline std::vector<std::string> run_files_ending_with(const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folders().run)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

} // namespace service_test
