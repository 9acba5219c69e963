// Explode (method 6): the shared fixtures, round trips through our
// compressor, and hand-made streams for the corners of the format, in all
// four variants (4 KB or 8 KB dictionary, literal tree or raw literals).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "engine/explode.h"
#include "engine/unzip.h"
#include "platform/host.h"
#include "platform/host_testing.h"
#include "tests/engine/entry_testing.h"
#include "tests/support/bitwriter.h"
#include "tests/support/canonical_codes.h"
#include "tests/support/testing.h"
#include "tools/compress/implode.h"
#include "tools/zipwriter.h"

using engine::kSlideSize;

using namespace testing_support;
using entry_testing::Extracted;
using entry_testing::ExtractOne;

namespace {

struct Variant {
    const char* name;
    uint16_t flags;  // bit 1: 8 KB dictionary; bit 2: literal tree
};
constexpr Variant kVariants[] = {
    {"8K, literal tree", 6}, {"4K, literal tree", 4}, {"8K, raw literals", 2}, {"4K, raw literals", 0}};

bool LargeDictionary(uint16_t flags) { return (flags & 2) != 0; }
bool LiteralTree(uint16_t flags) { return (flags & 4) != 0; }
int MinLength(uint16_t flags) { return LiteralTree(flags) ? 3 : 2; }
int LowBits(uint16_t flags) { return LargeDictionary(flags) ? 7 : 6; }

// ---------------------------------------------------------------- hand-made streams

// True when the lengths fill the code space exactly.
bool Complete(const std::vector<uint8_t>& lengths) {
    uint32_t units = 0;
    for (uint8_t l : lengths) units += 1u << (16 - l);
    return units == 65536;
}

struct Tree {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};
Tree MakeTree(std::vector<uint8_t> lengths) {
    Tree t{std::move(lengths), {}};
    t.codes = CanonicalCodes(t.lengths);
    return t;
}

struct Trees {
    Tree literal, length, distance;
};

// Every code the same length: symbol s has code s.
Trees FlatTrees() {
    return {MakeTree(std::vector<uint8_t>(256, 8)), MakeTree(std::vector<uint8_t>(64, 6)),
            MakeTree(std::vector<uint8_t>(64, 6))};
}

// Codes of 1 to 16 bits, so long codes need sub-tables and cross input blocks.
// Literals: 0..7 get 1..8 bits, 8..15 get 15, 16..255 get 16.
// Lengths and distances: 0..5 get 1..6 bits, 6 and 7 get 16, 8 gets 15,
// 9 gets 14, 10 gets 13, 11 and 13..54 get 12, 12 and 55..63 get 11.
Trees DeepTrees() {
    std::vector<uint8_t> lit(256, 16);
    for (int s = 0; s < 8; ++s) lit[s] = static_cast<uint8_t>(s + 1);
    for (int s = 8; s < 16; ++s) lit[s] = 15;
    std::vector<uint8_t> small(64, 12);
    for (int s = 0; s < 6; ++s) small[s] = static_cast<uint8_t>(s + 1);
    small[6] = small[7] = 16;
    small[8] = 15;
    small[9] = 14;
    small[10] = 13;
    small[12] = 11;
    for (int s = 55; s < 64; ++s) small[s] = 11;
    return {MakeTree(lit), MakeTree(small), MakeTree(small)};
}

// A code goes out first bit first, every bit complemented.
void PutCode(BitWriter& w, const Tree& t, int symbol) {
    const int len = t.lengths[symbol];
    w.Code(~t.codes[symbol] & ((1u << len) - 1), len);
}

// A tree description: whole bytes, which the format starts on a byte boundary.
void PutDescription(BitWriter& w, const Bytes& description) {
    EXPECT_EQ(w.BitCount() % 8, 0u) << "tree descriptions are byte-aligned";
    w.Bytes(description);
}

// A token; a match's length is given above the variant's minimum (2 or 3), its
// distance 0 stands for the variant's largest (4096 or 8192).
struct Tok {
    bool literal;
    uint8_t byte;
    uint16_t distance;
    uint16_t overMin;
};
Tok Lit(uint8_t b) { return {true, b, 0, 0}; }
Tok Copy(uint16_t distance, uint16_t overMin) { return {false, 0, distance, overMin}; }
std::vector<Tok> Lits(const Bytes& b) {
    std::vector<Tok> t;
    for (uint8_t c : b) t.push_back(Lit(c));
    return t;
}
std::vector<Tok> operator+(std::vector<Tok> a, const std::vector<Tok>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint32_t DistanceOf(uint16_t flags, const Tok& t) {
    return t.distance ? t.distance : (LargeDictionary(flags) ? 8192u : 4096u);
}

// The compressed data: tree descriptions, then the tokens.
Bytes Encode(uint16_t flags, const Trees& trees, const std::vector<Tok>& toks) {
    BitWriter w;
    if (LiteralTree(flags)) PutDescription(w, implode::DescribeTree(trees.literal.lengths));
    PutDescription(w, implode::DescribeTree(trees.length.lengths));
    PutDescription(w, implode::DescribeTree(trees.distance.lengths));
    const int low = LowBits(flags);
    for (const Tok& t : toks) {
        if (t.literal) {
            w.Bits(1, 1);
            if (LiteralTree(flags))
                PutCode(w, trees.literal, t.byte);
            else
                w.Bits(t.byte, 8);
            continue;
        }
        const uint32_t d = DistanceOf(flags, t) - 1;
        const int symbol = std::min<int>(t.overMin, 63);
        w.Bits(0, 1);
        w.Bits(d & ((1u << low) - 1), low);
        PutCode(w, trees.distance, static_cast<int>(d >> low));
        PutCode(w, trees.length, symbol);
        if (symbol == 63) w.Bits(t.overMin - 63u, 8);
    }
    return w.Finish();
}

// What the tokens decode to: bytes before the first output byte are zeros.
Bytes Model(uint16_t flags, const std::vector<Tok>& toks) {
    Bytes out;
    for (const Tok& t : toks) {
        if (t.literal) {
            out.push_back(t.byte);
            continue;
        }
        const size_t d = DistanceOf(flags, t);
        for (int i = 0; i < MinLength(flags) + t.overMin; ++i)
            out.push_back(out.size() >= d ? out[out.size() - d] : 0);
    }
    return out;
}

zipw::Entry ImplodedEntry(uint16_t flags, const Bytes& data, const Bytes& content) {
    return zipw::Compressed("e.bin", 6, data, content, flags);
}

}  // namespace

// ---------------------------------------------------------------- fixtures

// Every imploded entry of the shared corpus, from PKZIP-era archives and from
// another implementation: the intact ones give the oracles' content (all four
// variants occur), the damaged ones fail and leave no file.
TEST(Explode, FixturesMatchManifest) {
    TempDir dir;
    CurrentDirGuard cwd;
    std::set<std::string> variantsSeen;
    int real = 0, damaged = 0;
    for (const entry_testing::ManifestEntry& row : entry_testing::ManifestEntries({6})) {
        entry_testing::CheckManifestEntry(row, dir, {urCrcError, urBadArchive});
        if (row.unzipVerdict == "ok") {
            variantsSeen.insert(row.flags);
            if (row.fixture.rfind("real/", 0) == 0) ++real;
        } else {
            ++damaged;
        }
    }
    EXPECT_EQ(variantsSeen, (std::set<std::string>{"0x0000", "0x0002", "0x0004", "0x0006"}));
    EXPECT_GT(real, 0);
    EXPECT_GT(damaged, 0);
}

// ---------------------------------------------------------------- round trips

// Sizes on either side of the 2048-byte input block and the 32 KB window,
// incompressible data (literals only), long runs (the longest lengths) and
// several megabytes of mixed data, each through all four variants.
TEST(Explode, RoundTripsThroughOurCompressor) {
    TempDir dir;
    CurrentDirGuard cwd;
    Bytes mixed;
    for (uint32_t part = 0; mixed.size() < 3000000; ++part) {
        const Bytes b = part % 3 == 0 ? TextBytes(150000, part)
                        : part % 3 == 1 ? RandomBytes(20000, part)
                                        : Bytes(70000, static_cast<uint8_t>(part));
        mixed.insert(mixed.end(), b.begin(), b.end());
    }
    const struct {
        const char* name;
        Bytes content;
    } inputs[] = {
        {"empty", {}},
        {"one byte", {'A'}},
        {"2047 bytes", TextBytes(2047, 1)},
        {"2048 bytes", TextBytes(2048, 2)},
        {"2049 bytes", TextBytes(2049, 3)},
        {"32767 bytes", TextBytes(32767, 4)},
        {"32768 bytes", TextBytes(32768, 5)},
        {"32769 bytes", TextBytes(32769, 6)},
        {"random", RandomBytes(50000, 7)},
        {"one byte repeated", Bytes(100000, 0x5A)},
        {"mixed, 3 MB", mixed},
    };
    for (const Variant& v : kVariants) {
        implode::Options options;
        options.largeDictionary = LargeDictionary(v.flags);
        options.literalTree = LiteralTree(v.flags);
        ASSERT_EQ(implode::EntryFlags(options), v.flags);
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(v.name) + ", " + in.name);
            const Bytes packed = implode::Compress(in.content.data(), in.content.size(), options);
            const Extracted o = ExtractOne(dir, ImplodedEntry(v.flags, packed, in.content));
            ASSERT_EQ(o.result, urOk);
            EXPECT_TRUE(o.content == in.content);
        }
    }
}

