// File identity tags: the machine id files, the UUID chain and the muxer-ready handler.

#include "recording_support.hpp"

#include "gst_helper/ref.hpp"
#include "identity_tags/identity_tags.hpp"
#include "identity_tags/matroska_tags.hpp"

#include <array>
#include <fstream>
#include <regex>

namespace {

using namespace vuq_roraravu_service_lib::roraravu;
using vuq_roraravu_service_lib::gst_helper::adopt;
using vuq_roraravu_service_lib::gst_helper::Ref;

std::filesystem::path write_file(const std::string& name, const std::string& text) {
    auto path = service_test::folders().root / name;
    std::ofstream(path) << text;
    return path;
}

TEST(IdentityTags, MachineIdComesFromTheFirstReadableFileTrimmed) {
    const auto missing = service_test::folders().root / "missing-machine-id";
    const auto etc = write_file("etc-machine-id", "0123456789abcdef\n");
    const auto dbus = write_file("dbus-machine-id", "  fedcba \n");
    EXPECT_EQ(read_machine_id(std::array{missing, etc}), "0123456789abcdef");
    EXPECT_EQ(read_machine_id(std::array{dbus, etc}), "fedcba");
    auto none = read_machine_id(std::array{missing, missing});
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("missing-machine-id"), std::string::npos);
}

TEST(IdentityTags, UuidsAreRandomVersion4TextsThatMoveOn) {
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

std::optional<std::string> tag(GstElement* muxer, const char* name) {
    const GstTagList* list = gst_tag_setter_get_tag_list(GST_TAG_SETTER(muxer));
    gchar* value = nullptr;
    if (list == nullptr || !gst_tag_list_get_string(list, name, &value)) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
}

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
    EXPECT_EQ(tags.uuids.current, next);

    // Without a machine id only the UUIDs are set.
    IdentityTags anonymous;
    Ref<GstElement> other = adopt(gst_element_factory_make("matroskamux", nullptr));
    on_muxer_ready(nullptr, other.get(), &anonymous);
    EXPECT_FALSE(tag(other.get(), "RORARAVU_MACHINE_ID"));
    EXPECT_TRUE(tag(other.get(), "CURRENT_UUID"));
}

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
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"RORARAVU_MACHINE_ID", "a<b>&\"c' d"}, {"CURRENT_UUID", "1"}, {"NEXT_UUID", "2"}};
    ASSERT_TRUE(write_file_tags(FileTags{path.native(), tags, {}, {}}));
    const auto in_file = recording_test::matroska_tags(path);
    for (const auto& [name, value] : tags) {
        EXPECT_EQ(in_file.count(name) ? in_file.at(name) : "(missing)", value) << name;
    }
    EXPECT_TRUE(recording_test::discover(path).ok);

    // An empty file (a start that never wrote) is left alone, silently.
    const auto empty = write_file("empty.mkv", "");
    EXPECT_TRUE(write_file_tags(FileTags{empty.native(), tags, {}, {}}));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);

    // A file that is gone (its folder was removed) cannot carry its tags: that is a failure, naming it.
    const auto gone = service_test::folders().root / "never-written.mkv";
    auto missing = write_file_tags(FileTags{gone.native(), tags, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().full_text().starts_with("The file '" + gone.native() + "' is gone"))
        << missing.error().full_text();

    // A file that is not Matroska is reported and stays as it was.
    const auto text = write_file("not-matroska.mkv", "just text\n");
    auto refused = write_file_tags(FileTags{text.native(), tags, {}, {}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full_text().find("mkvpropedit"), std::string::npos) << refused.error().full_text();
    std::ifstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "just text");
}

// Two video tracks, the first titled by its stream tags (which the muxer writes as that track's
// tags, with the encoder's name), the second without a title.
std::filesystem::path two_track_recording(const std::string& name) {
    const auto path = service_test::folders().root / name;
    Ref<GstElement> pipeline = adopt(gst_parse_launch(
        ("matroskamux name=mux ! filesink location=" + path.native() +
         " videotestsrc num-buffers=5 ! video/x-raw,width=32,height=32 ! taginject tags=title=left ! x264enc ! mux. "
         "videotestsrc num-buffers=5 ! video/x-raw,width=16,height=16 ! x264enc ! mux.")
            .c_str(),
        nullptr));
    EXPECT_EQ(recording_test::run(pipeline.get(), std::nullopt), std::nullopt);
    return path;
}

