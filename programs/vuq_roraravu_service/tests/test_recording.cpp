// The recording graph end to end: configurations in, Matroska files out, split by time, with the
// created-files list, the stream tags and the file identity tags; and the build's error texts.

#include "probe_elements.hpp"
#include "recording_support.hpp"
#include "test_encoder.hpp"

#include "gst_helper/element_walk.hpp"
#include "identity_tags/identity_tags.hpp"
#include "roraravu/queries.hpp"

#include <map>
#include <regex>
#include <set>

namespace {

using namespace recording_test;
using vuq_roraravu_service_lib::gst_helper::create_record_elements;
using vuq_roraravu_service_lib::gst_helper::CreatedLocations;
using v4::property::Property;

// Each test builds into a fresh pipeline through create_record_elements, with the split sink named
// "sink_element" so tests can fetch it back, while created_ gathers the file paths the recording
// reports.
class Recording : public ::testing::Test {
protected:
    void SetUp() override { service_test::start_service_gstreamer(); }

    Ref<GstElement> new_pipeline() { return adopt(gst_pipeline_new("pipeline")); }

    // Every build in a test gets the same created_ list, so paths add up across builds unless
    // created_ is replaced first.
    vuq_base::Result<void> build(GstElement* pipeline, const v4::cnf::ConfigurationData& data) {
        return create_record_elements(created_, GST_PIPELINE(pipeline), data, "sink_element");
    }

    // gst_bin_get_by_name returns a new reference or null, which the Ref takes ownership of.
    Ref<GstElement> split_sink(GstElement* pipeline) {
        return adopt(gst_bin_get_by_name(GST_BIN(pipeline), "sink_element"));
    }

    // Builds and runs a recording to its end; the one file it must have written goes to `path`.
    void record_one_file(const v4::cnf::ConfigurationData& data, std::filesystem::path& path) {
        Ref<GstElement> pipeline = new_pipeline();
        auto built = build(pipeline.get(), data);
        ASSERT_TRUE(built) << built.error().full_text();
        // No timeout is given; a nullopt result from run means the pipeline ended without an
        // error.
        ASSERT_EQ(run(pipeline.get(), std::nullopt), std::nullopt);
        const auto paths = paths_of(*created_);
        // Exactly one file is required, so this helper serves only recordings too short to split.
        ASSERT_EQ(paths.size(), 1u);
        path = paths[0];
    }

    // Shared so the recording can keep reporting paths into it; one test drops the test's share
    // while recording.
    std::shared_ptr<CreatedLocations> created_ = std::make_shared<CreatedLocations>();
};

// Tag lists of the muxer per file, as the identity handler left them.
std::optional<std::string> tag_text(const GstTagList* list, const char* tag) {
    // gst_tag_list_get_string hands back a new copy that is freed here; a null list or a missing
    // tag gives nullopt.
    gchar* value = nullptr;
    if (list == nullptr || !gst_tag_list_get_string(list, tag, &value)) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
}

using IdentityTags = std::map<std::string, std::string>;

// Filled from the muxer-ready signal on a streaming thread and read by the test thread after the
// run, hence the mutex; one entry per muxer, in the order the signal fired.
struct MuxerTags {
    std::mutex mutex;
    std::vector<IdentityTags> files;
};

// Copies only those of the four identity tags that are present on the muxer's tag setter, so an
// absent tag stays absent in the map.
void collect_muxer_tags(GstElement*, GstElement* muxer, gpointer data) {
    auto* tags = static_cast<MuxerTags*>(data);
    const GstTagList* list = gst_tag_setter_get_tag_list(GST_TAG_SETTER(muxer));
    IdentityTags file;
    for (const char* name : {"RORARAVU_MACHINE_ID", "PREVIOUS_UUID", "CURRENT_UUID", "NEXT_UUID"}) {
        if (auto value = tag_text(list, name)) file[name] = *value;
    }
    std::lock_guard lock(tags->mutex);
    tags->files.push_back(std::move(file));
}

// Returns nullopt for an absent tag, so the first file's missing PREVIOUS_UUID can be compared
// directly.
std::optional<std::string> tag_of(const IdentityTags& tags, const char* name) {
    auto found = tags.find(name);
    return found != tags.end() ? std::optional<std::string>(found->second) : std::nullopt;
}

// SOURCE_ID values of the tag events arriving at the split sink, by the sink pad's template
// (encoders repeat tag events, so each value counts once).
struct StreamTags {
    // Guards source_ids, which probes fill from streaming threads; seen() returns a copy taken
    // under the lock.
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> source_ids;