// ---------------------------------------------------------------- hand-made streams

// Token sequences for the corners of the format, each in all four variants,
// checked against a model of the format; the uncompressed size recorded is
// the model's.
TEST(Explode, HandMadeStreams) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes text = TextBytes(40000, 11);
    const std::vector<Tok> window = Lits(Bytes(text.begin(), text.begin() + 32760));
    std::vector<Tok> deep = Lits({0, 1, 7, 8, 15, 16, 200, 255});
    for (int i = 0; i < 3000; ++i) {
        deep.push_back(Lit(static_cast<uint8_t>(16 + i % 240)));
        if (i % 7 == 0) deep.push_back(Copy(static_cast<uint16_t>(1 + i % 300), static_cast<uint16_t>(6 + i % 2)));
        if (i % 11 == 0) deep.push_back(Copy(static_cast<uint16_t>(6 * 64 + 1 + i % 64), 0));
    }
    const struct {
        const char* name;
        bool deepTrees;
        std::vector<Tok> toks;
    } cases[] = {
        {"literals only", false, Lits({'K', 'I', 'V'})},
        {"distance 1 repeats the last byte", false, Lits({'x'}) + std::vector<Tok>{Copy(1, 40)}},
        {"overlapping copy repeats a pattern", false, Lits({'a', 'b', 'c'}) + std::vector<Tok>{Copy(3, 30)}},
        {"match before the first byte gives zeros, then real bytes", false,
         Lits({'A', 'B'}) + std::vector<Tok>{Copy(5, 4), Lit('C')}},
        {"match entirely before the first byte", false, Lits({'A'}) + std::vector<Tok>{Copy(0, 10)}},
        {"largest distance", false, Lits(Bytes(text.begin(), text.begin() + 8300)) + std::vector<Tok>{Copy(0, 9)}},
        {"longest length (symbol 63, extra byte 255)", false, Lits({'z'}) + std::vector<Tok>{Copy(1, 63 + 255)}},
        {"copy across the window's end, then sources below 0 read the last window", false,
         window + std::vector<Tok>{Copy(100, 20), Copy(3000, 40), Lit('!'), Copy(0, 100)}},
        {"literal fills the window exactly", false,
         window + Lits({1, 2, 3, 4, 5, 6, 7, 8}) + std::vector<Tok>{Copy(9, 5)}},
        {"codes of up to 16 bits across input blocks", true, deep},
    };
    for (const Variant& v : kVariants) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.name);
            const Trees trees = c.deepTrees ? DeepTrees() : FlatTrees();
            ASSERT_TRUE(Complete(trees.literal.lengths) && Complete(trees.length.lengths));
            const Bytes want = Model(v.flags, c.toks);
            const Extracted o = ExtractOne(dir, ImplodedEntry(v.flags, Encode(v.flags, trees, c.toks), want));
            ASSERT_EQ(o.result, urOk);
            EXPECT_TRUE(o.content == want) << "got " << o.content.size() << " bytes, want " << want.size();
        }
    }
}

