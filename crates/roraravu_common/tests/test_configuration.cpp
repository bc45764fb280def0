// The configuration document: fixtures of every version load, save and upgrade; the default
// document's bytes; the error chains of load and save; and how saving treats folders and files.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "roraravu_common/configuration/cnf.hpp"
#include "roraravu_common/misc/misc.hpp"
#include "run_support_fixtures.hpp"

namespace fs = std::filesystem;
using roraravu_common::configuration::cnf::Configuration;
using roraravu_common::configuration::cnf::upgrade;

namespace {

const std::string fsi = "\u2068";
const std::string pdi = "\u2069";

using vuq_test::read_file;
using vuq_test::write_file;

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        roraravu_common::misc::init();
        std::string pattern = (fs::temp_directory_path() / "roraravu_config_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    // The chain of a failed load of `text`, outermost first, joined by " / ".
    std::string load_failure(std::string_view text) {
        fs::path path = dir_ / "c.json";
        write_file(path, text);
        auto loaded = Configuration::load(path);
        if (loaded) return "loaded version " + std::to_string(loaded->version());
        std::string out;
        for (const auto& message : loaded.error().chain()) out += (out.empty() ? "" : " / ") + message;
        return out;
    }

    fs::path data(std::string_view name) const { return fs::path(VUQ_TEST_DATA_DIR) / name; }

    fs::path dir_;
};

TEST_F(ConfigurationTest, FixturesOfEveryVersionLoadSaveAndUpgrade) {
    struct Fixture {
        std::string_view file;
        std::size_t version;
        std::string_view object_form;  // the same data in object form, as saved
        std::string_view upgraded;
    } fixtures[] = {
        {"version0_object.json", 0, "version0_object.json", "upgraded_from_version0.json"},
        {"version0_array.json", 0, "version0_object.json", "upgraded_from_version0.json"},
        {"version0_bare_object.json", 0, "version0_object.json", "upgraded_from_version0.json"},
        {"version0_bare_array.json", 0, "version0_object.json", "upgraded_from_version0.json"},
        {"version1_object.json", 1, "version1_object.json", "upgraded_from_version1.json"},
        {"version1_array.json", 1, "version1_object.json", "upgraded_from_version1.json"},
        {"version2_object.json", 2, "version2_object.json", "upgraded_from_version1.json"},
        {"version2_array.json", 2, "version2_object.json", "upgraded_from_version1.json"},
        {"version3_object.json", 3, "version3_object.json", "upgraded_from_version1.json"},
        {"version3_array.json", 3, "version3_object.json", "upgraded_from_version1.json"},
        {"version4_object.json", 4, "version4_object.json", "upgraded_from_version1.json"},
        {"version4_array.json", 4, "version4_object.json", "upgraded_from_version1.json"},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        auto loaded = Configuration::load(data(f.file));
        ASSERT_TRUE(loaded) << loaded.error().full_text();
        EXPECT_EQ(loaded->version(), f.version);

        // Saving writes the version as read, in the pretty object form, and reads back equal.
        fs::path saved = dir_ / "saved.json";
        ASSERT_TRUE(loaded->save(saved));
        EXPECT_EQ(read_file(saved), read_file(data(f.object_form)));
        auto reloaded = Configuration::load(saved);
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(*reloaded, *loaded);

        Configuration current(upgrade(std::move(*loaded)));
        EXPECT_EQ(current.to_json(), read_file(data(f.upgraded)));
    }
}

TEST_F(ConfigurationTest, DefaultDocumentIsTheExactBytes) {
    fs::path path = dir_ / "new.json";
    ASSERT_TRUE(Configuration().save(path));
    const std::string expected =
        "{\n  \"version4\": {\n    \"sources\": [],\n    \"record_file_properties\": {}\n  }\n}";
    EXPECT_EQ(expected.size(), 75u);
    EXPECT_EQ(read_file(path), expected);
    auto loaded = Configuration::load(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, Configuration());
    EXPECT_EQ(upgrade(*loaded), roraravu_common::configuration::version4::cnf::ConfigurationData{});
}

TEST_F(ConfigurationTest, LoadFailuresCarryTheCatalogueMessageOverTheCause) {
    const std::string parse = "Cannot parse configuration file '" + fsi + (dir_ / "c.json").string() + pdi + "' / ";
    const std::string read = "Cannot read configuration file '" + fsi + (dir_ / "c.json").string() + pdi + "' / ";
    const std::string versions = "expected one of `version0`, `version1`, `version2`, `version3`, `version4`";
    const std::string default_text =
        "{\n  \"version4\": {\n    \"sources\": [],\n    \"record_file_properties\": {}\n  }\n}";
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", parse + "EOF while parsing a value at line 1 column 0"},
        {" \t\r\n", parse + "EOF while parsing a value at line 2 column 0"},
        {"\xef\xbb\xbf" + default_text, parse + "expected value at line 1 column 1"},
        {"{\"version4\": \"\xff\"}", read + "stream did not contain valid UTF-8"},
        {"\"version4\"", parse + "invalid type: unit variant, expected newtype variant"},
        {"\"version5\"", parse + "unknown variant `version5`, " + versions + " at line 1 column 10"},
        {R"({"version5": {}})", parse + "unknown variant `version5`, " + versions + " at line 1 column 11"},
        {R"({"Version4": {}})", parse + "unknown variant `Version4`, " + versions + " at line 1 column 11"},
        {R"({})", parse + "expected value at line 1 column 2"},
        {R"({5: {}})", parse + "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {R"({"version4" {}})", parse + "expected `:` at line 1 column 13"},
        {R"({"version4": 5})", parse + "invalid type: integer `5`, expected struct ConfigurationData at line 1 column 14"},
        {R"({"version4": {"sources": [], "record_file_properties": {}}, "version3": {}})",
         parse + "expected value at line 1 column 58"},
        {R"({"version4": {"sources": [], "record_file_properties": {}})", parse + "EOF while parsing an object at line 1 column 58"},
        {R"({"version0": {}})", parse + "missing field `video_profiles` at line 1 column 15"},
        {default_text + "\n\n  \r\n", "loaded version 4"},
        {default_text + " x", parse + "trailing characters at line 6 column 3"},
        // Without the version key the text is version 0 data; unknown members do not hinder that.
        {R"({"extra": [1], "video_profiles": [], "video_source": ["k", {}, "p", "Any"], "audio_profiles": [],)"
         R"( "audio_sources": [], "record_file_properties": {}})",
         "loaded version 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(load_failure(c.text), c.expected) << c.text;

    auto missing = Configuration::load(dir_ / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(),
              (std::vector<std::string>{"Cannot read configuration file '" + fsi + (dir_ / "missing.json").string() + pdi + "'",
                                        "No such file or directory (os error 2)"}));
}

TEST_F(ConfigurationTest, SaveCreatesMissingFoldersAndReportsWhatFails) {
    // Two missing levels are created, then the file.
    fs::path nested = dir_ / "a" / "b" / "c.json";
    ASSERT_TRUE(Configuration().save(nested));
    EXPECT_TRUE(fs::is_regular_file(nested));

    // A bare file name is saved in the working folder without creating anything.
    fs::path previous = fs::current_path();
    fs::current_path(dir_);
    auto bare = Configuration().save("bare.json");
    fs::current_path(previous);
    ASSERT_TRUE(bare) << bare.error().full_text();
    EXPECT_TRUE(fs::is_regular_file(dir_ / "bare.json"));

    // A regular file where the folder should be: the folder cannot be created.
    write_file(dir_ / "file", "x");
    auto below_file = Configuration().save(dir_ / "file" / "c.json");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().chain(),
              (std::vector<std::string>{"Cannot create path '" + fsi + (dir_ / "file").string() + "/" + pdi + "'",
                                        "File exists (os error 17)"}));

    // A folder where the file should be: the file cannot be written, and nothing is left behind.
    fs::create_directory(dir_ / "taken");
    auto onto_folder = Configuration().save(dir_ / "taken");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().message(), "Cannot write configuration file '" + fsi + (dir_ / "taken").string() + pdi + "'");
    EXPECT_EQ(onto_folder.error().chain().at(1), "Is a directory (os error 21)");
}

TEST_F(ConfigurationTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
    fs::path path = dir_ / "c.json";
    mode_t old_mask = ::umask(022);
    ASSERT_TRUE(Configuration().save(path));
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // An existing file keeps its permission bits; a longer old content leaves nothing behind.
    write_file(path, std::string(1000, ' '));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(Configuration().save(path));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::file_size(path), 75u);

