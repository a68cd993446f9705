// The host's base helpers that messages rely on.
#include <gtest/gtest.h>

#include <string>

#include "base/base.h"

using tavo::counted;
using tavo::escaped;

TEST(Counted, WritesTheUnitPluralButForOne) {
    const struct {
        long long count;
        const char *unit, *text;
    } cases[] = {
        {1, "second", "1 second"},
        {2, "second", "2 seconds"},
        {0, "second", "0 seconds"},
        {1, "polygon", "1 polygon"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(counted(c.count, c.unit), c.text);
}

TEST(Escaped, WritesControlCharactersAsEscapesAndLeavesTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name.png", "plain name.png"},
        {"a\nb", "a\\nb"},
        {"cr\r", "cr\\r"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"\x01\x1f", "\\x01\\x1f"},
        {"back\\slash", "back\\slash"}, // a backslash is a character of Windows paths
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xa8",
         "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x8e\xa8"}, // UTF-8 stays readable
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"}, // a C1 control, which terminals obey as ESC [
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"raw\x9b"
         "2J",
         "raw\\x9b2J"}, // bytes that are no UTF-8
        {"cut\xc3", "cut\\xc3"},
        {"\xc3(", "\\xc3("},
        {"over\xc0\xaf", "over\\xc0\\xaf"},           // an overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xf8\x90\x80\x80", "\\xf8\\x90\\x80\\x80"}, // no lead byte of UTF-8
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << c.out;
}