// Length symbol 63 with an extra byte of 255 is 321 with a literal tree and
// 320 without; distance 1 makes every one of them the byte before.
TEST(Explode, LongestLengthDependsOnLiteralTree) {
    TempDir dir;
    CurrentDirGuard cwd;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const std::vector<Tok> toks = {Lit('q'), Copy(1, 63 + 255)};
        const Bytes want(1 + (LiteralTree(v.flags) ? 321 : 320), 'q');
        const Extracted o = ExtractOne(dir, ImplodedEntry(v.flags, Encode(v.flags, FlatTrees(), toks), want));
        ASSERT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == want) << o.content.size();
    }
}

// A size of 0 decodes no token but still reads and checks the trees.
TEST(Explode, ZeroSizeStillReadsTheTrees) {
    TempDir dir;
    CurrentDirGuard cwd;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Bytes good = Encode(v.flags, FlatTrees(), {});
        good.push_back(0xFF);  // a token that must not be decoded
        Extracted o = ExtractOne(dir, ImplodedEntry(v.flags, good, {}));
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.exists);
        EXPECT_TRUE(o.content.empty());

        Trees bad = FlatTrees();
        bad.distance = MakeTree(std::vector<uint8_t>(64, 7));  // half the code space unused
        o = ExtractOne(dir, ImplodedEntry(v.flags, Encode(v.flags, bad, {}), {}));
        EXPECT_EQ(o.result, urBadArchive);
        EXPECT_FALSE(o.exists);
    }
}

