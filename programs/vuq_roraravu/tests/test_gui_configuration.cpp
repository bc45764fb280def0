// The front end's editable configuration: documents of every version go in and come out as version
// 4 unchanged in content, loading keeps the shared cells, the equality that tells the main window
// whether the configuration changed, the element lookup in the known-element table, and which
// sources count as having a video encoder.

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "configuration/cnf.hpp"
#include "configuration/element_description.hpp"
#include "roraravu_common/configuration/version4/description_debug_text.hpp"
#include "roraravu_common/misc/misc.hpp"

namespace fs = std::filesystem;
namespace v4 = roraravu_common::configuration::version4;
using roraravu_common::configuration::cnf::Configuration;
using vuq_roraravu::configuration::cnf::GuiConfiguration;
using vuq_roraravu::configuration::element_description::ElementDescription;
using vuq_roraravu::configuration::element_description::has_video_encoder;
using vuq_roraravu::configuration::source::SourceModel;
using v4::property::Property;

namespace {

// Loads a fixture from the configuration fixtures directory after initialising the common library.
// A failed load is recorded as a non-fatal failure and gives a default Configuration, so the
// calling test keeps running and reports the mismatch at its comparisons instead of crashing on an
// empty optional.
Configuration load_fixture(std::string_view name) {
    roraravu_common::misc::init();
    auto loaded = Configuration::load(fs::path(VUQ_CONFIGURATION_FIXTURES_DIR) / name);
    EXPECT_TRUE(loaded) << name;
    return loaded ? std::move(*loaded) : Configuration();
}

// Parses a tagged document. `parsed.error()` is read only when parsing failed, and the failure
// message carries both the input text and the parser's reason.
Configuration parse(std::string_view text) {
    auto parsed = roraravu_common::configuration::cnf::parse_tagged(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().text());
    return parsed ? std::move(*parsed) : Configuration();
}

// Serialises with the compact layout so tests can compare the exact text the writer produces,
// including key order, nulls and number formatting.
std::string compact(const Configuration& configuration) {
    vuq_base::json::Writer w(vuq_base::json::Writer::Layout::Compact);
    write(w, configuration);
    return w.take();
}

// Several inputs share one expected document. For example, version2_array.json and
// version3_object.json must both come out equal to upgraded_from_version1.json, and the array and
// object forms of version 4 must come out equal to each other.
TEST(GuiConfiguration, DocumentsOfEveryVersionComeOutAsVersion4WithTheSameContent) {
    struct Case {
        std::string_view fixture;
        std::string_view expected;  // the fixture's content as a version 4 document
    };
    const Case cases[] = {
        {"version4_object.json", "version4_object.json"},
        {"version4_array.json", "version4_object.json"},
        {"version0_object.json", "upgraded_from_version0.json"},
        {"version0_bare_array.json", "upgraded_from_version0.json"},
        {"version1_object.json", "upgraded_from_version1.json"},
        {"version2_array.json", "upgraded_from_version1.json"},
        {"version3_object.json", "upgraded_from_version1.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Configuration expected = load_fixture(c.expected);
        // The expected fixture must itself be version 4, or the comparison would test nothing
        // about the upgrade.
        ASSERT_EQ(expected.version(), 4u);
        GuiConfiguration model(load_fixture(c.fixture));
        const Configuration out = model.to_configuration_data();
        EXPECT_EQ(out.version(), 4u);
        // Checks both the equality operator and the serialised JSON, so a difference that only one
        // of them notices still fails.
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out.to_json(), expected.to_json());
        // Loading into a model that held something else gives the same.
        GuiConfiguration reloaded(load_fixture("version0_object.json"));
        reloaded.load_from(load_fixture(c.fixture));
        EXPECT_EQ(reloaded.to_configuration_data(), expected);
    }
}

TEST(GuiConfiguration, TheInitialModelIsAnEmptyVersion4Document) {
    // A default-constructed model serialises to version 4 with an empty source list and an empty
    // record-file property map.
    GuiConfiguration model;
    EXPECT_EQ(compact(model.to_configuration_data()), R"({"version4":{"sources":[],"record_file_properties":{}}})");
}

TEST(GuiConfiguration, LoadingReplacesTheContentsOfTheSharedCells) {
    GuiConfiguration model(load_fixture("version4_object.json"));
    // `sources()` and `record_file_properties()` hand out shared cells, and the comparisons below
    // are by pointer identity.
    const auto sources = model.sources();  // held by a component, say the source list
    const auto file_properties = model.record_file_properties();
    const auto edited = sources->front();  // the source open in the editor
    const SourceModel before = *edited;

    // The new document holds one source and one record-file property, so every earlier entry must
    // be gone after loading.
    model.load_from(parse(R"({"version4":{"sources":[{"key":"vp8src","properties":{},"pads":[]}],
                              "record_file_properties":{"location":{"String":"/x.mkv"}}}})"));
    // Equal pointers mean `load_from` filled the existing cells in place, so components holding
    // them see the new contents without fetching them again.
    EXPECT_EQ(model.sources(), sources);
    EXPECT_EQ(model.record_file_properties(), file_properties);
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ(sources->front()->key, "vp8src");
    EXPECT_EQ(*file_properties->find("location"), Property::string("/x.mkv"));
    // The held source stays valid and unchanged, but no longer belongs to the model.
    EXPECT_EQ(*edited, before);
    // Loading builds new source objects, so the copy held by the editor is no longer the list's
    // first entry, though it keeps its old value.
    EXPECT_NE(sources->front(), edited);
}

