// File identity tags: the machine id files, the UUID chain and the muxer-ready handler.

#include "recording_support.hpp"

#include "gst_helper/ref.hpp"
#include "identity_tags/identity_tags.hpp"

#include <array>
#include <fstream>
#include <regex>

namespace {

using namespace vuq_roraravu_service_lib::roraravu;
using vuq_roraravu_service_lib::gst_helper::adopt;
using vuq_roraravu_service_lib::gst_helper::Ref;

// Writes the text to a file under the test root folder and returns its path; a file of the same
// name is replaced.
std::filesystem::path write_file(const std::string& name, const std::string& text) {
    auto path = service_test::folders().root / name;
    std::ofstream(path) << text;
    return path;
}

// read_machine_id tries the paths in order and takes the first one it can read, trimmed of
// surrounding whitespace. When none can be read, the error text contains the missing path.
TEST(IdentityTags, MachineIdComesFromTheFirstReadableFileTrimmed) {
    const auto missing = service_test::folders().root / "missing-machine-id";
    const auto etc = write_file("etc-machine-id", "0123456789abcdef\n");
    const auto dbus = write_file("dbus-machine-id", "  fedcba \n");
    EXPECT_EQ(read_machine_id(std::array{missing, etc}), "0123456789abcdef");
    // The dbus file comes first here, so its value wins even though the etc file is readable too.
    EXPECT_EQ(read_machine_id(std::array{dbus, etc}), "fedcba");
    auto none = read_machine_id(std::array{missing, missing});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("missing-machine-id"), std::string::npos);
}

// fresh starts with no previous UUID and distinct current and next ones. advance shifts the chain:
// previous takes current, current takes next, and a new next is drawn.
TEST(IdentityTags, UuidsAreRandomVersion4TextsThatMoveOn) {
    // Lowercase version-4 form: the third group begins with 4 and the fourth with 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    UUIDs uuids = UUIDs::fresh();
    EXPECT_FALSE(uuids.previous);
    EXPECT_TRUE(std::regex_match(uuids.current, form)) << uuids.current;
    EXPECT_NE(uuids.current, uuids.next);
    const UUIDs before = uuids;
    uuids.advance();
    EXPECT_EQ(uuids.previous, before.current);
    EXPECT_EQ(uuids.current, before.next);
    EXPECT_TRUE(std::regex_match(uuids.next, form));
    EXPECT_NE(UUIDs::fresh().current, UUIDs::fresh().current);
}

// Reads one string tag through the tag-setter interface. Gives nothing when the muxer has no tag
// list or lacks the tag. The element passed must implement GstTagSetter.
std::optional<std::string> tag(GstElement* muxer, const char* name) {
    const GstTagList* list = gst_tag_setter_get_tag_list(GST_TAG_SETTER(muxer));
    gchar* value = nullptr;
    if (list == nullptr || !gst_tag_list_get_string(list, name, &value)) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
}

// Each on_muxer_ready call, standing for a new file, sets the machine id and the three UUIDs and
// advances the chain. File n's previous is therefore file n-1's current, and file n's current is
// file n-1's next.
TEST(IdentityTags, HandlerChainsThreeFilesAndSkipsMuxersWithoutTags) {
    service_test::start_service_gstreamer();
    Ref<GstElement> muxer = adopt(gst_element_factory_make("matroskamux", nullptr));
    IdentityTags tags;
    tags.machine_id = "machine";
    struct File {
        std::optional<std::string> previous;
        std::optional<std::string> current;
        std::optional<std::string> next;
    };
    std::vector<File> files;
    for (int i = 0; i < 3; ++i) {
        // Tags are reset each round so that a read shows only what this call set, not values kept
        // from earlier rounds.
        gst_tag_setter_reset_tags(GST_TAG_SETTER(muxer.get()));
        on_muxer_ready(nullptr, muxer.get(), &tags);
        EXPECT_EQ(tag(muxer.get(), "RORARAVU_MACHINE_ID"), "machine");
        files.push_back(File{tag(muxer.get(), "PREVIOUS_UUID"), tag(muxer.get(), "CURRENT_UUID"), tag(muxer.get(), "NEXT_UUID")});
    }
    EXPECT_FALSE(files[0].previous);
    EXPECT_EQ(files[1].previous, files[0].current);
    EXPECT_EQ(files[1].current, files[0].next);
    EXPECT_EQ(files[2].previous, files[1].current);
    EXPECT_EQ(files[2].current, files[1].next);

    // A muxer without the tag-setter interface gets nothing and the chain does not move on.
    const std::string next = tags.uuids.current;
    Ref<GstElement> plain = adopt(gst_element_factory_make("identity", nullptr));
    on_muxer_ready(nullptr, plain.get(), &tags);
    // current unchanged means the chain was not advanced for a muxer without the tag-setter
    // interface.
    EXPECT_EQ(tags.uuids.current, next);

    // Without a machine id only the UUIDs are set.
    IdentityTags anonymous;
    Ref<GstElement> other = adopt(gst_element_factory_make("matroskamux", nullptr));
    // A default IdentityTags has no machine id.
    on_muxer_ready(nullptr, other.get(), &anonymous);
    EXPECT_FALSE(tag(other.get(), "RORARAVU_MACHINE_ID"));
    EXPECT_TRUE(tag(other.get(), "CURRENT_UUID"));
}