// A match longer than what remains is copied whole: the surplus is written
// and in the CRC, and decoding stops after it (the literal behind is unread).
TEST(Explode, MatchPastTheSizeIsWrittenWhole) {
    TempDir dir;
    CurrentDirGuard cwd;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const std::vector<Tok> toks = {Lit('a'), Lit('b'), Copy(2, 9), Lit('!')};
        const Bytes data = Encode(v.flags, FlatTrees(), toks);
        const Bytes whole = Model(v.flags, {Lit('a'), Lit('b'), Copy(2, 9)});
        zipw::Entry e = ImplodedEntry(v.flags, data, whole);
        e.uncompressedSize = 5;  // ends inside the match
        Extracted o = ExtractOne(dir, e);
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == whole) << o.content.size();

        // A CRC of the recorded 5 bytes only does not match what was written.
        zipw::Entry shortCrc = ImplodedEntry(v.flags, data, Bytes(whole.begin(), whole.begin() + 5));
        o = ExtractOne(dir, shortCrc);
        EXPECT_EQ(o.result, urCrcError);
        EXPECT_FALSE(o.exists);
    }
}

// The distance root table takes 8 lookup bits above 200,000 compressed bytes,
// 7 up to it; with distance codes of 8 bits the tables differ, the output not.
TEST(Explode, DistanceLookupBitsDoNotChangeTheOutput) {
    TempDir dir;
    CurrentDirGuard cwd;
    // Distances: 0-1 get 5 bits, 2-60 get 6, 61 gets 7, 62-63 get 8.
    std::vector<uint8_t> lengths(64, 6);
    lengths[0] = lengths[1] = 5;
    lengths[61] = 7;
    lengths[62] = lengths[63] = 8;
    ASSERT_TRUE(Complete(lengths));
    Trees trees = FlatTrees();
    trees.distance = MakeTree(lengths);
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const uint16_t step = static_cast<uint16_t>(1u << LowBits(v.flags));
        std::vector<Tok> toks = Lits(TextBytes(9000, 12));
        for (uint16_t sym : {0, 1, 30, 61, 62, 63, 62, 1})
            toks.push_back(Copy(static_cast<uint16_t>(sym * step + 1 + sym % step), 4));
        const Bytes want = Model(v.flags, toks);
        for (uint32_t size : {200000u, 200001u}) {
            SCOPED_TRACE(size);
            Bytes data = Encode(v.flags, trees, toks);
            ASSERT_LT(data.size(), size);
            data.resize(size, 0);  // unread padding up to the recorded size
            const Extracted o = ExtractOne(dir, ImplodedEntry(v.flags, data, want));
            ASSERT_EQ(o.result, urOk);
            EXPECT_TRUE(o.content == want);
        }
    }
}

