// The GIF decoder of the logo: the real logo and pictures made by ImageMagick
// against ImageMagick's own decoding, and small hand-made files for LZW corner
// cases, frame composition, interlacing and damaged input.
#include "platform/gif/gif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testing.h"

using testing_support::Bytes;
using testing_support::ReadAll;

namespace {

// ---------------------------------------------------------------- references

struct Reference {
    const char* gif;     // a GIF file
    const char* frames;  // ImageMagick's "-coalesce" frames, RGBA, 8 bits
    int width, height, frameCount;
};

const Reference kReferences[] = {
    {KIV_LOGO_GIF, KIV_LOGO_FRAMES, 102, 59, 31},
    {KIV_NOISE_GIF, KIV_NOISE_FRAMES, 160, 120, 1},         // 256 colours: full LZW tables
    {KIV_INTERLACED_GIF, KIV_INTERLACED_FRAMES, 61, 37, 1},  // interlaced rows
};

class GifReference : public ::testing::TestWithParam<Reference> {};

TEST_P(GifReference, MatchesImageMagickPixelForPixel) {
    const Reference& ref = GetParam();
    Bytes file, frames;
    ASSERT_TRUE(ReadAll(ref.gif, file)) << ref.gif;
    ASSERT_TRUE(ReadAll(ref.frames, frames)) << ref.frames;
    gif::Animation a;
    std::string error;
    ASSERT_TRUE(gif::Decode(file.data(), file.size(), a, error)) << error;
    ASSERT_EQ(ref.width, a.width);
    ASSERT_EQ(ref.height, a.height);
    ASSERT_EQ(std::size_t(ref.frameCount), a.frames.size());
    const std::size_t pixels = std::size_t(a.width) * a.height;
    ASSERT_EQ(frames.size(), pixels * 4 * a.frames.size());
    for (std::size_t f = 0; f < a.frames.size(); ++f) {
        int mismatches = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            const uint8_t* want = &frames[(f * pixels + i) * 4];
            const uint32_t got = a.frames[f].pixels[i];
            const bool wantOpaque = want[3] == 255;
            const bool gotOpaque = (got >> 24) == 255;
            // A transparent pixel's colour means nothing.
            const uint32_t wantRgb = (uint32_t(want[0]) << 16) | (uint32_t(want[1]) << 8) | want[2];
            if (wantOpaque != gotOpaque || (wantOpaque && wantRgb != (got & 0xFFFFFF)))
                ++mismatches;
        }
        EXPECT_EQ(0, mismatches) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GifReference, ::testing::ValuesIn(kReferences));

TEST(GifLogo, TimingLoopAndTransparency) {
    Bytes file;
    ASSERT_TRUE(ReadAll(KIV_LOGO_GIF, file));
    gif::Animation a;
    std::string error;
    ASSERT_TRUE(gif::Decode(file.data(), file.size(), a, error)) << error;
    std::vector<uint16_t> want = {0, 3, 3, 3, 4};
    for (int i = 0; i < 8; ++i) want.insert(want.end(), {3, 3, 4});
    want.insert(want.end(), {3, 3});
    std::vector<uint16_t> got;
    unsigned total = 0;
    for (const auto& f : a.frames) {
        got.push_back(f.delay);
        total += f.delay;
    }
    EXPECT_EQ(want, got);
    EXPECT_EQ(99u, total);
    EXPECT_EQ(0, a.loopCount);  // for ever
    // The corners lie outside the letters: transparent, so the panel shows.
    EXPECT_EQ(0u, a.frames[0].pixels[0] >> 24);
    EXPECT_EQ(0u, a.frames.back().pixels[a.frames.back().pixels.size() - 1] >> 24);
}

// ---------------------------------------------------------------- hand-made files

// Writes GIF89a files from already-compressed image data.
class GifWriter {
public:
    GifWriter(int w, int h, int colours) : colours_(colours) {
        Put("GIF89a");
        U16(w);
        U16(h);
        int bits = 0;
        while ((2 << bits) < colours) ++bits;
        b_.push_back(static_cast<uint8_t>(0x80 | bits));
        b_.push_back(0);
        b_.push_back(0);
        for (int i = 0; i < (2 << bits); ++i) {  // colour i = (i, 2i, 3i)
            b_.push_back(uint8_t(i));
            b_.push_back(uint8_t(2 * i));
            b_.push_back(uint8_t(3 * i));
        }
    }
    GifWriter& Loop(int count) {
        b_.insert(b_.end(), {0x21, 0xFF, 11});
        Put("NETSCAPE2.0");
        b_.insert(b_.end(), {3, 1});
        U16(count);
        b_.push_back(0);
        return *this;
    }
    GifWriter& Control(int disposal, int transparent, int delay) {
        b_.insert(b_.end(), {0x21, 0xF9, 4});
        b_.push_back(uint8_t((disposal << 2) | (transparent >= 0 ? 1 : 0)));
        U16(delay);
        b_.push_back(uint8_t(transparent >= 0 ? transparent : 0));
        b_.push_back(0);
        return *this;
    }
    // An image whose pixels are coded as literals only (a clear code before
    // the table would widen), so the data is right by construction.
    GifWriter& Image(int left, int top, int w, int h, const std::vector<int>& pixels,
                     bool interlaced = false) {
        int min = 2;
        while ((1 << min) < colours_) ++min;
        const int clear = 1 << min;
        std::vector<int> codes;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (i % std::size_t(clear - 2) == 0) codes.push_back(clear);
            codes.push_back(pixels[i]);
        }
        codes.push_back(clear + 1);
        return Raw(left, top, w, h, min, Pack(codes, min + 1), interlaced);
    }
    GifWriter& Raw(int left, int top, int w, int h, int min, const Bytes& lzw,
                   bool interlaced = false) {
        b_.push_back(0x2C);
        U16(left);
        U16(top);
        U16(w);
        U16(h);
        b_.push_back(interlaced ? 0x40 : 0);
        b_.push_back(uint8_t(min));
        for (std::size_t i = 0; i < lzw.size(); i += 255) {
            const std::size_t n = std::min<std::size_t>(255, lzw.size() - i);
            b_.push_back(uint8_t(n));
            b_.insert(b_.end(), lzw.begin() + i, lzw.begin() + i + n);
        }
        b_.push_back(0);
        return *this;
    }
    Bytes End() {
        b_.push_back(0x3B);
        return b_;
    }
    Bytes Unterminated() const { return b_; }