// connect_muxer_ready reports whether the sink offered the muxer-ready signal: vuqsplitsink does,
// fakesink does not.
TEST(IdentityTags, ConnectsOnlyToSinksWithTheSignal) {
    service_test::start_service_gstreamer();
    Ref<GstElement> split = adopt(gst_element_factory_make("vuqsplitsink", nullptr));
    EXPECT_TRUE(connect_muxer_ready(split.get(), std::nullopt));
    Ref<GstElement> fake = adopt(gst_element_factory_make("fakesink", nullptr));
    EXPECT_FALSE(connect_muxer_ready(fake.get(), std::nullopt));
}

// A small Matroska file of five frames.
std::filesystem::path small_recording(const std::string& name) {
    const auto path = service_test::folders().root / name;
    // Encodes five 32x32 frames with x264enc into a Matroska file at the path; recording_test::run
    // must return no error.
    Ref<GstElement> pipeline = adopt(gst_parse_launch(
        ("videotestsrc num-buffers=5 ! video/x-raw,width=32,height=32 ! x264enc ! matroskamux ! filesink location=" +
         path.native())
            .c_str(),
        nullptr));
    EXPECT_EQ(recording_test::run(pipeline.get(), std::nullopt), std::nullopt);
    return path;
}

TEST(IdentityTags, WrittenIntoTheClosedFileExactlyAndNothingElseIsTouched) {
    service_test::start_service_gstreamer();
    const auto path = small_recording("tagged.mkv");
    // The machine id value holds XML-special characters and both quote kinds, so it must come back
    // byte for byte, and the file must still be discoverable afterwards.
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"RORARAVU_MACHINE_ID", "a<b>&\"c' d"}, {"CURRENT_UUID", "1"}, {"NEXT_UUID", "2"}};
    ASSERT_TRUE(write_file_tags(FileTags{path.native(), tags, {}}));
    const auto in_file = recording_test::matroska_tags(path);
    for (const auto& [name, value] : tags) {
        EXPECT_EQ(in_file.count(name) ? in_file.at(name) : "(missing)", value) << name;
    }
    EXPECT_TRUE(recording_test::discover(path).ok);

    // An empty file (a start that never wrote) is left alone, silently.
    const auto empty = write_file("empty.mkv", "");
    // An empty file counts as success and stays at zero bytes.
    EXPECT_TRUE(write_file_tags(FileTags{empty.native(), tags, {}}));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);

    // A file that is gone (its folder was removed) cannot carry its tags: that is a failure, naming it.
    const auto gone = service_test::folders().root / "never-written.mkv";
    auto missing = write_file_tags(FileTags{gone.native(), tags, {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full_text().starts_with("The file '" + gone.native() + "' is gone"))
        << missing.error().full_text();

    // A file that is not Matroska is reported and stays as it was.
    const auto text = write_file("not-matroska.mkv", "just text\n");
    // A file that is not Matroska fails with a message naming mkvpropedit, and its first line is
    // then read back to show it is unchanged.
    auto refused = write_file_tags(FileTags{text.native(), tags, {}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full_text().find("mkvpropedit"), std::string::npos) << refused.error().full_text();
    std::ifstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "just text");
}

} // namespace
