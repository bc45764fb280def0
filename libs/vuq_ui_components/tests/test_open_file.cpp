// Opening a file with the desktop's default application, when there is none for it.

#include "vuq_ui_components/open_file.hpp"

#include "run_support_fixtures.hpp"

#include <gtest/gtest.h>

TEST(OpenFile, AFileNoApplicationCanOpenGivesTheOpenFileContext) {
    vuq_test::TempDir dir;
    const auto path = dir.path() / "no-application-for.this-kind";
    vuq_test::write_file(path, std::string("\x01\x02\x03 not a known kind", 21));
    auto opened = vuq_ui_components::open_file(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Cannot open file " + path.string());
    EXPECT_EQ(opened.error().chain().size(), 2u);
}
