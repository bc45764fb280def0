// The service's resident size over many recordings in one stdin run: 50 Start/Stop cycles of a
// 1080p recording, about a minute.

#include "recording_support.hpp"
#include "shell_support.hpp"

#include "roraravu_common/configuration/cnf.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

namespace v4 = roraravu_common::configuration::version4;

} // namespace

// The frames of a recording are freed into the allocator's arenas, which kept them: 50 cycles at
// 1080p took the service from 44 MB to 400 MB (with a low mmap threshold it stayed at 30 MB). What
// a recording frees is given back when it ends: the size stays within 100 MB of that after the
// first recording.
TEST(ServiceMemory, RecordingsGiveBackWhatTheyFreed) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator replaces the C library's and holds freed memory in a quarantine.
    GTEST_SKIP() << "the address sanitizer's allocator keeps freed memory by design";
#endif
    shell_test::Sandbox box;
    const auto folder = shell_test::out_folder(box);
    v4::cnf::ConfigurationData data;
    data.sources.push_back(recording_test::live_video(1920, 1080));
    data.record_file_properties = recording_test::file_properties(folder);
    const std::string start = R"({"Recording":{"Start":)" +
                              shell_test::compact(roraravu_common::configuration::cnf::Configuration(data).to_json()) +
                              "}}";
    auto child = box.start({"stdin", box.run_dir()});

    constexpr std::size_t kBound = std::size_t{100} << 20;
    std::size_t first = 0;
    for (int cycle = 1; cycle <= 50; ++cycle) {
        SCOPED_TRACE(cycle);
        child.send(start);
        ASSERT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Start":{"Ok":null}}}})");
        // Long enough for frames to pass through the encoder into the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        child.send(R"({"Recording":"Stop"})");
        ASSERT_EQ(child.read_line(), R"({"Reply":{"Recording":{"Stop":{"Ok":null}}}})");
        for (const auto& file : shell_test::files_in(folder)) std::filesystem::remove(file);
        if (cycle == 1) {
            first = shell_test::resident_size(child.pid());
            ASSERT_GT(first, 0u);
            continue;
        }
        // The memory is given back beside the main loop, so just after the reply to Stop (on a
        // loaded machine, that thread may wait a while for a processor).
        std::size_t size = shell_test::resident_size(child.pid());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (size > first + kBound && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            size = shell_test::resident_size(child.pid());
        }
        ASSERT_LE(size, first + kBound) << "resident " << (size >> 20) << " MB after the first recording's "
                                        << (first >> 20) << " MB";
    }
    child.send(R"("Exit")");
    EXPECT_EQ(child.read_line(), R"({"Reply":{"Exit":{"Ok":null}}})");
    EXPECT_EQ(child.wait(), 0);
}