    // No temporary file remains beside the target.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);

    // A link is written through, not replaced.
    fs::create_directory(dir_ / "real");
    fs::create_symlink(dir_ / "real" / "target.json", dir_ / "link.json");
    write_file(dir_ / "real" / "target.json", "old");
    ASSERT_TRUE(Configuration().save(dir_ / "link.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_EQ(fs::file_size(dir_ / "real" / "target.json"), 75u);
}

TEST_F(ConfigurationTest, SaveWritesIntoWhatIsNotARegularFileAndCreatesTheTargetOfADanglingLink) {
    // A FIFO stays a FIFO: its reader gets the document. The reader end is opened first (and
    // read without blocking), so the save finds a reader and a failure cannot hang the test.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(Configuration().save(fifo));
    char buffer[256];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(got, 75);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A character device (a null device of our own) stays a device.
    const fs::path device = dir_ / "null";
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        ASSERT_TRUE(Configuration().save(device));
        EXPECT_TRUE(fs::is_character_file(device));
    }

    // A link to a file that does not exist yet: the file is created, the link stays, also
    // through a chain of relative links.
    fs::create_directory(dir_ / "real");
    fs::create_symlink("real/new.json", dir_ / "dangling.json");
    fs::create_symlink("dangling.json", dir_ / "chain.json");
    ASSERT_TRUE(Configuration().save(dir_ / "chain.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
    EXPECT_EQ(read_file(dir_ / "real" / "new.json").size(), 75u);
}

// No save waits for the reader of a FIFO (it hung in open()), and a file the program keeps is only
// ever written as a regular file: a FIFO, a device or a link to one is refused and left as it is.
TEST_F(ConfigurationTest, NoSaveWaitsForAFifoAndKeptFilesAreRegularFiles) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir_ / "null.json");
    const auto started = std::chrono::steady_clock::now();
    auto unread = Configuration().save(fifo);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().chain(),
              (std::vector<std::string>{"Cannot write configuration file '" + fsi + fifo.string() + pdi + "'",
                                        "Nobody reads from the FIFO", "No such device or address (os error 6)"}));
    for (const fs::path& path : {fifo, dir_ / "null.json"}) {
        auto kept = Configuration().save(path, vuq_base::files::Target::RegularFile);
        ASSERT_FALSE(kept) << path;
        EXPECT_EQ(kept.error().chain().at(1), "Not a regular file");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(fs::read_symlink(dir_ / "null.json"), "/dev/null");
}

TEST_F(ConfigurationTest, ReadOnlyFolderAndFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::path folder = dir_ / "locked";
    fs::create_directory(folder);
    write_file(folder / "c.json", "old");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    // A new file cannot be made there.
    auto created = Configuration().save(folder / "new.json");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().chain(),
              (std::vector<std::string>{"Cannot write configuration file '" + fsi + (folder / "new.json").string() + pdi + "'",
                                        "Permission denied (os error 13)"}));
    // An existing writable file is still rewritten, in place.
    ASSERT_TRUE(Configuration().save(folder / "c.json"));
    EXPECT_EQ(fs::file_size(folder / "c.json"), 75u);

    // A file made read-only is not replaced, even in a writable folder.
    write_file(dir_ / "ro.json", "old");
    fs::permissions(dir_ / "ro.json", fs::perms::owner_read);
    auto read_only = Configuration().save(dir_ / "ro.json");
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().chain().at(1), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(dir_ / "ro.json"), "old");
}

TEST_F(ConfigurationTest, SavingAnOlderVersionKeepsIt) {
    auto loaded = Configuration::load(data("version0_object.json"));
    ASSERT_TRUE(loaded);
    fs::path path = dir_ / "v0.json";
    ASSERT_TRUE(loaded->save(path));
    EXPECT_EQ(read_file(path).substr(0, 36), "{\n  \"version0\": {\n    \"version\": 3,\n");
}

}  // namespace