// Each track gets its own tags; what the muxer wrote for a track stays, the file-wide tags are
// written as before and the file still plays.
TEST(IdentityTags, TrackTagsJoinTheTagsTheMuxerWrote) {
    service_test::start_service_gstreamer();
    const auto path = two_track_recording("tracks.mkv");
    FileTags file{path.native(), {{"CURRENT_UUID", "1"}}, {}, {}};
    file.tracks = {TrackTags{1, {{"GEOMETRY", "32x32+0+0"}, {"SOURCE_ID", "4"}}},
                   TrackTags{2, {{"GEOMETRY", "16x16+32+0"}, {"SOURCE_ID", "4"}}}};
    ASSERT_TRUE(write_file_tags(file));
    const auto tracks = recording_test::matroska_track_tags(path);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks.at(1), (std::map<std::string, std::string>{
                                {"TITLE", "left"}, {"ENCODER", "x264"}, {"GEOMETRY", "32x32+0+0"}, {"SOURCE_ID", "4"}}));
    EXPECT_EQ(tracks.at(2).at("GEOMETRY"), "16x16+32+0");
    EXPECT_EQ(tracks.at(2).at("SOURCE_ID"), "4");
    EXPECT_EQ(recording_test::matroska_tags(path).at("CURRENT_UUID"), "1");
    EXPECT_TRUE(recording_test::discover(path).ok);

    // Written again (a later value), nothing is doubled.
    file.tracks = {TrackTags{1, {{"GEOMETRY", "8x8+0+0"}}}};
    ASSERT_TRUE(write_file_tags(file));
    EXPECT_EQ(recording_test::matroska_track_tags(path).at(1),
              (std::map<std::string, std::string>{
                  {"TITLE", "left"}, {"ENCODER", "x264"}, {"GEOMETRY", "8x8+0+0"}, {"SOURCE_ID", "4"}}));

    // A track the file does not have is an error, and the file stays as it was.
    const auto before = std::filesystem::file_size(path);
    auto refused = write_file_tags(FileTags{path.native(), {}, {TrackTags{3, {{"GEOMETRY", "1x1+0+0"}}}}, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full_text(), "The file has no track 3");
    EXPECT_EQ(std::filesystem::file_size(path), before);
}

TEST(IdentityTags, TrackNumbersAndTagsAreReadFromTheToolsOutput) {
    auto uids = track_uids(R"({"container":{"x":[1,{"y":null}]},"tracks":[)"
                           R"({"id":0,"properties":{"number":1,"uid":18446744073709551615,"codec_id":"V"}},)"
                           R"({"id":1,"properties":{"uid":7,"number":2}}],"warnings":[]})");
    ASSERT_TRUE(uids) << uids.error().full_text();
    EXPECT_EQ(*uids, (std::map<std::uint64_t, std::uint64_t>{{1, 18446744073709551615ull}, {2, 7}}));
    EXPECT_FALSE(track_uids("not json"));

    // The tag of that track alone is taken over (a same-named simple tag replaced); tags of other
    // tracks and of several targets are not.
    const std::string existing =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <!DOCTYPE Tags SYSTEM \"matroskatags.dtd\"> -->\n<Tags>\n"
        "  <Tag><Targets><TrackUID>7</TrackUID></Targets>\n"
        "    <Simple><Name>TITLE</Name><String>a &amp; b</String></Simple>\n"
        "    <Simple><Name>GEOMETRY</Name><String>old</String></Simple></Tag>\n"
        "  <Tag><Targets><TrackUID>8</TrackUID></Targets><Simple><Name>TITLE</Name><String>x</String></Simple></Tag>\n"
        "  <Tag><Targets><TrackUID>7</TrackUID><TrackUID>8</TrackUID></Targets>"
        "<Simple><Name>BOTH</Name><String>y</String></Simple></Tag>\n"
        "</Tags>\n";
    auto xml = track_tags_xml(existing, 7, {{"GEOMETRY", "2x2+0+0"}, {"SOURCE_ID", "<1>"}});
    ASSERT_TRUE(xml) << xml.error().full_text();
    EXPECT_EQ(*xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags>\n  <Tag>\n    <Targets>\n"
              "      <TrackUID>7</TrackUID>\n    </Targets>\n    <Simple>\n      <Name>TITLE</Name>\n"
              "      <String>a &amp; b</String>\n    </Simple>\n    <Simple>\n      <Name>GEOMETRY</Name>\n"
              "      <String>2x2+0+0</String>\n    </Simple>\n    <Simple>\n      <Name>SOURCE_ID</Name>\n"
              "      <String>&lt;1&gt;</String>\n    </Simple>\n  </Tag>\n</Tags>\n");
    auto fresh = track_tags_xml("", 9, {{"GEOMETRY", "1x1+0+0"}});
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->find("<TrackUID>9</TrackUID>"), std::string::npos) << *fresh;
    EXPECT_FALSE(track_tags_xml("<Tags><Tag>", 7, {}));
}