    void watch(GstElement* split_sink);
    std::map<std::string, std::set<std::string>> seen() {
        std::lock_guard lock(mutex);
        return source_ids;
    }
};

// Passes every event through; only tag events that carry SOURCE_ID are recorded, keyed by the pad
// template's name such as "audio_%u", so all request pads of one template share a set, and "?"
// stands for a pad without a template.
GstPadProbeReturn watch_tags(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_TAG) return GST_PAD_PROBE_OK;
    GstTagList* list = nullptr;
    gst_event_parse_tag(event, &list);
    if (auto id = tag_text(list, "SOURCE_ID")) {
        auto* tags = static_cast<StreamTags*>(data);
        GstPadTemplate* templ = GST_PAD_PAD_TEMPLATE(pad);
        std::lock_guard lock(tags->mutex);
        tags->source_ids[templ != nullptr ? GST_PAD_TEMPLATE_NAME_TEMPLATE(templ) : "?"].insert(*id);
    }
    return GST_PAD_PROBE_OK;
}

// Probes only the sink pads present at the call, under the object lock that guards the pad list,
// so it must run after the build has requested the pads and before the pipeline plays; the probes
// hold this pointer, so the StreamTags must outlive the run.
void StreamTags::watch(GstElement* split_sink) {
    GST_OBJECT_LOCK(split_sink);
    for (GList* item = split_sink->sinkpads; item != nullptr; item = item->next) {
        gst_pad_add_probe(GST_PAD(item->data), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, watch_tags, this, nullptr);
    }
    GST_OBJECT_UNLOCK(split_sink);
}

TEST_F(Recording, TheSourceIsLinkedByTheConfiguredPadName) {
    // Registers a test source with the two static pads "first" and "second".
    service_test::register_two_pads_source();
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source("vuqtesttwopads", {}, {pad("second", fast_h264())}));
    data.record_file_properties = file_properties(output_folder("by_name"));
    Ref<GstElement> pipeline = new_pipeline();
    ASSERT_TRUE(build(pipeline.get(), data));
    // The build gives the first instance of the factory its default name, the factory name
    // followed by 0.
    Ref<GstElement> two = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "vuqtesttwopads0"));
    ASSERT_TRUE(two);
    Ref<GstPad> first = adopt(gst_element_get_static_pad(two.get(), "first"));
    Ref<GstPad> second = adopt(gst_element_get_static_pad(two.get(), "second"));
    EXPECT_FALSE(gst_pad_is_linked(first.get()));
    EXPECT_TRUE(gst_pad_is_linked(second.get()));
}

TEST_F(Recording, LiveVideoAndAudioGiveOnePlayableMatroskaFileWithBothStreams) {
    const auto folder = output_folder("live");
    v4::cnf::ConfigurationData data{{live_video(), live_audio()}, file_properties(folder)};
    Ref<GstElement> pipeline = new_pipeline();
    ASSERT_TRUE(build(pipeline.get(), data)) << build(new_pipeline().get(), data).error().full_text();

    Ref<GstElement> sink = split_sink(pipeline.get());
    ASSERT_TRUE(sink);
    StreamTags stream_tags;
    stream_tags.watch(sink.get());
    // One request pad for the video chain and one for the audio chain.
    EXPECT_EQ(sink->numsinkpads, 2);

    // 2.5 s of both streams reach the sink before the end of the stream is sent.
    ASSERT_EQ(run_until_received(pipeline.get(), sink.get(), 2500 * GST_MSECOND), std::nullopt);

    const auto paths = paths_of(*created_);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(std::filesystem::path(paths[0]).parent_path(), folder);
    const Discovered file = discover(paths[0]);
    ASSERT_TRUE(file.ok) << paths[0];
    EXPECT_EQ(file.video, std::vector<std::string>{"video/x-h264"});
    EXPECT_EQ(file.audio, std::vector<std::string>{"audio/x-opus"});
    // The duration bound stays below the 2.5 s that reached the sink.
    EXPECT_GE(file.duration, 1500 * GST_MSECOND);
    EXPECT_EQ(file.width, 320);

    // The video chain is source 0, the audio chain source 1; only audio streams carry the tag.
    EXPECT_EQ(stream_tags.seen(), (std::map<std::string, std::set<std::string>>{{"audio_%u", {"1"}}}));
}

