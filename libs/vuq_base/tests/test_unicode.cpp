// Trailing white space and character prefixes of texts that other programs wrote.

#include "vuq_base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vuq_base::unicode;

TEST(Unicode, TrimEndRemovesEveryTrailingWhiteSpaceCharacter) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"done\r\n", "done"},
        {"done \t\x0b\x0c", "done"},
        {"done\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", "done"},  // no-break, ideographic space, line separator
        {"a b", "a b"},
        {" \n", ""},
        {"", ""},
        {"bad\xFF ", "bad\xFF"},          // a byte that is no character stays
        {"cut\xC3", "cut\xC3"},           // half a character stays
        {"zero\xE2\x80\x8B", "zero\xE2\x80\x8B"},  // a zero-width space is no white space
    };
    for (const auto& c : cases) EXPECT_EQ(trim_end(c.text), c.trimmed) << c.text;
}

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("\xC2\xA0 video/x-raw, format=BGRx \t\n"), "video/x-raw, format=BGRx");
    EXPECT_EQ(trim("\xE2\x80\x8B a"), "\xE2\x80\x8B a");  // a zero-width space is no white space
    EXPECT_EQ(trim(" \xE3\x80\x80 "), "");
    EXPECT_EQ(trim("\xFF "), "\xFF");
}

TEST(Unicode, FirstCharsNeverCutsACharacter) {
    EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(first_chars("abc", 64), "abc");
    EXPECT_EQ(first_chars("\xFF\xFE" "a", 2), "\xFF\xFE");
    EXPECT_EQ(first_chars("", 3), "");
}
