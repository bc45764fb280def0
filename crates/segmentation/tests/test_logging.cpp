// The debug line that records how a capture area is scaled to the encoder's frame.

#include "segmentation/geometry.hpp"
#include "test_encoders.hpp"
#include "vuq_base/logging.hpp"
#include "vuq_base/misc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace segmentation::geometry;

// Sets up the process identity and a file-only logger in a fresh directory, runs two splits, then
// looks for the scale line each one logs. Factors print in the shortest form that reads back
// exactly: 2000 over 3000 as 0.6666666666666666 and an exact 1 as 1, with no blank after the
// colon.
TEST(ScaleLogLine, ShortestFactorsWithoutBlanks) {
    vuq_base::misc::init("com", "Tests", "Segmentation Tests", "segmentation_log_test", "0");
    // The process id keeps concurrent test runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("segmentation_log_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    vuq_base::logging::Builder builder;
    builder.no_console(true).no_log_folder(true);
    ASSERT_TRUE(builder.build(dir));

    GstElementFactory* encoder = segmentation::testing::standard_encoder();
    // Scaling 3000x1620 to 2000x1080 gives two thirds both ways.
    const Regions thirds{{{{0, 0}, {3000, 1620}}}, {3000, 1620}};
    ASSERT_TRUE(thirds.determine_encoder_streams_regions(encoder, {2000, 1080}));
    const Regions same{{{{0, 0}, {1920, 1080}}}, {1920, 1080}};
    ASSERT_TRUE(same.determine_encoder_streams_regions(encoder, {1920, 1080}));

    std::ifstream file(dir / "segmentation_log_test.log");
    std::stringstream text;
    text << file.rdbuf();
    // The text is already read, so the directory is removed before the checks and a failed
    // expectation leaves nothing behind.
    std::filesystem::remove_all(dir);
    EXPECT_NE(text.str().find("[segmentation::geometry] Original resolution 3000x1620, video 2000x1080, "
                              "scale horizontal:0.6666666666666666 vertical:0.6666666666666666"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("Original resolution 1920x1080, video 1920x1080, scale horizontal:1 vertical:1"),
              std::string::npos)
        << text.str();
}

} // namespace
