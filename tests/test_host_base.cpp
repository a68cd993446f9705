// The host's base helpers that messages rely on.
#include <gtest/gtest.h>

#include <string>

#include "base/base.h"

using tavo::escaped;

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
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"}, // UTF-8 stays readable
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escaped(c.in), c.out) << c.out;
}
