// NextPathToken: splitting in place, empty tokens kept, position remembered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/path_token.h"

namespace {

std::vector<std::string> Split(std::string text, char separator) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    std::vector<std::string> tokens;
    for (char* t = NextPathToken(buffer.data(), separator); t; t = NextPathToken(nullptr, separator))
        tokens.emplace_back(t);
    EXPECT_EQ(NextPathToken(nullptr, separator), nullptr);  // stays at the end
    return tokens;
}

TEST(NextPathToken, Splits) {
    struct Row {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Row rows[] = {
        {"c:\\A\\B\\file.txt", {"c:", "A", "B", "file.txt"}},
        {"c:\\A\\B\\", {"c:", "A", "B", ""}},  // trailing separator: empty last token
        {"\\A", {"", "A"}},                    // leading separator: empty first token
        {"A\\\\B", {"A", "", "B"}},            // two in a row: an empty token between
        {"name", {"name"}},
        {"", {""}},
        {"\\", {"", ""}},
        {"a/b\\c", {"a/b", "c"}},              // only the given separator counts
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Split(row.text, '\\'), row.tokens);
    }
    EXPECT_EQ(Split("/usr/local/x", '/'), (std::vector<std::string>{"", "usr", "local", "x"}));
}

TEST(NextPathToken, CutsTheTextInPlace) {
    char text[] = "ab\\cd\\ef";
    char* first = NextPathToken(text, '\\');
    EXPECT_EQ(first, text);
    EXPECT_EQ(text[2], '\0');
    EXPECT_EQ(text[5], '\\');  // not reached yet
    char* second = NextPathToken(nullptr, '\\');
    EXPECT_EQ(second, text + 3);
    EXPECT_EQ(text[5], '\0');
    // A new text starts over, whatever was left of the old one.
    char other[] = "x\\y";
    EXPECT_STREQ(NextPathToken(other, '\\'), "x");
    EXPECT_STREQ(NextPathToken(nullptr, '\\'), "y");
    EXPECT_EQ(NextPathToken(nullptr, '\\'), nullptr);
}

}  // namespace