TEST_F(Recording, SplitsAfterTheSetMinutesIntoFilesThatTogetherHoldTheWholeTimeAndChainTheirIdentity) {
    // 75 s of stream time from sources that are not live, so the test takes a few seconds.
    const auto folder = output_folder("split");
    v4::cnf::ConfigurationData data;
    // 75 × 30 = 2250 buffers at 30/1 make 75 s of stream time; 64x48 keeps encoding fast.
    data.sources.push_back(source(
        "videotestsrc", props({{"num-buffers", Property::i32(75 * 30)}}),
        {pad("src", fast_h264(),
             v4::capability::Capability::string("video/x-raw, width=(int)64, height=(int)48, framerate=(fraction)30/1"))}));
    // The second argument is the split time in minutes, so 75 s should give a file of about 60 s
    // and one of about 15 s.
    data.record_file_properties = file_properties(folder, 1);
    Ref<GstElement> pipeline = new_pipeline();
    ASSERT_TRUE(build(pipeline.get(), data));

    Ref<GstElement> sink = split_sink(pipeline.get());
    // Without a machine ID the identity handler gets nullopt, and the machine tag checks at the
    // end are skipped.
    auto machine_id = vuq_roraravu_service_lib::roraravu::read_machine_id();
    auto identity = vuq_roraravu_service_lib::roraravu::connect_muxer_ready(
        sink.get(), machine_id ? std::optional<std::string>(*machine_id) : std::nullopt);
    // connect_muxer_ready attaches the identity handler to muxer-ready; finish is called once the
    // run has ended, before any tags are checked.
    ASSERT_TRUE(identity);
    MuxerTags muxer_tags;
    // Connected after the identity handler, so it sees the tags that handler set on each muxer.
    g_signal_connect_after(sink.get(), "muxer-ready", G_CALLBACK(collect_muxer_tags), &muxer_tags);

    ASSERT_EQ(run(pipeline.get(), std::nullopt), std::nullopt);
    identity->finish();

    const auto paths = paths_of(*created_);
    ASSERT_EQ(paths.size(), 2u);
    GstClockTime total = 0;
    for (const auto& path : paths) {
        const Discovered file = discover(path);
        ASSERT_TRUE(file.ok) << path;
        EXPECT_EQ(file.video.size(), 1u);
        total += file.duration;
    }
    // The first file holds at least 59 s, so the split falls near the one-minute mark.
    EXPECT_GE(discover(paths[0]).duration, 59 * GST_SECOND);
    // The two durations add up to 75 s within 1 s, so the split neither loses nor repeats stream
    // time.
    EXPECT_NEAR(static_cast<double>(total) / GST_SECOND, 75.0, 1.0);

    // File 1: current A, next B, no previous; file 2: previous A, current B, next C. The muxers
    // were given the tags, and the files carry them.
    std::lock_guard lock(muxer_tags.mutex);
    ASSERT_EQ(muxer_tags.files.size(), 2u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::map<std::string, std::string> in_file;
        // Only the tags the muxer was given are compared; the file may carry others as well.
        for (const auto& [name, value] : matroska_tags(paths[i])) {
            if (muxer_tags.files[i].contains(name)) in_file[name] = value;
        }
        EXPECT_EQ(in_file, muxer_tags.files[i]) << paths[i];
    }
    const IdentityTags& first = muxer_tags.files[0];
    const IdentityTags& second = muxer_tags.files[1];
    // Lowercase random UUID: "4" in the version position and one of 8, 9, a or b in the variant
    // position.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto a = tag_of(first, "CURRENT_UUID");
    const auto b = tag_of(first, "NEXT_UUID");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, uuid)) << *a;
    EXPECT_EQ(tag_of(first, "PREVIOUS_UUID"), std::nullopt);
    EXPECT_EQ(tag_of(second, "PREVIOUS_UUID"), a);
    EXPECT_EQ(tag_of(second, "CURRENT_UUID"), b);
    const auto c = tag_of(second, "NEXT_UUID");
    ASSERT_TRUE(c);
    // The second file's successor gets a new UUID, not a repeat of either earlier one.
    EXPECT_NE(*c, *a);
    EXPECT_NE(*c, *b);
    if (machine_id) {
        EXPECT_EQ(tag_of(first, "RORARAVU_MACHINE_ID"), *machine_id);
        EXPECT_EQ(tag_of(second, "RORARAVU_MACHINE_ID"), *machine_id);
    }
}

