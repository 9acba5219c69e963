// DecodeText and its build-time inverse EncodeText.
#include <gtest/gtest.h>

#include <string>

#include "app/address_scrambling.h"
#include "tests/support/testing.h"

#if __has_include("module_settings.h")
#include "module_settings.h"
// This is defined only when the generated settings header exists, and the ModuleAddresses test
// below is compiled only under it.
#define KIV_HAVE_MODULE_SETTINGS 1
#endif

namespace {

// Each int becomes one char, so values from 0 to 255 give every byte, including embedded zeros
// that a string literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

// DecodeText subtracts the key byte at each position, modulo 256, and the key restarts from its
// first byte. For example, key {1,2,3} over {11..17} gives 10,10,10, then 14-1=13, 15-2=13,
// 16-3=13, then 17-1=16.
TEST(DecodeText, Cases) {
    const struct {
        const char* label;
        std::string key;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty text, whatever the key", "abc", "", ""},
        {"empty text and key", "", "", ""},
        {"empty key: text unchanged", "", Bytes({0x00, 0x41, 0xFF}), Bytes({0x00, 0x41, 0xFF})},
        {"plain subtraction", "b", "c", "\x01"},
        {"key shorter than text repeats from its first byte", Bytes({1, 2, 3}),
         Bytes({11, 12, 13, 14, 15, 16, 17}), Bytes({10, 10, 10, 13, 13, 13, 16})},
        {"text byte below key byte wraps by 256", Bytes({0xFF, 0x80}), Bytes({0x01, 0x7F}),
         Bytes({0x02, 0xFF})},
        {"equal bytes give a zero byte, kept", "zz", "zzz", Bytes({0, 0, 0})},
        {"bytes above 127 taken unsigned", Bytes({0x90}), Bytes({0xF0, 0x10}), Bytes({0x60, 0x80})},
        {"key longer than text: only its start used", "abcdefghij", "bd", Bytes({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string decoded = DecodeText(c.key, c.text);
        EXPECT_EQ(decoded, c.expected);
        // The decoded text always has the input's length, even when the key is empty or longer
        // than the text.
        EXPECT_EQ(decoded.size(), c.text.size());
    }
}

// EncodeText adds the key byte modulo 256: "ab" over {1,2,3} gives 0x61+1, 0x62+2 and 0x61+3, and
// 0x80+0x90=0x110 keeps only its low byte, 0x10.
TEST(EncodeText, InverseOfDecodeText) {
    const std::string keys[] = {"mokatiren", "a", "zzzzzzzzz", Bytes({0x00, 0xFF, 0x80})};
    const std::string texts[] = {
        "http://www.kiv-quiz.example.org/velkor/",
        "mailto:auteur@kiv-quiz.example.org",
        Bytes({0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}),
        std::string(1, '\0'),
    };
    for (const auto& key : keys) {
        for (const auto& text : texts) {
            const std::string scrambled = EncodeText(key, text);
            EXPECT_EQ(scrambled.size(), text.size());
            EXPECT_EQ(DecodeText(key, scrambled), text);
            // This checks the other composition as well, so the two functions undo each other in
            // either order.
            EXPECT_EQ(EncodeText(key, DecodeText(key, text)), text);
        }
    }
    // Each byte raised by the key byte at its position, the key starting afresh.
    EXPECT_EQ(EncodeText("ab", "\x01\x02\x03"), Bytes({0x62, 0x64, 0x64}));
    EXPECT_EQ(EncodeText(Bytes({0x80}), Bytes({0x90})), Bytes({0x10}));
}

TEST(EncodeText, RoundTripOverEveryByteAndKeyLength) {
    const testing_support::Bytes random = testing_support::RandomBytes(1000, 5);
    const std::string text(random.begin(), random.end());
    for (size_t keyLength = 1; keyLength <= 17; ++keyLength) {
        // The key comes from the random text itself, at offset 100. Its lengths from 1 to 17
        // include some that divide 1000 and some that leave a partial key at the end.
        const std::string key = text.substr(100, keyLength);
        EXPECT_EQ(DecodeText(key, EncodeText(key, text)), text) << keyLength;
    }
}

#ifdef KIV_HAVE_MODULE_SETTINGS
// The build's own addresses, scrambled by the settings generator, come back
// under the build's key as the links the buttons open.
TEST(DecodeText, ModuleAddresses) {
    // The key must be nine lowercase letters.
    const std::string key = settings::kAddressKey;
    ASSERT_EQ(key.size(), 9u);
    for (char c : key) {
        EXPECT_TRUE(c >= 'a' && c <= 'z') << key;
    }
    const std::string site(reinterpret_cast<const char*>(settings::kScrambledSite),
                           settings::kScrambledSiteLength);
    const std::string mail(reinterpret_cast<const char*>(settings::kScrambledMail),
                           settings::kScrambledMailLength);
    // rfind(prefix, 0) == 0 is a starts-with test; on failure the decoded text is printed.
    EXPECT_EQ(DecodeText(key, site).rfind("http://", 0), 0u) << DecodeText(key, site);
    EXPECT_EQ(DecodeText(key, mail).rfind("mailto:", 0), 0u) << DecodeText(key, mail);
    // The scrambled bytes must not hold the plain name in readable form.
    EXPECT_EQ(site.find("kiv-quiz"), std::string::npos);
    EXPECT_EQ(mail.find("kiv-quiz"), std::string::npos);
}
#endif

}  // namespace