// The split sink's streams become tracks in the order of its pads, once they have caps; their
// geometry and source id come from their stream tags.
TEST(IdentityTags, StreamsBecomeTracksInPadOrder) {
    service_test::start_service_gstreamer();
    StreamTracks streams;
    std::vector<Ref<GstPad>> pads;
    for (const char* name : {"video", "audio_0", "video_aux_0"}) {
        pads.push_back(Ref<GstPad>(GST_PAD(gst_object_ref_sink(gst_pad_new(name, GST_PAD_SINK)))));
        streams.add_pad(pads.back().get());
    }
    auto stream_tags = [](const char* geometry) {
        GstTagList* list = gst_tag_list_new("SOURCE_ID", "2", nullptr);
        if (geometry != nullptr) gst_tag_list_add(list, GST_TAG_MERGE_APPEND, "GEOMETRY", geometry, nullptr);
        gst_tag_list_set_scope(list, GST_TAG_SCOPE_STREAM);
        return gst_event_new_tag(list);
    };
    auto send = [&](size_t pad, GstEvent* event) {
        streams.on_event(pads[pad].get(), event);
        gst_event_unref(event);
    };
    send(0, stream_tags("10x10+0+0"));
    send(2, stream_tags("10x10+10+0"));
    send(0, gst_event_new_caps(gst_caps_new_empty_simple("video/x-h264")));
    send(2, gst_event_new_caps(gst_caps_new_empty_simple("video/x-h264")));
    // The audio stream has no caps yet: it is no track, and the region stream after it is track 2.
    EXPECT_EQ(streams.tracks(), (std::vector<TrackTags>{TrackTags{1, {{"GEOMETRY", "10x10+0+0"}, {"SOURCE_ID", "2"}}},
                                                        TrackTags{2, {{"GEOMETRY", "10x10+10+0"}, {"SOURCE_ID", "2"}}}}));
    send(1, gst_event_new_caps(gst_caps_new_empty_simple("audio/x-opus")));
    send(1, stream_tags(nullptr));
    // Global tags are not a stream's.
    GstTagList* global = gst_tag_list_new("GEOMETRY", "1x1+0+0", nullptr);
    gst_tag_list_set_scope(global, GST_TAG_SCOPE_GLOBAL);
    send(2, gst_event_new_tag(global));
    EXPECT_EQ(streams.tracks(), (std::vector<TrackTags>{TrackTags{1, {{"GEOMETRY", "10x10+0+0"}, {"SOURCE_ID", "2"}}},
                                                        TrackTags{2, {{"SOURCE_ID", "2"}}},
                                                        TrackTags{3, {{"GEOMETRY", "10x10+10+0"}, {"SOURCE_ID", "2"}}}}));
}

} // namespace