TEST(GuiConfiguration, EditsThroughTheCellsShowInTheOutputWhichSharesNothing) {
    GuiConfiguration model(load_fixture("version4_object.json"));
    auto first = model.sources()->front();
    first->properties.insert("volume", Property::f64(0.25));
    // Drops the encoder of the first source's first pad, and the output below must show that the
    // pad has none.
    first->pads.front().encoder.reset();
    // Removes the last source through the cell, so the output has one source fewer than the
    // fixture.
    model.sources()->pop_back();
    model.record_file_properties()->insert("max-size-time", Property::u64(60));

    Configuration out = model.to_configuration_data();
    auto& data = std::get<4>(out.value());
    EXPECT_EQ(data.sources.size(), std::get<4>(load_fixture("version4_object.json").value()).sources.size() - 1);
    EXPECT_EQ(*data.sources.front().properties.find("volume"), Property::f64(0.25));
    EXPECT_FALSE(data.sources.front().pads.front().encoder);
    EXPECT_EQ(*data.record_file_properties.find("max-size-time"), Property::u64(60));

    // From here the output is changed, and the model must not see it: the output is a deep copy,
    // not a view of the cells.
    const auto file_properties = data.record_file_properties.size();
    data.sources.front().key = "changed";
    data.record_file_properties.clear();
    // "pulsesrc" is the first source's key in the version4_object.json fixture.
    EXPECT_EQ(first->key, "pulsesrc");
    EXPECT_EQ(model.record_file_properties()->size(), file_properties);
}

// What the front end sends: a model's document in the compact command form.
TEST(GuiConfiguration, SentDocumentsAreCompactVersion4WithNullForAbsentValues) {
    GuiConfiguration model;
    // The pad's capability is Any and its encoder is absent, which serialises as
    // `"caps_filter":"Any"` and `"encoder":null`.
    SourceModel source{"ximagesrc", {}, {{"src", v4::capability::Capability::any(), std::nullopt}}};
    source.properties.insert("display-name", Property::string(std::nullopt));
    source.properties.insert("xname", Property::string(""));
    // NaN and negative infinity cannot be written as JSON numbers. The expected text shows both as
    // null under their F32 or F64 tag, while the absent string becomes `{"String":null}` and the
    // empty string stays `""`.
    source.properties.insert("a", Property::f32(std::numeric_limits<float>::quiet_NaN()));
    source.properties.insert("b", Property::f64(-std::numeric_limits<double>::infinity()));
    source.properties.insert("c", Property::f32(30.0f));
    model.sources()->push_back(std::make_shared<SourceModel>(source));
    // 30.0f is written as `30.0`, with its decimal point, under the F32 tag.
    EXPECT_EQ(compact(model.to_configuration_data()),
              R"({"version4":{"sources":[{"key":"ximagesrc","properties":{"display-name":{"String":null},)"
              R"("xname":{"String":""},"a":{"F32":null},"b":{"F64":null},"c":{"F32":30.0}},)"
              R"("pads":[{"name":"src","caps_filter":"Any","encoder":null}]}],"record_file_properties":{}}})");
}