TEST_F(Recording, AnEncoderWhoseOutputTheMuxerRefusesGetsAParser) {
    // openh264enc writes byte-stream H.264; the Matroska muxer takes AVC.
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source("videotestsrc", props({{"num-buffers", Property::i32(30)}}),
                                  {pad("src", encoder("openh264enc"),
                                       v4::capability::Capability::string("video/x-raw, width=(int)64, height=(int)48"))}));
    data.record_file_properties = file_properties(output_folder("parser"));
    Ref<GstElement> pipeline = new_pipeline();
    ASSERT_TRUE(build(pipeline.get(), data));
    // The parser is added to the pipeline itself, not nested in a bin, as the parent check below
    // requires.
    Ref<GstElement> parser =
        vuq_roraravu_service_lib::gst_helper::find_element_by_factory(GST_BIN(pipeline.get()), "h264parse");
    ASSERT_TRUE(parser);
    EXPECT_EQ(GST_OBJECT_PARENT(parser.get()), GST_OBJECT(pipeline.get()));
    ASSERT_EQ(run(pipeline.get(), std::nullopt), std::nullopt);
    const auto paths = paths_of(*created_);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(discover(paths[0]).video, std::vector<std::string>{"video/x-h264"});
}

TEST_F(Recording, AnEncoderCapsFilterOfAnotherSizeIsScaledTo) {
    // The source gives 1280x720 while the encoder's caps filter asks for 640x360, so the chain
    // must scale; the file's width shows that it did.
    v4::encoder::Encoder scaled = fast_h264();
    scaled.caps_filter = v4::capability::Capability::string("video/x-raw, width=(int)640, height=(int)360");
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source(
        "videotestsrc", props({{"num-buffers", Property::i32(10)}}),
        {pad("src", scaled,
             v4::capability::Capability::string("video/x-raw, width=(int)1280, height=(int)720, framerate=(fraction)30/1"))}));
    data.record_file_properties = file_properties(output_folder("scaled"));
    std::filesystem::path path;
    ASSERT_NO_FATAL_FAILURE(record_one_file(data, path));
    EXPECT_EQ(discover(path).width, 640);
}