// With the sizes left to a data descriptor, the placeholder size never runs
// out: decoding goes on past the entry's data to the end of the archive file.
TEST(Explode, DataDescriptorEntryEndsWithReadError) {
    TempDir dir;
    CurrentDirGuard cwd;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const Bytes content = TextBytes(5000, 13);
        implode::Options options;
        options.largeDictionary = LargeDictionary(v.flags);
        options.literalTree = LiteralTree(v.flags);
        zipw::Entry e = ImplodedEntry(v.flags, implode::Compress(content.data(), content.size(), options), content);
        e.descriptor = true;
        e.localUncompressedSize = 0;
        const Extracted o = ExtractOne(dir, e);
        EXPECT_EQ(o.result, urReadError);
        EXPECT_FALSE(o.exists);
    }
}

// Tree descriptions that do not give a complete code: no output, nothing
// leaked (the sanitizer build checks the latter), whichever tree it is.
TEST(Explode, BadTreesGiveBadArchive) {
    TempDir dir;
    CurrentDirGuard cwd;
    const std::vector<Tok> toks = Lits({'o', 'k'}) + std::vector<Tok>{Copy(2, 4)};
    const auto descriptionOf = [](std::vector<uint8_t> groups) {
        groups.insert(groups.begin(), static_cast<uint8_t>(groups.size() - 1));
        return groups;
    };
    const struct {
        const char* name;
        int tree;  // 0 literal, 1 length, 2 distance
        Bytes description;
    } cases[] = {
        // 4 x 16 symbols of 6 bits, then one more symbol: fails at that group.
        {"one symbol too many", 1, descriptionOf({0xF5, 0xF5, 0xF5, 0xF5, 0x05})},
        {"one symbol too few", 2, descriptionOf({0xF5, 0xF5, 0xF5, 0xE5})},
        {"incomplete code (64 x 7 bits)", 2, descriptionOf({0xF6, 0xF6, 0xF6, 0xF6})},
        {"over-subscribed code (64 x 5 bits)", 1, descriptionOf({0xF4, 0xF4, 0xF4, 0xF4})},
        {"incomplete literal code (256 x 9 bits)", 0, descriptionOf(Bytes(16, 0xF8))},
        {"over-subscribed literal code (256 x 7 bits)", 0, descriptionOf(Bytes(16, 0xF6))},
        {"257 literal lengths", 0, descriptionOf([] {
             Bytes g(16, 0xF7);
             g.push_back(0x07);
             return g;
         }())},
    };
    for (const Variant& v : kVariants) {
        for (const auto& c : cases) {
            if (c.tree == 0 && !LiteralTree(v.flags)) continue;
            SCOPED_TRACE(std::string(v.name) + ": " + c.name);
            const Trees trees = FlatTrees();
            Bytes data;
            const Tree* order[] = {&trees.literal, &trees.length, &trees.distance};
            for (int t = LiteralTree(v.flags) ? 0 : 1; t < 3; ++t) {
                const Bytes d = t == c.tree ? c.description : implode::DescribeTree(order[t]->lengths);
                data.insert(data.end(), d.begin(), d.end());
            }
            // The tokens behind, with the trees that should have been there.
            const Bytes tokens = Encode(v.flags, trees, toks);
            const Bytes good = Encode(v.flags, trees, {});
            data.insert(data.end(), tokens.begin() + static_cast<long>(good.size()), tokens.end());
            const Extracted o = ExtractOne(dir, ImplodedEntry(v.flags, data, Model(v.flags, toks)));
            EXPECT_EQ(o.result, urBadArchive);
            EXPECT_FALSE(o.exists);
        }
    }
}