// Two configurations that differ in one place, and whether the main window takes them as equal.
TEST(GuiConfiguration, ChangeDetectionEquality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string_view name;
        Property a;
        Property b;
        bool equal;
    };
    // Each case fixes one rule of the equality. The variant tag counts (I32 5 is not I64 5), zeros
    // of either sign are equal, NaN equals NaN only at the same width, an absent string differs
    // from an empty one, and a fraction is compared as written, so 30/1 differs from 60/2.
    const Case values[] = {
        {"same variant and value", Property::i32(5), Property::i32(5), true},
        {"I32 5 and I64 5", Property::i32(5), Property::i64(5), false},
        {"U32 5 and U64 5", Property::u32(5), Property::u64(5), false},
        {"Enum 1 and I32 1", Property::enumeration(v4::enums::EnumValue(1)), Property::i32(1), false},
        {"Flags 1 and U32 1", Property::flags(v4::flags::FlagsValue(1u)), Property::u32(1), false},
        {"0.0 and -0.0", Property::f64(0.0), Property::f64(-0.0), true},
        {"F32 0.0 and -0.0", Property::f32(0.0f), Property::f32(-0.0f), true},
        {"NaN and NaN", Property::f64(nan), Property::f64(nan), true},
        {"F32 NaN and NaN", Property::f32(nanf), Property::f32(nanf), true},
        {"NaN and 1.0", Property::f64(nan), Property::f64(1.0), false},
        {"F32 NaN and F64 NaN", Property::f32(nanf), Property::f64(nan), false},
        {"absent and empty text", Property::string(std::nullopt), Property::string(""), false},
        {"absent texts", Property::string(std::nullopt), Property::string(std::nullopt), true},
        {"None and None", Property::none(), Property::none(), true},
        {"None and false", Property::none(), Property::boolean(false), false},
        {"fractions", Property::fraction_i32({30, 1}), Property::fraction_i32({60, 2}), false},
    };
    for (const auto& c : values) {
        SCOPED_TRACE(c.name);
        // In a source's properties, in a pad's encoder and in the record-file properties alike.
        auto with = [](const Property& value) {
            GuiConfiguration model(parse(R"({"version4":{"sources":[{"key":"s","properties":{},"pads":[
                {"name":"src","caps_filter":"Any","encoder":{"key":"e","properties":{},"caps_filter":"Any"}}]}],
                "record_file_properties":{}}})"));
            auto& source = *model.sources()->front();
            source.properties.insert("x", value);
            source.pads.front().encoder->properties.insert("x", value);
            model.record_file_properties()->insert("x", value);
            return model.to_configuration_data();
        };
        EXPECT_EQ(with(c.a) == with(c.b), c.equal);
        // Comparing a configuration with itself must give true even for NaN, or an untouched
        // configuration would look edited.
        EXPECT_EQ(with(c.a) == with(c.a), true);  // an unchanged configuration never looks changed
    }

    struct Documents {
        std::string_view name;
        // An empty string selects a fixture in the loop below instead of parsing the text.
        std::string a;  // empty: the version 0 fixture
        std::string b;  // empty: its upgrade
        bool equal;
    };
    auto source = [](std::string_view key) {
        // Doubled braces are fmt escapes for literal JSON braces. `source("a")` yields
        // `{"key":"a","properties":{},"pads":[]}`.
        return fmt::format(R"({{"key":"{}","properties":{{}},"pads":[]}})", key);
    };
    // The same two sources in opposite order. Source order is significant, so these must compare
    // unequal.
    const std::string ab = fmt::format(R"({{"version4":{{"sources":[{},{}],"record_file_properties":{{}}}}}})",
                                       source("a"), source("b"));
    const std::string ba = fmt::format(R"({{"version4":{{"sources":[{},{}],"record_file_properties":{{}}}}}})",
                                       source("b"), source("a"));
    // Builds a one-source, one-pad document whose caps filter and encoder are inserted as raw
    // JSON, so the cases differ only there.
    const auto pad = [](std::string_view caps, std::string_view encoder) {
        return fmt::format(R"({{"version4":{{"sources":[{{"key":"s","properties":{{}},"pads":[{{"name":"src",)"
                           R"("caps_filter":{},"encoder":{}}}]}}],"record_file_properties":{{}}}}}})",
                           caps, encoder);
    };
    const std::string encoder = R"({"key":"e","properties":{},"caps_filter":"Any"})";
    // Two caps structures with media types "a" and "b". Swapping them must count as a change,
    // unlike the order of properties in a property map.
    const std::string caps_ab =
        R"({"Struct":[{"key":{"media_type":"a","feature":""},"properties":{}},{"key":{"media_type":"b","feature":""},"properties":{}}]})";
    const std::string caps_ba =
        R"({"Struct":[{"key":{"media_type":"b","feature":""},"properties":{}},{"key":{"media_type":"a","feature":""},"properties":{}}]})";
    // Property maps compare without regard to key order, while the lists of sources and caps
    // structures compare in order. Any and an empty AnyMediaTypeAndFeature are distinct values.
    const Documents documents[] = {
        {"order of properties", R"({"version4":{"sources":[],"record_file_properties":{"a":{"I32":1},"b":"None"}}})",
         R"({"version4":{"sources":[],"record_file_properties":{"b":"None","a":{"I32":1}}}})", true},
        {"a missing property", R"({"version4":{"sources":[],"record_file_properties":{"a":{"I32":1},"b":"None"}}})",
         R"({"version4":{"sources":[],"record_file_properties":{"a":{"I32":1}}}})", false},
        {"order of sources", ab, ba, false},
        {"encoder and none", pad(R"("Any")", encoder), pad(R"("Any")", "null"), false},
        {"Any and empty AnyMediaTypeAndFeature", pad(R"("Any")", "null"), pad(R"({"AnyMediaTypeAndFeature":{}})", "null"),
         false},
        {"caps text", pad(R"({"String":"video/x-raw"})", "null"), pad(R"({"String":"video/x-raw"})", "null"), true},
        {"order of caps structures", pad(caps_ab, "null"), pad(caps_ba, "null"), false},
        {"version 0 and its upgrade", "", "", true},
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.name);
        // Both sides go through GuiConfiguration before comparing, so the version 0 case checks
        // that the upgrade the model performs equals the stored upgraded fixture.
        const Configuration a = d.a.empty() ? load_fixture("version0_object.json") : parse(d.a);
        const Configuration b = d.b.empty() ? load_fixture("upgraded_from_version0.json") : parse(d.b);
        EXPECT_EQ(GuiConfiguration(a).to_configuration_data() == GuiConfiguration(b).to_configuration_data(), d.equal);
    }
}

