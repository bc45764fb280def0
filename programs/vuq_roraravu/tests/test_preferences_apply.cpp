// Applying the preferences with the real service as the shared child: a changed debug value ends
// the child, and the next request runs in a new numbered working folder with the new environment;
// the same values stored again keep the child.

#include "roraravuservice/requests.hpp"
#include "roraravuservice/roraravuservice.hpp"
#include "ui/preferences_window/data/version_manager.hpp"

#include <vuq_roraravu_test/front_end.hpp>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

namespace rs = vuq_roraravu::roraravuservice;
namespace data = vuq_roraravu::ui::preferences_window::data;

struct Child {
    std::uint32_t pid;
    std::filesystem::path working_dir;
};

// Takes the shared child's token and gives it back at once.
Child visit_shared_child() {
    auto taken = rs::shared_service().take_process_io();
    if (!taken || !*taken) {
        ADD_FAILURE() << (taken ? "the token is lent out" : taken.error().full_text());
        return {};
    }
    Child child{(*taken)->process_io.pid(), (*taken)->log_file.parent_path()};
    rs::shared_service().return_process_io(std::move(**taken));
    return child;
}

// The value of `name` in the environment of process `pid`; none when it is not set.
std::optional<std::string> environment_of(std::uint32_t pid, const std::string& name) {
    const std::string environ = vuq_roraravu_test::read_file("/proc/" + std::to_string(pid) + "/environ");
    std::size_t start = 0;
    while (start < environ.size()) {
        const std::size_t end = std::min(environ.find('\0', start), environ.size());
        const std::string_view entry(environ.data() + start, end - start);
        if (entry.starts_with(name + "=")) return std::string(entry.substr(name.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

int folder_number(const std::filesystem::path& working_dir) {
    const std::string folder = working_dir.filename().native();
    return std::stoi(folder.substr(0, folder.find('_')));
}

bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

TEST(PreferencesApply, AChangedDebugValueEndsTheSharedChildAndTheNextRequestStartsOneWithIt) {
    vuq_roraravu_test::FrontEnd::get();
    ::unsetenv("GST_DEBUG");
    ::unsetenv("G_DEBUG");
    ::unsetenv("G_MESSAGES_DEBUG");
    data::PreferencesData preferences;
    data::version_manager::apply(preferences);

    const Child first = visit_shared_child();
    ASSERT_NE(first.pid, 0u);
    EXPECT_EQ(environment_of(first.pid, "GST_DEBUG"), std::nullopt);

    // The window size and the same texts again: the child stays.
    preferences.window_size = {640, 480};
    EXPECT_FALSE(data::version_manager::apply(preferences));
    EXPECT_TRUE(alive(first.pid));
    EXPECT_EQ(visit_shared_child().pid, first.pid);

    preferences.gst_debug = "vuq*:5";
    EXPECT_TRUE(data::version_manager::apply(preferences));
    EXPECT_FALSE(alive(first.pid));  // ended and reaped

    const Child second = visit_shared_child();
    ASSERT_NE(second.pid, 0u);
    EXPECT_NE(second.pid, first.pid);
    EXPECT_EQ(second.working_dir.filename(), std::to_string(folder_number(first.working_dir) + 1) + "_background_service");
    EXPECT_EQ(environment_of(second.pid, "GST_DEBUG"), "vuq*:5");
    EXPECT_EQ(environment_of(second.pid, "G_DEBUG"), std::nullopt);

    // Storing the same values again, as the preferences window does when it fills its entries.
    EXPECT_FALSE(data::version_manager::apply(preferences));
    EXPECT_EQ(visit_shared_child().pid, second.pid);
}

TEST(PreferencesApply, AChangeWhileATaskHoldsTheTokenFailsThatTasksNextRequest) {
    vuq_roraravu_test::FrontEnd::get();
    auto taken = rs::shared_service().take_process_io();
    ASSERT_TRUE(taken && *taken);
    rs::ProcessUniqueToken token = std::move(**taken);
    const auto old_pid = token.process_io.pid();

    data::PreferencesData preferences;
    preferences.g_debug_message = "all";
    ASSERT_TRUE(data::version_manager::apply(preferences));

    // The task's child is gone: its request fails instead of reaching a child with the old settings.
    EXPECT_FALSE(rs::is_recording(token.process_io));
    // Given back, the token of the old child is dropped; the next take starts a child with the new
    // environment.
    rs::shared_service().return_process_io(std::move(token));
    const Child next = visit_shared_child();
    ASSERT_NE(next.pid, 0u);
    EXPECT_NE(next.pid, old_pid);
    EXPECT_EQ(environment_of(next.pid, "G_MESSAGES_DEBUG"), "all");
}