// The description reader on its own: a group that would overflow the tree is
// refused before any of it is stored; a short description after its last group.
TEST(Explode, ReadShannonFanoLengthsChecksTheCount) {
    const struct {
        const char* name;
        Bytes input;
        uint16_t expected;
        int32_t want;
        int stored;  // entries that must have been filled
    } cases[] = {
        {"64 lengths exactly", {3, 0xF5, 0xF5, 0xF5, 0xF5}, 64, 0, 64},
        {"groups of mixed sizes", {2, 0x00, 0x3F, 0xFA}, 21, 0, 21},
        {"overflowing group", {4, 0xF5, 0xF5, 0xF5, 0xE5, 0x15}, 64, urBadArchive, 63},
        {"one short", {3, 0xF5, 0xF5, 0xF5, 0xE5}, 64, urBadArchive, 63},
        {"256 groups of one", Bytes(257, 0x07), 256, 0, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<EngineState>();
        std::copy(c.input.begin(), c.input.end(), s->InputBuffer);
        if (c.input.size() == 257) s->InputBuffer[0] = 255;  // 256 groups
        s->InputPos = 0;
        s->InputCount = static_cast<int32_t>(c.input.size()) - 1;
        uint16_t lengths[256];
        std::fill(std::begin(lengths), std::end(lengths), uint16_t{0xBEEF});
        EXPECT_EQ(ReadShannonFanoLengths(*s, lengths, c.expected), c.want);
        for (int i = 0; i < 256; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lengths[i] != 0xBEEF, i < c.stored);
        }
        EXPECT_EQ(s->InputPos, static_cast<int16_t>(c.input.size()));
    }
}

// Failed table allocations end the entry with urBadArchive (nothing leaked),
// failed writes with urWriteError; neither leaves a file.
TEST(Explode, FaultsEndTheEntry) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = TextBytes(80000, 14);  // two full windows and a part
    implode::Options options;
    const zipw::Entry e =
        ImplodedEntry(implode::EntryFlags(options), implode::Compress(content.data(), content.size(), options), content);
    // Allocation 1 is the window; the trees' tables come after it.
    int tableAllocations = 0;
    for (int nth = 2;; ++nth) {
        SCOPED_TRACE(nth);
        host::FailNth(host::Op::Alloc, nth);
        const Extracted o = ExtractOne(dir, e);
        host::ClearFaults();
        if (o.result == urOk) break;
        ++tableAllocations;
        EXPECT_EQ(o.result, urBadArchive);
        EXPECT_FALSE(o.exists);
        ASSERT_LT(nth, 1000);
    }
    EXPECT_GE(tableAllocations, 3);  // one root per tree at least
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        host::FailNth(host::Op::Write, nth);
        const Extracted o = ExtractOne(dir, e);
        host::ClearFaults();
        EXPECT_EQ(o.result, urWriteError);
        EXPECT_FALSE(o.exists);
    }
}