// Builds an element spec whose properties all have nick "nick", no blurb, and default flags and
// type. The media type defaults to empty, which is enough for the lookup tests that ignore it.
v4::element_spec::Spec element(std::string key, std::vector<std::string> properties,
                                v4::element_spec::MediaType media_type = {}) {
    v4::element_spec::Spec spec;
    spec.key = v4::element_spec::Key(std::move(key));
    spec.media_type = media_type;
    for (auto& name : properties) {
        spec.properties.push_back({v4::property_spec::Key(std::move(name)), "nick", std::nullopt, {}, v4::property_spec::Type()});
    }
    return spec;
}

// Collects the order of each property description in the spec's property order.
std::vector<std::int64_t> orders(const ElementDescription& description) {
    std::vector<std::int64_t> out;
    for (const auto& p : description->property_descriptions) out.push_back(p.order);
    return out;
}

TEST(ElementDescription, KnownElementsTakeTheirRecordsAndOrders) {
    // vp8enc is at position 11; its record lists arnr-type (2, disabled) and keyframe-max-dist (15),
    // not "bogus", and nothing of the record that the element lacks matters.
    auto vp8 = ElementDescription::from_spec(element("vp8enc", {"keyframe-max-dist", "bogus", "arnr-type"}));
    ASSERT_NE(vp8->desc, nullptr);
    EXPECT_EQ(vp8->desc->gst_name, "vp8enc");
    EXPECT_EQ(vp8->desc->longname, "VP8 (libvpx)");
    EXPECT_EQ(vp8->order, 11);
    // Properties found in the element's record take the record's order, 15 and 2 here. "bogus" is
    // missing from the record and gets -1 while keeping its place in the list.
    EXPECT_EQ(orders(vp8), (std::vector<std::int64_t>{15, -1, 2}));
    const auto& properties = vp8->property_descriptions;
    ASSERT_NE(properties[0].desc, nullptr);
    EXPECT_EQ(properties[0].desc->blurb, "Maximum distance between keyframes (GOP - number of frames)");
    EXPECT_FALSE(properties[0].desc->disabled);
    EXPECT_EQ(properties[1].desc, nullptr);
    EXPECT_TRUE(properties[2].desc->disabled);
    EXPECT_EQ(properties[1].spec.key.as_str(), "bogus");
    // The spec is kept whole, including the property the record lacks.
    EXPECT_EQ(vp8->spec.properties.size(), 3u);  // the service's description is kept as it came

    // An element can be known with order 0 and no long name, and its property orders still come
    // from its record: 2 and 4 here.
    auto sink = ElementDescription::from_spec(element("vuqsplitsink", {"location", "muxer"}));
    EXPECT_EQ(sink->order, 0);
    EXPECT_EQ(sink->desc->longname, std::nullopt);
    EXPECT_EQ(orders(sink), (std::vector<std::int64_t>{2, 4}));
    auto flac = ElementDescription::from_spec(element("flacenc", {}));
    EXPECT_EQ(flac->order, 14);
    // An element without properties gives an empty description list, not an error.
    EXPECT_TRUE(flac->property_descriptions.empty());
}

