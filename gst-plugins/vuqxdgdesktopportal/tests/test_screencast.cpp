// The screen-cast source against the portal stand-in on a private bus: what the portal is
// asked, what pipewiresrc gets, what the token file holds, the chain's frame-rate element, and
// how each failing answer ends the start, closing the session it opened.

#include "support.hpp"

#include <gstvuqxdgdesktopportal/vuqxdgscreencast.hpp>

#include <vuq_gst_test/log_capture.hpp>

#include <fcntl.h>

namespace {

using namespace xdg_test;

// The exact text of a token file with a single entry: two-space indents, key then token, and no
// trailing newline.
std::string one_entry(const std::string& key, const std::string& token) {
    return "{\n  \"tokens\": {\n    \"" + key + "\": \"" + token + "\"\n  }\n}";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets its own DataHome, whose token_file and token_folder are where the source's tokens
// are kept.
class ScreenCast : public WithPortal {
protected:
    DataHome home_;
};

TEST_F(ScreenCast, NodeGoesToPipewiresrcAndTheTokenIsKeptForTheNextRun) {
    portal_->set_scenario("streams=42\nrestore_token=T\n");
    SourcePipeline pipeline("vuqxdgscreencast");
    g_object_set(pipeline.source(), "restore-token", "A", nullptr);

    ASSERT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    GstElement* pipewiresrc = pipeline.child("pipewiresrc");
    ASSERT_NE(pipewiresrc, nullptr);
    gint fd = -1;
    gint keepalive = 0;
    gboolean do_timestamp = FALSE;
    gboolean resend_last = FALSE;
    g_object_get(pipewiresrc, "fd", &fd, "keepalive-time", &keepalive, "do-timestamp", &do_timestamp,
                 "resend-last", &resend_last, nullptr);
    EXPECT_GE(fd, 0);
    // fcntl succeeds only on an open descriptor, so the fd handed over is still open in this
    // process.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the element keeps the remote open";
    EXPECT_EQ(string_property(G_OBJECT(pipewiresrc), "path"), "42");
    EXPECT_EQ(keepalive, 1000);
    EXPECT_TRUE(do_timestamp);
    EXPECT_TRUE(resend_last);
    EXPECT_EQ(portal_test::read_file(home_.token_file()), one_entry("A", "T"));

    auto selected = portal_->calls("ScreenCast.SelectSources");
    ASSERT_EQ(selected.size(), 1u);
    // The default source-type Monitor (enum 0) goes out as types 1, and the default Embedded (enum
    // 1) goes out as cursor_mode 2. Persist mode 2 is asked for because a restore key is set.
    for (const char* option : {"'types': <uint32 1>", "'multiple': <false>", "'cursor_mode': <uint32 2>",
                               "'persist_mode': <uint32 2>"}) {
        EXPECT_TRUE(contains(selected[0], option)) << option << " in " << selected[0];
    }
    EXPECT_FALSE(contains(selected[0], "restore_token")) << "a first run has no token to restore";
    EXPECT_TRUE(portal_->calls("Session.Close").empty()) << "the session lasts while the source captures";

    // The session is open while the source is at READY and is closed when it goes to NULL.
    ASSERT_EQ(pipeline.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(portal_->calls("Session.Close").size(), 1u);

    // The second start reads T back from the token file for key "A" and sends it. Its Start call,
    // the second one logged, carries an empty parent window string.
    ASSERT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    selected = portal_->calls("ScreenCast.SelectSources");
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_TRUE(contains(selected[1], "'restore_token': <'T'>")) << selected[1];
    EXPECT_TRUE(contains(selected[1], "'persist_mode': <uint32 2>")) << selected[1];
    EXPECT_TRUE(contains(portal_->calls("ScreenCast.Start")[1], "''")) << "an empty parent window";
}

// Without a restore key the source asks for persist mode 0, sends no token and never creates the
// token folder, even though the portal offers token T.
TEST_F(ScreenCast, WithoutRestoreKeyNothingPersists) {
    portal_->set_scenario("restore_token=T\n");
    SourcePipeline pipeline("vuqxdgscreencast");
    ASSERT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    const auto selected = portal_->calls("ScreenCast.SelectSources");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_TRUE(contains(selected[0], "'persist_mode': <uint32 0>")) << selected[0];
    EXPECT_FALSE(contains(selected[0], "restore_token"));
    EXPECT_FALSE(std::filesystem::exists(home_.token_folder()));
}

// Caps with a rate bring in videorate, which is removed at NULL and added again on the next start.
// Without linked caps there is no videorate, and the chain is expected to end in videoflip.
TEST_F(ScreenCast, FrameRateElementJoinsOnlyWhenDownstreamAsksForARate) {
    {
        SourcePipeline pipeline("vuqxdgscreencast", "video/x-raw,framerate=30/1");
        EXPECT_EQ(pipeline.target_factory(), "");
        ASSERT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        EXPECT_NE(pipeline.child("videorate"), nullptr);
        EXPECT_EQ(pipeline.target_factory(), "videorate");
        ASSERT_EQ(pipeline.set_state(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(pipeline.child("videorate"), nullptr);
        EXPECT_EQ(pipeline.target_factory(), "");
        // And again, as a recording that starts a second time.
        ASSERT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(pipeline.target_factory(), "videorate");
    }
    SourcePipeline unlinked("vuqxdgscreencast");
    ASSERT_EQ(unlinked.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(unlinked.child("videorate"), nullptr);
    EXPECT_EQ(unlinked.target_factory(), "videoflip");
}

// The source logs the portal's cursor modes and source types at LOG level. When it cannot read a
// set, it assumes Embedded or Monitor alone.
TEST_F(ScreenCast, OffersOfThePortalAreLoggedOrAssumed) {
    struct Case {
        std::string scenario;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases{
        {"", {"Available cursor modes: 0b111 (Hidden | Embedded | Metadata)",
              "Available source types: 0b111 (Monitor | Window | Virtual)"}},
        // Cursor modes came with version 2 of the interface.
        {"version=1\n", {"Cannot get available cursor modes, assuming Embedded is supported"}},
        {"cursor_modes=absent\nsource_types=absent\n",
         {"Cannot get available cursor modes, assuming Embedded is supported",
          "Cannot get available source types, assuming Monitor is supported"}},
        // A bit the portal does not define makes the set unreadable.
        {"source_types=9\n", {"Cannot get available source types, assuming Monitor is supported"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        portal_->set_scenario(c.scenario);
        test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_LOG);
        SourcePipeline pipeline("vuqxdgscreencast");
        EXPECT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
        for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST_F(ScreenCast, FailingAnswersEndTheStartAndCloseTheSession) {
    short_bounds();
    struct Case {
        std::string scenario;
        const char* source_type;
        std::string error;
        bool session_created;
    };
    // session_created says whether a close must follow. A check of the offered sets fails before
    // any session is asked for. A refused CreateSession is still logged but leaves nothing to
    // close, and no-reply is expected to be closed.
    const std::vector<Case> cases{
        {"cursor_modes=1\n", "monitor", "Cursor mode Embedded is not supported by the portal", false},
        {"source_types=3\n", "all", "Source type All is not supported by the portal", false},
        {"source_types=3\n", "virtual", "Source type Virtual is not supported by the portal", false},
        {"create_session=status:2\n", "monitor", "Cannot create session", false},
        {"create_session=no-reply\n", "monitor", "Cannot create session", true},
        {"select_sources=error\n", "monitor", "Cannot select source", true},
        // A cancelled selection alone does not stop the start.
        {"select_sources=status:1\nstart=status:1\n", "monitor", "Cannot get start session response", true},
        {"start=status:1\n", "monitor", "Cannot get start session response", true},
        {"start=no-response\n", "window", "Cannot start session", true},
        {"streams=\nrestore_token=portal-token-8086\n", "monitor", "No stream in response", true},
        {"open_pipewire_remote=error\n", "monitor", "Cannot open pipe wire", true},
        {"stuck=true\n", "monitor", "Cannot create screen cast", false},
    };
    test_support::LogCapture log("vuqxdgdesktopportal", GST_LEVEL_LOG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        portal_->set_scenario(c.scenario);
        portal_->clear_log();
        SourcePipeline pipeline("vuqxdgscreencast");
        gst_util_set_object_arg(G_OBJECT(pipeline.source()), "source-type", c.source_type);
        // Every case sets the same restore key, so a token the portal returns is stored under it.
        g_object_set(pipeline.source(), "restore-token", "restore-key-5150", nullptr);

        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s) << "every wait on the portal is bounded";
        const auto error = pop_error(pipeline.bus());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(error->code, GST_RESOURCE_ERROR_OPEN_READ);
        EXPECT_EQ(error->text, c.error);
        EXPECT_FALSE(error->has_debug);
        EXPECT_TRUE(log.contains(c.error));

        // A stuck portal logs "Dropped CreateSession", which does not match this prefix, so the
        // stuck case counts as not asked.
        const bool asked = !portal_->calls("ScreenCast.CreateSession").empty();
        EXPECT_EQ(asked, c.session_created || c.scenario.starts_with("create_session"));
        // A zero limit checks the log once, so a close that was not expected must already be
        // missing.
        EXPECT_TRUE(portal_->wait_for_call("Session.Close", c.session_created ? 30s : 0s) == c.session_created)
            << "the session is closed exactly when one was opened";
    }
    // A token of a session that then failed is still kept.
    EXPECT_EQ(portal_test::read_file(home_.token_file()), one_entry("restore-key-5150", "portal-token-8086"));
    // Neither the key nor the portal's token may appear in any captured log message.
    for (const auto& message : log.messages()) {
        EXPECT_FALSE(contains(message, "restore-key-5150")) << message;
        EXPECT_FALSE(contains(message, "portal-token-8086")) << message;
    }
    EXPECT_TRUE(log.contains("Changing restore-token from None to Some(\"********\")"));
}

// With no bus address and an empty XDG_RUNTIME_DIR, no session bus is found and the start fails on
// the connection. A bus without a portal connects, but the CreateSession call fails.
TEST(ScreenCastWithoutPortal, NoBusOrNoPortalEndTheStart) {
    ensure_registered();
    DataHome home;
    struct Case {
        const char* name;
        std::string error;
    };
    {
        SCOPED_TRACE("no bus");
        portal_test::TempDir runtime;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        SourcePipeline pipeline("vuqxdgscreencast");
        EXPECT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(pop_error(pipeline.bus())->text, "Cannot create screen cast");
    }
    {
        SCOPED_TRACE("a bus without portal");
        auto bus = portal_test::Standin::start("", false);
        ASSERT_NE(bus, nullptr);
        bus->use_bus();
        SourcePipeline pipeline("vuqxdgscreencast");
        EXPECT_EQ(pipeline.set_state(GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
        EXPECT_EQ(pop_error(pipeline.bus())->text, "Cannot create session");
    }
}

} // namespace