// The decoder on its own, over a window that still holds another entry's
// bytes: what lies before the first output byte reads as zeros all the same.
TEST(Explode, BytesBeforeTheStartAreZerosWhateverTheWindowHolds) {
    TempDir dir;
    CurrentDirGuard cwd;
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        const std::vector<Tok> toks = Lits({'A', 'B'}) + std::vector<Tok>{Copy(5, 4), Copy(0, 10), Lit('C')};
        const Bytes want = Model(v.flags, toks);
        const std::string in = dir / "in.bin", out = dir / "out.bin";
        const Bytes data = Encode(v.flags, FlatTrees(), toks);
        ASSERT_TRUE(WriteAll(in, data));
        auto s = std::make_unique<EngineState>();
        Bytes slide(kSlideSize, 0xEE);
        s->Slide = slide.data();
        ASSERT_EQ(host::OpenForRead(in.c_str(), s->ArchiveFile), host::kErrNone);
        ASSERT_EQ(host::CreateForWrite(out.c_str(), s->OutputFile), host::kErrNone);
        s->CompressedSize = static_cast<int32_t>(data.size());
        s->UncompressedSize = static_cast<int32_t>(want.size());
        s->EntryFlags = v.flags;
        EXPECT_EQ(ExplodeEntry(*s), urOk);
        s->ArchiveFile.Close();
        ASSERT_TRUE(s->OutputFile.Close());
        Bytes got;
        ASSERT_TRUE(ReadAll(out, got));
        EXPECT_TRUE(got == want);
    }
}

// A data-descriptor entry whose local header also holds the real sizes ends
// normally, and the descriptor's CRC is read right behind the compressed
// data: the decoder leaves the bit reader exactly at the end of its stream.
TEST(Explode, LeavesTheReaderBehindTheStream) {
    TempDir dir;
    CurrentDirGuard cwd;
    for (const Variant& v : kVariants) {
        implode::Options options;
        options.largeDictionary = LargeDictionary(v.flags);
        options.literalTree = LiteralTree(v.flags);
        for (const Bytes& content : {Bytes{'x'}, TextBytes(100, 16), TextBytes(5000, 17), RandomBytes(40000, 18)}) {
            SCOPED_TRACE(std::string(v.name) + ", " + std::to_string(content.size()) + " bytes");
            const Bytes packed = implode::Compress(content.data(), content.size(), options);
            zipw::Entry e = ImplodedEntry(v.flags, packed, content);
            e.descriptor = true;
            e.localCompressedSize = static_cast<uint32_t>(packed.size());
            const Extracted o = ExtractOne(dir, e);
            EXPECT_EQ(o.result, urOk);
            EXPECT_TRUE(o.content == content);
        }
    }
}

// Input that ends early (a recorded size cut to a third, the archive's end
// behind it) gives urReadError; a progress window that asks to stop, urUserAbort.
TEST(Explode, ShortInputAndAbort) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = RandomBytes(60000, 15);  // about 30 input blocks
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        implode::Options options;
        options.largeDictionary = LargeDictionary(v.flags);
        options.literalTree = LiteralTree(v.flags);
        const Bytes packed = implode::Compress(content.data(), content.size(), options);

        zipw::Entry cut = ImplodedEntry(v.flags, Bytes(packed.begin(), packed.begin() + packed.size() / 3), content);
        Extracted o = ExtractOne(dir, cut);
        EXPECT_EQ(o.result, urReadError);
        EXPECT_FALSE(o.exists);

        const std::string archive = dir / "p.zip";
        ASSERT_TRUE(WriteAll(archive, zipw::Build({ImplodedEntry(v.flags, packed, content)})));
        struct Seen {
            int calls = 0;
            int afterStop = 0;  // notifications after the stop was asked for
            bool stopped = false;
        } seen;
        host::RegisterProgressReceiver(
            77,
            [](void* context, int16_t, uint16_t* word) {
                Seen& seen = *static_cast<Seen*>(context);
                ++seen.calls;
                if (seen.stopped) ++seen.afterStop;
                if (*word >= 50 && *word < 100) {
                    *word = 0xFFFF;
                    seen.stopped = true;
                }
            },
            &seen);
        const std::string out = dir / "p.bin";
        const int32_t r = UnzipEntry(archive.c_str(), out.c_str(), 0, 0, 77, 1);
        host::UnregisterProgressReceiver(77);
        EXPECT_EQ(r, urUserAbort);
        EXPECT_GT(seen.calls, 1);
        EXPECT_EQ(seen.afterStop, 0);  // it stopped at the next token, not at the end
        EXPECT_FALSE(Exists(out));
    }
}