TEST(ElementDescription, UnknownElementsKeepTheServicesOrder) {
    // The lookup is by exact key, so a different case or surrounding whitespace counts as unknown,
    // and so does the empty key.
    for (std::string key : {"x264enc", "VP8ENC", " vp8enc", "vp8enc ", ""}) {
        SCOPED_TRACE(key);
        auto description = ElementDescription::from_spec(element(key, {"b", "a", "keyframe-max-dist"}));
        EXPECT_EQ(description->desc, nullptr);
        EXPECT_EQ(description->order, -1);
        // For an unknown element, each property's order is its position in the service's list.
        // That holds even for keyframe-max-dist, which gets 15 under vp8enc.
        EXPECT_EQ(orders(description), (std::vector<std::int64_t>{0, 1, 2}));
        for (const auto& p : description->property_descriptions) EXPECT_EQ(p.desc, nullptr);
    }
}

TEST(ElementDescription, ADevicesElementAndSharedCopies) {
    roraravu_common::protocol::device_spec::Spec device{"Screen 0", "Screen", "Source/Video",
                                                         element("ximagesrc", {"startx"}), {}};
    // Built from a device's spec, the description uses the device's element, ximagesrc here.
    ElementDescription description(device);
    ElementDescription copy = description;
    // Copies share one underlying description, as the equal addresses show.
    EXPECT_EQ(&*copy, &*description);
    EXPECT_EQ(copy->order, 2);
    EXPECT_EQ(copy->property_descriptions[0].desc->nick, "Start X");
    EXPECT_EQ(orders(copy), (std::vector<std::int64_t>{5}));
    // Building from a device leaves the device's element spec in place.
    EXPECT_EQ(device.element_spec.key.as_str(), "ximagesrc");  // copied, not taken

    // `from_specs` keeps the input order and looks each element up on its own, so the unknown
    // "other" sits between two known ones with order -1.
    auto list = ElementDescription::from_specs({element("opusenc", {}), element("other", {}), element("vp9enc", {})});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->order, 13);
    EXPECT_EQ(list[1]->order, -1);
    EXPECT_EQ(list[2]->order, 12);
}

