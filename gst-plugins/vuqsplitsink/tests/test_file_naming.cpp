// File naming in running pipelines, with a home folder of the test's own: the videos folder
// and its fall-back, user and host names, the time of a buffer without a stamp, malformed
// patterns, bare file names and folders that cannot be made.

#include "splitsink_test_support.hpp"

#include <glib/gstdio.h>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

using test_support::add_split_sink;
using test_support::Announced;
using test_support::run_pipeline;

namespace {

std::string fake_home;

// GLib reads the home and configuration folders once: they are set before GStreamer starts.
// The registry cache stays where it was, so that GStreamer does not scan its plug-ins again.
class FakeHomeEnvironment : public test_support::GstEnvironment {
public:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        if (std::getenv("XDG_CACHE_HOME") == nullptr && home != nullptr) {
            setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
        }
        gchar* dir = g_dir_make_tmp("vuqsplitsink-home-XXXXXX", nullptr);
        fake_home = dir;
        g_free(dir);
        setenv("HOME", fake_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (fake_home + "/config").c_str(), 1);
        test_support::GstEnvironment::SetUp();
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + fake_home + "'";
        [[maybe_unused]] int rc = std::system(command.c_str());
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new FakeHomeEnvironment);

struct Outcome {
    std::vector<std::string> paths;
    std::string error;
};

// A short recording (a single file) under the pattern.
Outcome record(const std::string& pattern, bool stamped = true) {
    const std::string chain = std::string("videotestsrc num-buffers=3 ! video/x-raw,width=32,height=32 ! ") +
                              (stamped ? "vuqabstimestamper ! " : "") +
                              "x264enc speed-preset=ultrafast ! h264parse name=main";
    GstElement* pipeline = gst_parse_launch(chain.c_str(), nullptr);
    Announced announced;
    GstElement* sink = add_split_sink(pipeline, pattern, announced, {"main"});
    Outcome outcome;
    outcome.error = run_pipeline(pipeline);
    outcome.paths = announced.paths;
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return outcome;
}

std::string current_year() {
    GDateTime* now = g_date_time_new_now_local();
    gchar* year = g_date_time_format(now, "%Y");
    std::string text = year;
    g_free(year);
    g_date_time_unref(now);
    return text;
}

std::string user_name() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "unknown";
}

bool is_file(const std::string& path) {
    return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

// GLib keeps a folder it once knew even when the settings lose it: once set, it stays.
void set_videos_folder(const char* line) {
    g_mkdir_with_parents((fake_home + "/config").c_str(), 0700);
    std::ofstream(fake_home + "/config/user-dirs.dirs") << line << "\n";
    g_reload_user_special_dirs_cache();
}

std::string videos_or_home() {
    const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    return videos != nullptr ? videos : fake_home;
}

} // namespace

TEST(SplitSinkFileNaming, VideosFolderOrHome) {
    ASSERT_EQ(g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS), nullptr);
    // No videos folder known: the home folder stands in, never a folder named "{VIDEO}".
    Outcome outcome = record("{VIDEO}/{USERNAME}/rec_{Y}.mkv");
    EXPECT_EQ(outcome.error, "");
    const std::string in_home = fake_home + "/" + user_name() + "/rec_" + current_year() + ".mkv";
    ASSERT_EQ(outcome.paths, std::vector<std::string>{in_home});
    EXPECT_TRUE(is_file(in_home));

    set_videos_folder("XDG_VIDEOS_DIR=\"$HOME/Filme\"");
    outcome = record("{VIDEO}/v.mkv");
    EXPECT_EQ(outcome.paths, std::vector<std::string>{fake_home + "/Filme/v.mkv"});
    EXPECT_TRUE(is_file(fake_home + "/Filme/v.mkv"));
}

TEST(SplitSinkFileNaming, HostAndUserNames) {
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const Outcome outcome = record(fake_home + "/{HOSTNAME}-{USERNAME:.3}.mkv");
    EXPECT_EQ(outcome.paths, std::vector<std::string>{fake_home + "/" + host + "-" + user_name().substr(0, 3) + ".mkv"});
}

TEST(SplitSinkFileNaming, BufferWithoutStampIsNamedAfterTheCurrentTime) {
    const auto before = static_cast<guint64>(g_get_real_time()) / 1'000'000;
    const Outcome outcome = record(fake_home + "/unstamped_{s}.mkv", false);
    const auto after = static_cast<guint64>(g_get_real_time()) / 1'000'000;
    ASSERT_EQ(outcome.paths.size(), 1u);
    const std::string& path = outcome.paths[0];
    const guint64 seconds = std::stoull(path.substr(path.rfind('_') + 1));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

// A pattern that cannot be read records nothing: no file under it, nor under the default one.
TEST(SplitSinkFileNaming, MalformedPatternRecordsNothing) {
    const Outcome outcome = record(fake_home + "/broken_{Y.mkv");
    EXPECT_NE(outcome.error.find("Malformed location pattern"), std::string::npos) << outcome.error;
    EXPECT_TRUE(outcome.paths.empty());
    for (const std::string& folder : {fake_home, videos_or_home()}) {
        GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
        if (dir == nullptr) continue;
        while (const gchar* name = g_dir_read_name(dir)) {
            EXPECT_FALSE(g_str_has_suffix(name, ".mkv")) << folder << "/" << name;
        }
        g_dir_close(dir);
    }
}

TEST(SplitSinkFileNaming, BareFileNameIsRelativeToTheWorkingFolder) {
    gchar* previous = g_get_current_dir();
    const std::string folder = fake_home + "/work";
    g_mkdir_with_parents(folder.c_str(), 0700);
    ASSERT_EQ(g_chdir(folder.c_str()), 0);
    const Outcome outcome = record("bare.mkv");
    EXPECT_EQ(g_chdir(previous), 0);
    g_free(previous);
    EXPECT_EQ(outcome.paths, std::vector<std::string>{"bare.mkv"});
    EXPECT_TRUE(is_file(folder + "/bare.mkv"));
}

TEST(SplitSinkFileNaming, FolderThatCannotBeMadeIsStillAnnounced) {
    const std::string blocker = fake_home + "/plain_file";
    std::ofstream(blocker) << "x";
    const Outcome outcome = record(blocker + "/sub/x.mkv");
    EXPECT_EQ(outcome.paths, std::vector<std::string>{blocker + "/sub/x.mkv"});
    // The file sink reports that it cannot open the file.
    EXPECT_NE(outcome.error, "");
}

// A name that is taken, by an earlier recording or any other file, gets a number: nothing already
// on disk is ever opened for writing.
TEST(SplitSinkFileNaming, ATakenNameGetsANumberAndTheFileThereIsKept) {
    const std::string taken = fake_home + "/taken.mkv";
    std::ofstream(taken) << "keep";
    Outcome first = record(taken);
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.paths, std::vector<std::string>{fake_home + "/taken_1.mkv"});
    Outcome second = record(taken);
    EXPECT_EQ(second.paths, std::vector<std::string>{fake_home + "/taken_2.mkv"});
    EXPECT_TRUE(is_file(fake_home + "/taken_2.mkv"));
    std::ifstream in(taken);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");

    // A dangling link is no free name either: writing there would create the link's target.
    const std::string link = fake_home + "/link.mkv";
    ASSERT_EQ(symlink((fake_home + "/elsewhere.mkv").c_str(), link.c_str()), 0);
    EXPECT_EQ(record(link).paths, std::vector<std::string>{fake_home + "/link_1.mkv"});
    EXPECT_FALSE(g_file_test((fake_home + "/elsewhere.mkv").c_str(), G_FILE_TEST_EXISTS));
}
