// The camera source against the portal stand-in: only the remote's descriptor reaches
// pipewiresrc, and each failing answer ends the start with its message.

#include "support.hpp"

#include <vuq_gst_test/log_capture.hpp>

namespace {

using namespace xdg_test;

using Camera = WithPortal;

// READY alone must bring up pipewiresrc with the remote's descriptor as its fd, while the screen
// cast test below also gives pipewiresrc a node path. The downstream caps ask for 15/1, so the
// chain is expected to end in videorate, and it goes back to "" at NULL.
TEST_F(Camera, OnlyTheDescriptorReachesPipewiresrc) {
    SourcePipeline pipeline("vuqxdgcamera", "video/x-raw,framerate=15/1");
    ASSERT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    GstElement* pipewiresrc = pipeline.child("pipewiresrc");
    gint fd = -1;
    g_object_get(pipewiresrc, "fd", &fd, nullptr);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(string_property(G_OBJECT(pipewiresrc), "path"), "<NULL>");
    EXPECT_EQ(pipeline.target_factory(), "videorate");
    EXPECT_EQ(portal_->calls("Camera.AccessCamera").size(), 1u);
    EXPECT_EQ(portal_->calls("Camera.OpenPipeWireRemote").size(), 1u);
    ASSERT_EQ(pipeline.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(pipeline.target_factory(), "");
}

// The no-response and stuck cases end only through a bounded wait, and each start below must also
// finish within 8 s.
TEST_F(Camera, AnswersOfThePortalDecideTheStart) {
    short_bounds();
    struct Case {
        std::string scenario;
        std::string error;  // "" for a start that succeeds
        bool access_asked;
    };
    // The presence check comes before the access request, so both presence failures and the stuck
    // portal expect AccessCamera never to be logged.
    const std::vector<Case> cases{
        {"camera_present=false\n", "No camera is present", false},
        {"camera_present=error\n", "Cannot check is camera present", false},
        {"access_camera=error\n", "Cannot get camera access", true},
        {"access_camera=no-response\n", "Cannot get camera access", true},
        // A refused access is no failure of its own: opening the remote decides.
        {"access_camera=status:2\n", "", true},
        {"access_camera=status:2\nopen_pipewire_remote=error\n", "Cannot open pipe wire", true},
        {"stuck=true\n", "Cannot check is camera present", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        portal_->set_scenario(c.scenario);
        // Clearing the log per case makes the AccessCamera check below see only this case's calls.
        portal_->clear_log();
        // A capture of its own per case, so the count at the end counts only this start's ERROR
        // lines.
        test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_ERROR);
        SourcePipeline pipeline("vuqxdgcamera");
        const auto begin = std::chrono::steady_clock::now();
        const auto result = pipeline.set_state(GST_STATE_READY);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
        // Compares whether AccessCamera was logged at all with the case's access_asked.
        EXPECT_EQ(!portal_->calls("Camera.AccessCamera").empty(), c.access_asked);
        if (c.error.empty()) {
            EXPECT_EQ(result, GST_STATE_CHANGE_SUCCESS);
            continue;
        }
        EXPECT_EQ(result, GST_STATE_CHANGE_FAILURE);
        const auto error = pop_error(pipeline.bus());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(error->code, GST_RESOURCE_ERROR_OPEN_READ);
        EXPECT_EQ(error->text, c.error);
        EXPECT_EQ(log.count(c.error), 1u) << "the ERROR line holds the text without its causes";
    }
}

} // namespace