    static Bytes Pack(const std::vector<int>& codes, int width) {
        Bytes out;
        uint32_t acc = 0;
        int n = 0;
        for (int c : codes) {
            acc |= uint32_t(c) << n;
            n += width;
            while (n >= 8) {
                out.push_back(uint8_t(acc));
                acc >>= 8;
                n -= 8;
            }
        }
        if (n > 0) out.push_back(uint8_t(acc));
        return out;
    }

private:
    void Put(const char* s) {
        while (*s) b_.push_back(uint8_t(*s++));
    }
    void U16(int v) {
        b_.push_back(uint8_t(v));
        b_.push_back(uint8_t(v >> 8));
    }
    int colours_;
    Bytes b_;
};

constexpr uint32_t kClear = 0;  // a transparent pixel
uint32_t Colour(int i) { return 0xFF000000u | (uint32_t(i) << 16) | (uint32_t(2 * i) << 8) | uint32_t(3 * i); }

gif::Animation MustDecode(const Bytes& file) {
    gif::Animation a;
    std::string error;
    EXPECT_TRUE(gif::Decode(file.data(), file.size(), a, error)) << error;
    return a;
}

TEST(GifLzw, CodeDefinedByItselfAndWidthGrowth) {
    // Six pixels of colour 1 with minimum code size 2: clear, 1, then code 6
    // before it is in the table ("1 1", the string being defined), then 1,
    // after which the table holds 8 codes and codes come 4 bits wide: code 8,
    // again the string being defined ("1 1"), then the end code.
    //   codes 4, 1, 6, 1 (3 bits each), 8, 5 (4 bits each)
    const Bytes lzw = {0x8C, 0x83, 0x05};
    const Bytes file = GifWriter(6, 1, 4).Raw(0, 0, 6, 1, 2, lzw).End();
    gif::Animation a = MustDecode(file);
    ASSERT_EQ(1u, a.frames.size());
    EXPECT_EQ(std::vector<uint32_t>(6, Colour(1)), a.frames[0].pixels);
}

