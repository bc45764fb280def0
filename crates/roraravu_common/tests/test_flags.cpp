/*
 * Tests the text, JSON and fmt forms of two flag sets: MediaType, which holds 64 bits and names 18
 * of them, and ParamFlags, which holds 32 bits. Writing lists the named bits in table order,
 * joined by " | ", and gathers any unnamed bits into one trailing hex piece. Parsing accepts names
 * and "0x" hex pieces split on "|", trims spaces around each piece, and reports the first piece
 * that fails. The round-trip test relies on written text parsing back to the same bits. The JSON
 * test expects that text carried as a JSON string.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "roraravu_common/configuration/version4/flags.hpp"

using roraravu_common::configuration::version4::element_spec::MediaType;
using roraravu_common::configuration::version4::property_spec::ParamFlags;
namespace element_spec = roraravu_common::configuration::version4::element_spec;
namespace property_spec = roraravu_common::configuration::version4::property_spec;
namespace json = vuq_base::json;

namespace {

// "= 0x..." for a parsed set, otherwise the parse error's message.
template <class Set>
std::string parsed(std::string_view text) {
    // parse returns either the set or an error; the error's message is compared verbatim in the
    // tests below.
    auto set = Set::parse(text);
    if (!set) return set.error().message();
    // The # flag adds the 0x prefix, so 0x2002 becomes "= 0x2002", which tells success apart from
    // any error message.
    return fmt::format("= {:#x}", set->bits());
}

TEST(FlagText, WritesNamesInTableOrderWithUnnamedBitsLast) {
    struct Case {
        std::uint64_t bits;
        std::string_view text;
    };
    // all() covers only 0x3ffff, so 0x40000 is the first unnamed bit and is written in hex. For
    // all-ones, the unnamed remainder is ~0x3ffff = 0xfffffffffffc0000.
    const Case media[] = {
        {0x0, ""},
        {0x2002, "ENCODER | MEDIA_VIDEO"},
        {0x4002, "ENCODER | MEDIA_AUDIO"},
        {0x40000, "0x40000"},
        {0x40001, "DECODER | 0x40000"},
        {0x100000000, "0x100000000"},
        {0xffffffffffffffff, "DECODER | ENCODER | SINK | SOURCE | MUXER | DEMUXER | PARSER | PAYLOADER | "
                             "DEPAYLOADER | FORMATTER | DECRYPTOR | ENCRYPTOR | HARDWARE | MEDIA_VIDEO | "
                             "MEDIA_AUDIO | MEDIA_IMAGE | MEDIA_SUBTITLE | MEDIA_METADATA | 0xfffffffffffc0000"},
    };
    for (const auto& c : media) {
        EXPECT_EQ(MediaType::from_bits_retain(c.bits).to_string(), c.text) << std::hex << c.bits;
    }
    // Unnamed bits merge into one hex piece: 0xe3 is named 0x3 plus unnamed 0xe0, not 0x20 | 0x40
    // | 0x80. DEPRECATED is bit 31.
    const Case param[] = {
        {0x0, ""},
        {0x1, "READABLE"},
        {0x3, "READABLE | WRITABLE"},
        {0x7, "READABLE | WRITABLE | 0x4"},
        {0xe3, "READABLE | WRITABLE | 0xe0"},
        {0x4, "0x4"},
        {0x80000001, "READABLE | DEPRECATED"},
        {0x80000003, "READABLE | WRITABLE | DEPRECATED"},
    };
    for (const auto& c : param) {
        // ParamFlags takes a 32-bit value, so the shared 64-bit Case field is narrowed.
        auto flags = ParamFlags::from_bits_retain(static_cast<std::uint32_t>(c.bits));
        EXPECT_EQ(flags.to_string(), c.text) << std::hex << c.bits;
    }
    EXPECT_EQ(MediaType::all().bits(), 0x3ffffu);
    EXPECT_EQ(MediaType::all().to_string(),
              "DECODER | ENCODER | SINK | SOURCE | MUXER | DEMUXER | PARSER | PAYLOADER | DEPAYLOADER | "
              "FORMATTER | DECRYPTOR | ENCRYPTOR | HARDWARE | MEDIA_VIDEO | MEDIA_AUDIO | MEDIA_IMAGE | "
              "MEDIA_SUBTITLE | MEDIA_METADATA");
    // The READWRITE alias adds no bit of its own, so all() is READABLE | WRITABLE | DEPRECATED.
    EXPECT_EQ(ParamFlags::all().bits(), 0x80000003u);
}

TEST(FlagText, ParsesOrNamesTheFirstBadPiece) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // Blank text, including Unicode spaces, parses as the empty set, but an empty piece between
    // pipes is an error. Names are case-sensitive, and only a lowercase "0x" starts hex. A '+'
    // after 0x is accepted but '-' is not. Leading zeros are fine, and the limit is the value's
    // width. Pieces are checked left to right, so "VIDEO |" fails on the name before reaching the
    // empty piece.
    const Case media[] = {
        {"", "= 0x0"},
        {"   ", "= 0x0"},
        {"\t", "= 0x0"},
        {"\u00a0\u3000\n", "= 0x0"},
        {"MUXER", "= 0x10"},
        {"  MUXER  ", "= 0x10"},
        {" ENCODER|MEDIA_VIDEO ", "= 0x2002"},
        {"MEDIA_AUDIO | ENCODER", "= 0x4002"},
        {"DECODER | DECODER", "= 0x1"},
        {"\u00a0DECODER\u2003|\tSINK\u00a0", "= 0x5"},
        {"0x3", "= 0x3"},
        {"0x+10", "= 0x10"},
        {"0xAbC", "= 0xabc"},
        {"DECODER | 0x40000", "= 0x40001"},
        {"0x100000000", "= 0x100000000"},
        {"0xffffffffffffffff", "= 0xffffffffffffffff"},
        {"0x0000000000000000001", "= 0x1"},
        {"0x10000000000000000", "invalid hex flag `10000000000000000`"},
        {"MUXER |", "encountered empty flag"},
        {"| MUXER", "encountered empty flag"},
        {"MUXER || SINK", "encountered empty flag"},
        {"MUXER | \u00a0 | SINK", "encountered empty flag"},
        {"|", "encountered empty flag"},
        {"VIDEO |", "unrecognized named flag `VIDEO`"},
        {"VIDEO", "unrecognized named flag `VIDEO`"},
        {"decoder", "unrecognized named flag `decoder`"},
        {"MEDIA VIDEO", "unrecognized named flag `MEDIA VIDEO`"},
        {"SINK | bogus | 0xZZ", "unrecognized named flag `bogus`"},
        {"0x", "invalid hex flag ``"},
        {"0x+", "invalid hex flag `+`"},
        {"0xZZ", "invalid hex flag `ZZ`"},
        {"0x-1", "invalid hex flag `-1`"},
        {"0x1 0", "invalid hex flag `1 0`"},
        {"0X10", "unrecognized named flag `0X10`"},
        {"READABLE", "unrecognized named flag `READABLE`"},
        {"\xc0\xa0SINK", "unrecognized named flag `\xc0\xa0SINK`"},
    };
    for (const auto& c : media) EXPECT_EQ(parsed<MediaType>(c.text), c.outcome) << c.text;

    // Hex is limited to ParamFlags' 32 bits, and names from the other set are rejected.
    const Case param[] = {
        {"READWRITE", "= 0x3"},
        {"READABLE | WRITABLE", "= 0x3"},
        {"READWRITE | DEPRECATED", "= 0x80000003"},
        {"0xffffffff", "= 0xffffffff"},
        {"0x100000000", "invalid hex flag `100000000`"},
        {"ENCODER", "unrecognized named flag `ENCODER`"},
    };
    for (const auto& c : param) EXPECT_EQ(parsed<ParamFlags>(c.text), c.outcome) << c.text;
}

TEST(FlagText, WhatIsWrittenParsesBackToTheSameBits) {
    // Hex pieces that cover named bits come back as names: "DECODER | 0x2" is written as "DECODER
    // | ENCODER", and 0x3ffff expands to every name.
    const char* media_texts[] = {"DECODER | 0x40000", "DECODER | 0x2", "MEDIA_AUDIO | ENCODER", "0x100000000",
                                 "HARDWARE | 0x3ffff"};
    const char* media_written[] = {"DECODER | 0x40000", "DECODER | ENCODER", "ENCODER | MEDIA_AUDIO", "0x100000000",
                                   "DECODER | ENCODER | SINK | SOURCE | MUXER | DEMUXER | PARSER | PAYLOADER | "
                                   "DEPAYLOADER | FORMATTER | DECRYPTOR | ENCRYPTOR | HARDWARE | MEDIA_VIDEO | "
                                   "MEDIA_AUDIO | MEDIA_IMAGE | MEDIA_SUBTITLE | MEDIA_METADATA"};
    for (std::size_t i = 0; i < std::size(media_texts); ++i) {
        auto set = MediaType::parse(media_texts[i]);
        ASSERT_TRUE(set) << media_texts[i];
        EXPECT_EQ(set->to_string(), media_written[i]);
        // The written text must parse back to the original set, including its unnamed bits.
        EXPECT_EQ(MediaType::parse(set->to_string()), set);
    }
    auto flags = ParamFlags::parse("READWRITE | DEPRECATED");
    ASSERT_TRUE(flags);
    EXPECT_EQ(flags->to_string(), "READABLE | WRITABLE | DEPRECATED");
    // 0x40000000 is an unnamed bit next to DEPRECATED, so it round-trips through its hex piece.
    for (std::uint32_t bits : {0x0u, 0x3u, 0xe3u, 0x80000000u, 0xffffffffu, 0x40000000u}) {
        auto set = ParamFlags::from_bits_retain(bits);
        EXPECT_EQ(ParamFlags::parse(set.to_string()), set) << bits;
    }
}

TEST(FlagSet, LookupAlgebraAndFormatting) {
    EXPECT_EQ(MediaType::from_name("MEDIA_VIDEO"), MediaType::MEDIA_VIDEO);
    EXPECT_EQ(ParamFlags::from_name("READWRITE")->bits(), 0x3u);
    EXPECT_FALSE(MediaType::from_name(""));
    // from_name matches exactly: case is not folded and spaces are not trimmed, unlike in parse.
    EXPECT_FALSE(MediaType::from_name("media_video"));
    EXPECT_FALSE(MediaType::from_name(" SINK"));

    // The unnamed bit 0x100000 is retained and carried through the operations below.
    auto set = MediaType::ENCODER | MediaType::MEDIA_VIDEO | MediaType::from_bits_retain(0x100000);
    EXPECT_TRUE(set.contains(MediaType::ENCODER | MediaType::MEDIA_VIDEO));
    EXPECT_FALSE(set.contains(MediaType::ENCODER | MediaType::MEDIA_AUDIO));
    EXPECT_TRUE(set.intersects(MediaType::ENCODER | MediaType::MEDIA_AUDIO));
    EXPECT_FALSE(set.intersects(MediaType::SOURCE));
    // 0x102002 minus ENCODER (0x2) leaves 0x102000.
    EXPECT_EQ((set - MediaType::ENCODER).bits(), 0x102000u);
    // Masking with all() drops the unnamed 0x100000, leaving 0x2002.
    EXPECT_EQ((set & MediaType::all()).bits(), 0x2002u);
    set.remove(MediaType::MEDIA_VIDEO);
    set.insert(MediaType::SINK);
    // After removing 0x2000 and inserting 0x4, the set is 0x100002 | 0x4 = 0x100006.
    EXPECT_EQ(set.bits(), 0x100006u);
    EXPECT_TRUE(MediaType::empty().is_empty());
    // The empty set is contained in every set.
    EXPECT_TRUE(set.contains(MediaType::empty()));

    // debug_text writes "0x0" for the empty set, where to_string writes "".
    EXPECT_EQ(MediaType::empty().debug_text(), "0x0");
    EXPECT_EQ(ParamFlags::READWRITE.debug_text(), "READABLE | WRITABLE");
    EXPECT_EQ(fmt::format("{}", MediaType::ENCODER | MediaType::MEDIA_AUDIO), "ENCODER | MEDIA_AUDIO");
    // A string spec pads the written names, while integer specs such as x, X, b and o format the
    // raw bits.
    EXPECT_EQ(fmt::format("[{:>10}]", ParamFlags::WRITABLE), "[  WRITABLE]");
    EXPECT_EQ(fmt::format("{:#010x}", ParamFlags::READWRITE), "0x00000003");
    EXPECT_EQ(fmt::format("{:X}", ParamFlags::DEPRECATED), "80000000");
    EXPECT_EQ(fmt::format("{:b}", MediaType::SOURCE), "1000");
    EXPECT_EQ(fmt::format("{:#o}", MediaType::MUXER), "020");
}

// JSON: the text form as a string; errors carry the reader's position.
TEST(FlagJson, ReadsAndWritesTheTextForm) {
    struct Case {
        std::string_view json;
        std::string_view outcome;
    };
    const Case cases[] = {
        {R"("ENCODER | MEDIA_VIDEO")", "= ENCODER | MEDIA_VIDEO"},
        {R"("")", "= "},
        {R"("ENCODER \u007c SINK")", "= ENCODER | SINK"},
        {R"("VIDEO")", "unrecognized named flag `VIDEO` at line 1 column 7"},
        {"\n  \"SINK |\"", "encountered empty flag at line 2 column 10"},
        {R"("0x")", "invalid hex flag `` at line 1 column 4"},
        {"5", "invalid type: integer `5`, expected a string value of `|` separated flags at line 1 column 1"},
        {"null", "invalid type: null, expected a string value of `|` separated flags at line 1 column 4"},
        {"[\"SINK\"]", "invalid type: sequence, expected a string value of `|` separated flags at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        // json::parse takes the reader function that turns a JSON value into the flag set.
        auto result = json::parse(c.json, element_spec::read_media_type);
        std::string outcome = result ? "= " + result->to_string() : result.error().text();
        EXPECT_EQ(outcome, c.outcome) << c.json;
    }
    // The 32-bit limit on ParamFlags also applies through JSON, and the error points past the
    // 13-character string.
    auto too_wide = json::parse(R"("0x100000000")", property_spec::read_param_flags);
    ASSERT_FALSE(too_wide);
    EXPECT_EQ(too_wide.error().text(), "invalid hex flag `100000000` at line 1 column 13");

    json::Writer w(json::Writer::Layout::Compact);
    w.begin_array();
    element_spec::write(w, MediaType::empty());
    element_spec::write(w, MediaType::from_bits_retain(0x40001));
    property_spec::write(w, ParamFlags::from_bits_retain(0xe3));
    w.end_array();
    // Each set is written as its text form in a JSON string, so the empty set becomes "".
    EXPECT_EQ(w.text(), R"(["","DECODER | 0x40000","READABLE | WRITABLE | 0xe0"])");
}

}  // namespace
