/*
 * Checks the exact text that debug_text and debug_node produce for version4 configuration values.
 * It covers each property alternative, records printed on one line or laid out over many, and
 * values that are masked because of the property name they sit under. Every expectation is a whole
 * string, so any change to spacing, commas or wrapper names shows up as a failure.
 */
#include <gtest/gtest.h>

#include "roraravu_common/configuration/version4/debug_text.hpp"

namespace v4 = roraravu_common::configuration::version4;
using v4::debug_text;
using v4::property::Property;

// Each alternative prints its variant name around the inner value. Wrapper types print their own
// names too, so FlagsValue(5u) nests two levels as FlagsValue(FlagValue(5)), and an absent string
// shows as String(None).
TEST(DebugText, PropertyValues) {
    struct Case {
        Property value;
        const char* text;
    };
    const Case cases[] = {
        {Property::none(), "None"},
        {Property::boolean(true), "Bool(true)"},
        {Property::string(std::string("x")), "String(Some(\"x\"))"},
        {Property::string(std::nullopt), "String(None)"},
        {Property::enumeration(v4::property::EnumValue(2)), "Enum(EnumValue(2))"},
        {Property::flags(v4::property::FlagsValue(5u)), "Flags(FlagsValue(FlagValue(5)))"},
        {Property::u32(8000), "U32(8000)"},
        {Property::fraction_i32(v4::property::FractionI32(30, 1)), "FractionI32(FractionI32(Fraction { numer: 30, denom: 1 }))"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.text);
}

TEST(DebugText, RecordsOnOneLineAndOnMany) {
    // The pad has an Any caps filter and no encoder, which print bare as Any and None.
    v4::source::Pad pad{"src", v4::capability::Capability::any(), std::nullopt};
    EXPECT_EQ(debug_text(pad), "Pad { name: \"src\", caps_filter: Any, encoder: None }");

    v4::cnf::ConfigurationData data;
    v4::source::Source source{"ximagesrc", {}, {pad}};
    // Keys of sources and properties print wrapped, as Key("display-name").
    source.properties.insert("display-name", Property::string(std::string(":0")));
    data.sources.push_back(source);
    EXPECT_EQ(debug_text(data),
              "ConfigurationData { sources: [Source { key: Key(\"ximagesrc\"), properties: Properties({Key(\"display-name\"): "
              "String(Some(\":0\"))}), pads: [Pad { name: \"src\", caps_filter: Any, encoder: None }] }], "
              "record_file_properties: Properties({}) }");
    // The second argument selects the multi-line layout. Each level indents four more spaces and
    // every field or element ends with a comma, and even a one-field wrapper such as Key or Some
    // opens its own bracket.
    EXPECT_EQ(debug_text(data, true),
              "ConfigurationData {\n"
              "    sources: [\n"
              "        Source {\n"
              "            key: Key(\n"
              "                \"ximagesrc\",\n"
              "            ),\n"
              "            properties: Properties(\n"
              "                {\n"
              "                    Key(\n"
              "                        \"display-name\",\n"
              "                    ): String(\n"
              "                        Some(\n"
              "                            \":0\",\n"
              "                        ),\n"
              "                    ),\n"
              "                },\n"
              "            ),\n"
              "            pads: [\n"
              "                Pad {\n"
              "                    name: \"src\",\n"
              "                    caps_filter: Any,\n"
              "                    encoder: None,\n"
              "                },\n"
              "            ],\n"
              "        },\n"
              "    ],\n"
              "    record_file_properties: Properties(\n"
              "        {},\n"
              "    ),\n"
              "}");
}

TEST(DebugText, CredentialsShowOnlyThatTheyAreSet) {
    struct Case {
        const char* name;
        Property value;
        const char* text;
    };
    // Masking depends on the name and on whether a value is present. An empty string is still
    // shown as *** because it is set, while String(None) and None print unchanged.
    const Case cases[] = {
        {"user-pw", Property::string(std::string("hunter2")), "String(Some(***))"},
        {"proxy-pw", Property::string(std::nullopt), "String(None)"},
        {"secure-token", Property::string(std::string("")), "String(Some(***))"},
        {"key", Property::u32(1234), "U32(***)"},
        {"passphrase", Property::none(), "None"},
        // Not a credential: shown whole.
        {"key-int-max", Property::u32(30), "U32(30)"},
        {"user-id", Property::string(std::string("admin")), "String(Some(\"admin\"))"},
    };
    // debug_node pairs the property name with the value, and text(false) picks the one-line form.
    for (const auto& c : cases) EXPECT_EQ(v4::debug_node(c.name, c.value).text(false), c.text) << c.name;

    v4::encoder::Encoder encoder{"rtmp2sink", {}, v4::capability::Capability::any()};
    // Masking also applies inside an encoder's property map. The raw value is checked to be absent
    // anywhere in the text, not only in the expected spot.
    encoder.properties.insert("password", Property::string(std::string("hunter2")));
    const std::string text = debug_text(encoder);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("Key(\"password\"): String(Some(***))"), std::string::npos) << text;
}