// Resetting created_ drops the test's share of the list; the recording must still end without
// error and leave exactly one entry in its folder.
TEST_F(Recording, TheCreatedListMayGoAwayWhileRecording) {
    const auto folder = output_folder("dropped");
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source("audiotestsrc", props({{"num-buffers", Property::i32(20)}}),
                                  {pad("src", encoder("opusenc"))}));
    data.record_file_properties = file_properties(folder);
    Ref<GstElement> pipeline = new_pipeline();
    ASSERT_TRUE(build(pipeline.get(), data));
    created_.reset();
    EXPECT_EQ(run(pipeline.get(), std::nullopt), std::nullopt);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(Recording, BuildErrorsNameTheirCause) {
    // A valid video source; two of them trigger the one-video-stream limit.
    const auto plain_video = [] {
        return source("videotestsrc", {}, {pad("src", fast_h264())});
    };
    // chain holds the expected messages in the order error().chain() returns them, as in "Cannot
    // create video source videotestsrc" followed by "Encoder not specified".
    struct Case {
        const char* what;
        std::vector<v4::source::Source> sources;
        std::vector<std::string> chain;
    };
    const std::vector<Case> cases{
        {"no source", {}, {"No source configured"}},
        {"second video stream", {plain_video(), plain_video()}, {"Only one video stream is supported"}},
        {"unknown pad",
         {source("videotestsrc", {}, {pad("nosuch", fast_h264())})},
         {"Cannot find source pad of name 'nosuch' of source 'videotestsrc'"}},
        {"video pad without encoder",
         {source("videotestsrc", {}, {pad("src", std::nullopt)})},
         {"Cannot create video source videotestsrc", "Encoder not specified"}},
        {"audio pad without encoder",
         {source("audiotestsrc", {}, {pad("src", std::nullopt)})},
         {"Cannot create audio source audiotestsrc", "Encoder not configured"}},
        {"unknown encoder",
         {source("videotestsrc", {}, {pad("src", encoder("nosuchenc"))})},
         {"Cannot create video source videotestsrc", "Cannot find element factory of name 'nosuchenc'"}},
    };
    for (const Case& c : cases) {
        Ref<GstElement> pipeline = new_pipeline();
        // "/tmp" serves as the output folder because none of these builds gets as far as
        // recording.
        auto built = build(pipeline.get(), v4::cnf::ConfigurationData{c.sources, file_properties("/tmp")});
        ASSERT_FALSE(built) << c.what;
        EXPECT_EQ(built.error().chain(), c.chain) << c.what;
        // The split sink stands in the pipeline whatever failed after it.
        EXPECT_TRUE(split_sink(pipeline.get())) << c.what;
    }
}

TEST_F(Recording, SegmentedEncoderInConstantQpVfrModeIsRefusedOnlyTogetherWithAudio) {
    // With rc-mode at the value set here, video alone builds, an added audio source makes the
    // build fail with the message below, and the same encoder without the property builds with
    // audio.
    ASSERT_TRUE(service_test::register_test_encoder("vuqnvh264enc"));
    auto constqp_vfr = encoder("vuqnvh264enc", props({{"rc-mode", Property::enumeration(v4::enums::EnumValue(999))}}));
    v4::cnf::ConfigurationData video_only{{source("videotestsrc", {}, {pad("src", constqp_vfr)})}, file_properties("/tmp")};
    EXPECT_TRUE(build(new_pipeline().get(), video_only));

    v4::cnf::ConfigurationData with_audio = video_only;
    with_audio.sources.push_back(source("audiotestsrc", {}, {pad("src", encoder("opusenc"))}));
    auto refused = build(new_pipeline().get(), with_audio);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "The vuqnvh264enc video encoder cannot be used with an audio source if the 'rc-mode' (rate-control) "
              "property has the value 'constqp-vfr' (constant quantization with variable frame rate) set");

    // Dropping the rc-mode property lets the same video and audio configuration build.
    with_audio.sources[0].pads[0].encoder = encoder("vuqnvh264enc");
    EXPECT_TRUE(build(new_pipeline().get(), with_audio));
}

