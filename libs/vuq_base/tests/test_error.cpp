/*
 * Checks how Error lays out a chain of messages. The outermost message comes first, then a "Caused
 * by:" block lists the wrapped causes from the nearest to the innermost, numbered only when there
 * are two or more. The file also covers OS error texts, adding context to a failed Result, and
 * lossy conversion of bytes to UTF-8.
 */
#include "vuq_base/error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

using vuq_base::Error;

TEST(Error, LayoutByNumberOfCauses) {
    struct Case {
        std::vector<std::string> inner_first;
        std::string expected;
    };
    const Case cases[] = {
        {{"only"}, "only"},
        {{"cause", "outer"}, "outer\n\nCaused by:\n    cause"},
        {{"c", "b", "a", "outer"},
         "outer\n\nCaused by:\n    0: a\n    1: b\n    2: c"},
        // Multi-line causes: later lines line up with the first line's text.
        {{"line one\nline two", "outer"}, "outer\n\nCaused by:\n    line one\n    line two"},
        {{"x\ny", "a", "outer"}, "outer\n\nCaused by:\n    0: a\n    1: x\n       y"},
    };
    for (const auto& c : cases) {
        Error e(c.inner_first.front());
        // Each context call wraps the error built so far, so the last entry of inner_first ends up
        // outermost and is the only text message() returns.
        for (size_t i = 1; i < c.inner_first.size(); ++i) e = std::move(e).context(c.inner_first[i]);
        EXPECT_EQ(e.full_text(), c.expected);
        EXPECT_EQ(e.message(), c.inner_first.back());
    }
}

TEST(Error, NumberFieldIsFiveWide) {
    Error e("c0");
    // The loop gives twelve causes, numbered 0 to 11. Each number is right-aligned in a
    // five-character field before the colon: 0 gets four spaces and 10 gets three.
    for (int i = 1; i <= 12; ++i) e = std::move(e).context("c" + std::to_string(i));
    const std::string text = e.full_text();
    EXPECT_NE(text.find("\n    0: c11\n"), std::string::npos);
    EXPECT_NE(text.find("\n   10: c1\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n   11: c0"));
}

TEST(Error, OsErrorText) {
    EXPECT_EQ(Error::os(ENOENT).message(), "No such file or directory (os error 2)");
    // last_os_error takes its number from errno, so errno is set right before the call.
    errno = EACCES;
    EXPECT_EQ(Error::last_os_error().message(), "Permission denied (os error 13)");
}

TEST(Error, ContextOnResult) {
    vuq_base::Result<int> ok = 5;
    // On success, context passes the value through and the text is never used.
    EXPECT_EQ(*vuq_base::context(ok, "unused"), 5);
    vuq_base::Result<int> bad = vuq_base::fail("inner");
    auto wrapped = vuq_base::context(std::move(bad), "outer");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().full_text(), "outer\n\nCaused by:\n    inner");
}

TEST(Error, LossyUtf8ReplacesBrokenBytes) {
    EXPECT_EQ(vuq_base::lossy_utf8("/tmp/\xC3\xA9"), "/tmp/\xC3\xA9");
    EXPECT_EQ(vuq_base::lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(vuq_base::lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
    // The second byte is out of range for this lead byte, so the lead is replaced alone. Each of
    // the two stray continuation bytes then gets its own replacement. The truncated prefix on the
    // line above gets just one.
    EXPECT_EQ(vuq_base::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}
