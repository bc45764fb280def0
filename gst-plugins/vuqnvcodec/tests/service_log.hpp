#pragma once
// The logging facade's output in a test process: built once, into a folder of its own, and read
// back as text.

#include <run_support_fixtures.hpp>

#include <vuq_base/logging.hpp>
#include <vuq_base/misc.hpp>

#include <filesystem>
#include <string>

namespace test_log {

inline const std::filesystem::path& folder() {
    static vuq_test::TempDir* const dir = [] {
        auto* made = new vuq_test::TempDir();  // kept for the process: the logger writes there to the end
        vuq_base::misc::init("com", "Tests", "VUQ nvcodec Tests", "vuqnvcodec_test", "0");
        vuq_base::logging::Builder builder;
        builder.no_console(true).no_log_folder(true);
        (void)builder.build(made->path());
        return made;
    }();
    return dir->path();
}

// Everything logged so far.
inline std::string text() { return vuq_test::read_file(folder() / "vuqnvcodec_test.log"); }

} // namespace test_log