// With no video source, the two audio chains are sources 0 and 1, and each stream's tag carries
// its own index.
TEST_F(Recording, AudioChainsMayBeManyEachWithItsSourceId) {
    v4::cnf::ConfigurationData data;
    data.sources.push_back(source("audiotestsrc", props({{"num-buffers", Property::i32(20)}}),
                                  {pad("src", encoder("opusenc"))}));
    data.sources.push_back(source("audiotestsrc", props({{"num-buffers", Property::i32(20)}}),
                                  {pad("src", encoder("vorbisenc"))}));
    data.record_file_properties = file_properties(output_folder("two_audio"));
    Ref<GstElement> pipeline = new_pipeline();
    ASSERT_TRUE(build(pipeline.get(), data));
    Ref<GstElement> sink = split_sink(pipeline.get());
    EXPECT_EQ(sink->numsinkpads, 2);
    StreamTags stream_tags;
    stream_tags.watch(sink.get());
    ASSERT_EQ(run(pipeline.get(), std::nullopt), std::nullopt);
    EXPECT_EQ(stream_tags.seen(), (std::map<std::string, std::set<std::string>>{{"audio_%u", {"0", "1"}}}));
    const auto paths = paths_of(*created_);
    ASSERT_EQ(paths.size(), 1u);
    const Discovered file = discover(paths[0]);
    EXPECT_EQ(file.audio.size(), 2u);
}

// Every audio encoder the service offers, alone and beside video, fed at the fixed rate of a sound
// device and with time stamps that start later than zero as those of live sources do: the file
// holds the audio's whole time. Stream headers without a time (Vorbis, FLAC, Speex) once failed the
// start of audio alone and gave the file with video a duration of minus 2562047 hours; encoders
// whose output no parser brings to the muxer were offered and then failed the start.
TEST_F(Recording, EveryOfferedAudioEncoderRecordsItsTimeAloneAndBesideVideo) {
    // The query's result is checked for the required encoders, and the std::set then fixes the
    // loop below to name order.
    auto offered = vuq_roraravu_service_lib::roraravu::query_elements(v4::element_spec::MediaType::ENCODER |
                                                                       v4::element_spec::MediaType::MEDIA_AUDIO);
    ASSERT_TRUE(offered);
    std::set<std::string> encoders;
    for (const auto& spec : *offered) encoders.insert(spec.key.as_str());
    for (const char* needed : {"flacenc", "vorbisenc", "speexenc", "opusenc", "lamemp3enc", "avenc_aac"}) {
        EXPECT_TRUE(encoders.contains(needed)) << needed << " is not offered";
    }

    // 50 buffers of 1024 samples at 44.1 kHz, resampled in the chain to what the encoder takes.
    const double audio_seconds = 50 * 1024 / 44100.0;
    // Both sources start their time stamps at 500 ms instead of zero.
    const auto offset = Property::i64(500 * GST_MSECOND);
    const auto record = [&](const std::string& key, bool with_video) {
        SCOPED_TRACE(key + (with_video ? " with video" : " alone"));
        // A fresh list for each recording, so record_one_file sees only that recording's file.
        created_ = std::make_shared<CreatedLocations>();
        v4::cnf::ConfigurationData data;
        if (with_video) {
            data.sources.push_back(source(
                "videotestsrc", props({{"num-buffers", Property::i32(30)}, {"timestamp-offset", offset}}),
                {pad("src", fast_h264(),
                     v4::capability::Capability::string(
                         "video/x-raw, width=(int)64, height=(int)48, framerate=(fraction)30/1"))}));
        }
        data.sources.push_back(source("audiotestsrc",
                                      props({{"num-buffers", Property::i32(50)}, {"timestamp-offset", offset}}),
                                      {pad("src", encoder(key),
                                           v4::capability::Capability::string("audio/x-raw, rate=(int)44100"))}));
        data.record_file_properties = file_properties(output_folder("audio_" + key));
        std::filesystem::path path;
        ASSERT_NO_FATAL_FAILURE(record_one_file(data, path));
        // On failure the mkvinfo dump of the file goes into the message.
        const auto duration = matroska_duration(path);
        ASSERT_TRUE(duration) << mkvinfo(path);
        // The expected value is the audio time alone, about 1.161 s, so the 500 ms start offset
        // must not be counted in the file's duration.
        EXPECT_NEAR(*duration, audio_seconds, 0.15);
    };
    // Each offered encoder is tried alone first and then beside video.
    for (const std::string& key : encoders) {
        for (const bool with_video : {false, true}) record(key, with_video);
    }
}

} // namespace