TEST(ElementDescription, HasVideoEncoder) {
    using v4::element_spec::MediaType;
    // Encoders whose media type includes video or image count as video encoders, so jpegenc counts
    // and opusenc does not.
    const std::vector<ElementDescription> available = ElementDescription::from_specs({
        element("vp8enc", {}, MediaType::ENCODER | MediaType::MEDIA_VIDEO),
        element("jpegenc", {}, MediaType::ENCODER | MediaType::MEDIA_IMAGE),
        element("opusenc", {}, MediaType::ENCODER | MediaType::MEDIA_AUDIO),
    });
    // Gives the source one pad per entry, and a pad for `std::nullopt` has no encoder.
    auto source_with = [](std::vector<std::optional<std::string>> encoders) {
        v4::source::Source source{"src", {}, {}};
        for (auto& key : encoders) {
            std::optional<v4::encoder::Encoder> encoder;
            if (key) encoder = v4::encoder::Encoder{*key, {}, {}};
            source.pads.push_back({"pad", {}, std::move(encoder)});
        }
        return source;
    };
    struct Case {
        std::vector<std::optional<std::string>> encoders;
        bool expected;
    };
    // The encoder key must match an available element exactly. Any one qualifying pad is enough,
    // whatever the other pads hold.
    const Case cases[] = {
        {{}, false},
        {{std::nullopt}, false},
        {{"opusenc"}, false},
        {{"x264enc"}, false},  // not among the available elements
        {{"VP8ENC"}, false},
        {{"vp8enc"}, true},
        {{"jpegenc"}, true},
        {{std::nullopt, "opusenc", "vp8enc"}, true},
    };
    for (const auto& c : cases) {
        const auto source = source_with(c.encoders);
        // The same check runs on the common source and on the front end's SourceModel converted
        // from it, and both must agree. On failure the message prints the source as a compact
        // document.
        EXPECT_EQ(has_video_encoder(source, available), c.expected) << compact(Configuration(v4::cnf::ConfigurationData{{source}, {}}));
        EXPECT_EQ(has_video_encoder(vuq_roraravu::configuration::source::from_common_source(source), available),
                  c.expected);
        // With no available elements nothing qualifies, so every source gives false.
        EXPECT_FALSE(has_video_encoder(source, {}));
    }
}

TEST(DiagnosticText, DescriptionsShowTheirNamesAndFieldsInOrder) {
    auto vp8 = ElementDescription::from_spec(element("vp8enc", {"arnr-type"}));
    // A property found in vp8enc's record shows its record as `Some(...)` with disabled set, and
    // the description's order is 2.
    EXPECT_EQ(vuq_roraravu::configuration::element_description::debug_node(vp8->property_descriptions[0]).text(),
              R"(PropertyDescription { spec: Spec { key: Key("arnr-type"), nick: "nick", blurb: None, flags: ParamFlags(0x0), )"
              R"(type_: Unknown }, desc: Some(ElementPropertyDescription { key: "arnr-type", name: None, nick: None, )"
              R"(blurb: None, order: None, disabled: true }), order: 2 })");

    // A readable and writable U32 property whose type holds the values 2048, 0 and 4096. Its debug
    // text lists the flags by name, joined with " | ".
    v4::property_spec::Spec spec{v4::property_spec::Key("bitrate"), "Bitrate", "kbit/s",
                                 v4::property_spec::ParamFlags::READABLE | v4::property_spec::ParamFlags::WRITABLE,
                                 v4::property_spec::Type::U32{{2048, 0, 4096}}};
    EXPECT_EQ(v4::property_spec::debug_node(spec).text(),
              R"(Spec { key: Key("bitrate"), nick: "Bitrate", blurb: Some("kbit/s"), flags: ParamFlags(READABLE | WRITABLE), )"
              R"(type_: U32(2048, 0, 4096) })");
    // A default Configuration is an empty version 4 document, the same value the fixture loaders
    // return on failure.
    EXPECT_EQ(roraravu_common::configuration::cnf::debug_node(Configuration()).text(),
              "Version4(ConfigurationData { sources: [], record_file_properties: Properties({}) })");
}

}  // namespace
