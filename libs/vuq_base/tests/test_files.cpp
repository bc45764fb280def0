// Text helpers of the run-support messages.

#include "vuq_base/files.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(Quoted, EscapesLikeAStringLiteral) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"/tmp/a.log", "\"/tmp/a.log\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string_view("\x01z", 2), "\"\\u{1}z\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad\\xFF\""},
    };
    for (const Case& c : cases) EXPECT_EQ(vuq_base::files::quoted(c.text), c.expected) << c.text;
}

// The error number, a kind name chosen from that number, and the quoted system text all appear in
// one line.
TEST(DescribeOsError, NamesNumberKindAndText) {
    EXPECT_EQ(vuq_base::files::describe_os_error(ENOENT),
              "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    EXPECT_EQ(vuq_base::files::describe_os_error(EACCES),
              "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
}

} // namespace