TEST(GifCompose, DisposalTransparencyAndClipping) {
    struct Case {
        const char* name;
        int firstDisposal;
        std::vector<uint32_t> second;  // the 3 x 2 canvas after the second frame
    };
    // First frame: the whole 3 x 2 screen, colours 1, 2, 3 / 0, 4, 6 with 6
    // transparent. Second frame: 2 x 2 at (2, 0), half past the right edge:
    // colour 3 at (2, 0), colour 2 at (2, 1); its other column is clipped.
    const Case cases[] = {
        {"leave in place", 1, {Colour(1), Colour(2), Colour(3), Colour(0), Colour(4), Colour(2)}},
        {"unspecified", 0, {Colour(1), Colour(2), Colour(3), Colour(0), Colour(4), Colour(2)}},
        {"restore to background", 2, {kClear, kClear, Colour(3), kClear, kClear, Colour(2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = GifWriter(3, 2, 8)
                               .Control(c.firstDisposal, 6, 5)
                               .Image(0, 0, 3, 2, {1, 2, 3, 0, 4, 6})
                               .Control(1, 7, 7)
                               .Image(2, 0, 2, 2, {3, 7, 2, 5})
                               .End();
        gif::Animation a = MustDecode(file);
        ASSERT_EQ(2u, a.frames.size());
        EXPECT_EQ((std::vector<uint32_t>{Colour(1), Colour(2), Colour(3), Colour(0), Colour(4),
                                         kClear}),
                  a.frames[0].pixels);
        EXPECT_EQ(c.second, a.frames[1].pixels);
        EXPECT_EQ(5, a.frames[0].delay);
        EXPECT_EQ(7, a.frames[1].delay);
        EXPECT_EQ(-1, a.loopCount);  // no looping extension
    }
}

TEST(GifCompose, RestoreToPrevious) {
    const Bytes file = GifWriter(2, 1, 4)
                           .Image(0, 0, 2, 1, {1, 1})
                           .Control(3, -1, 0)
                           .Image(0, 0, 1, 1, {2})
                           .Image(1, 0, 1, 1, {3})
                           .Loop(0)
                           .End();
    gif::Animation a = MustDecode(file);
    ASSERT_EQ(3u, a.frames.size());
    EXPECT_EQ((std::vector<uint32_t>{Colour(2), Colour(1)}), a.frames[1].pixels);
    EXPECT_EQ((std::vector<uint32_t>{Colour(1), Colour(3)}), a.frames[2].pixels);
    EXPECT_EQ(0, a.loopCount);
}

TEST(GifCompose, InterlacedRowsLandInTheirPlaces) {
    // One column of 8 rows, sent in interlaced order: rows 0, 4, 2, 6, 1, 3, 5, 7.
    const Bytes file = GifWriter(1, 8, 8).Image(0, 0, 1, 8, {0, 4, 2, 6, 1, 3, 5, 7}, true).End();
    gif::Animation a = MustDecode(file);
    ASSERT_EQ(1u, a.frames.size());
    for (int y = 0; y < 8; ++y) EXPECT_EQ(Colour(y), a.frames[0].pixels[y]) << "row " << y;
}

TEST(GifDamage, RejectsOrKeepsWhatIsWhole) {
    const Bytes good = GifWriter(2, 1, 4).Image(0, 0, 2, 1, {1, 2}).Image(0, 0, 2, 1, {3, 3}).End();
    const Bytes oneFrame = GifWriter(2, 1, 4).Image(0, 0, 2, 1, {1, 2}).Unterminated();
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        std::size_t frames;
    };
    Bytes cutInSecond(good.begin(), good.end() - 4);
    Bytes cutInFirst(good.begin(), good.begin() + 30);
    Bytes notGif = good;
    notGif[0] = 'J';
    Bytes badMin = good;
    badMin[13 + 12 + 10] = 12;  // the first image's minimum code size
    // A first code after clear that is not a literal (7 > clear 4).
    const Bytes badCode = GifWriter(2, 1, 4).Raw(0, 0, 2, 1, 2, GifWriter::Pack({4, 7, 5}, 3)).End();
    const Case cases[] = {
        {"whole", good, true, 2},
        {"no trailer", oneFrame, true, 1},
        {"cut inside the second frame", cutInSecond, true, 1},
        {"cut inside the first frame", cutInFirst, false, 0},
        {"not a GIF", notGif, false, 0},
        {"minimum code size 12", badMin, false, 0},
        {"impossible code", badCode, false, 0},
        {"empty", Bytes{}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gif::Animation a;
        std::string error;
        EXPECT_EQ(c.ok, gif::Decode(c.file.data(), c.file.size(), a, error));
        if (c.ok) {
            EXPECT_EQ(c.frames, a.frames.size());
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
