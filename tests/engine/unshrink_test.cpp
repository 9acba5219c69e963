// Unshrink (method 1): the shared fixtures, round trips through our shrink
// compressor, hand-made code streams for the format's corners, and damaged
// streams that must end with urBadArchive without leaving the four regions
// of Slide (run these under the asan preset too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/unshrink.h"
#include "tests/engine/entry_testing.h"
#include "tests/support/bitwriter.h"
#include "tools/compress/shrink.h"
#include "platform/host_testing.h"

using engine::kSlideSize;

using namespace testing_support;
using entry_testing::Extracted;
using entry_testing::ExtractOne;
using entry_testing::Unzip;
using entry_testing::WriteArchive;

using namespace unshrink;

namespace {

// One code of a hand-made stream, with the width it is sent at.
struct Code {
    uint16_t value;
    uint8_t width;
};

// The codes in a row, least significant bit first, as the bit reader takes them.
Bytes Pack(const std::vector<Code>& codes) {
    BitWriter w;
    for (const Code& c : codes) w.Bits(c.value, c.width);
    return w.Finish();
}

std::vector<Code> Nine(std::initializer_list<uint16_t> values) {
    std::vector<Code> codes;
    for (uint16_t v : values) codes.push_back({v, 9});
    return codes;
}

void Append(std::vector<Code>& to, const std::vector<Code>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Extracts one method-1 entry holding `stream`, whose CRC is that of `want`.
// `localSize` replaces the compressed size of the local header.
Extracted ExtractShrunk(const Bytes& stream, const Bytes& want, int64_t localSize = -1) {
    TempDir dir;
    CurrentDirGuard cwd;
    zipw::Entry e = zipw::Compressed("x.bin", 1, stream, want);
    if (localSize >= 0) e.localCompressedSize = static_cast<uint32_t>(localSize);
    return ExtractOne(dir, e);
}

// A fresh engine state with a Slide of its own, set up as UnshrinkEntry does.
struct Tables {
    Tables() {
        s.Slide = slide.data();
        InitUnshrink(s, u);
    }
    // The free list from FreeHead, as far as `limit` links.
    std::vector<int> FreeList(size_t limit = 9000) const {
        std::vector<int> list;
        for (int c = u.FreeHead; c >= kFirstCode && c <= kLastSlot && list.size() < limit;
             c = -PrefixOf(u, c))
            list.push_back(c);
        return list;
    }
    std::vector<uint8_t> slide = std::vector<uint8_t>(kSlideSize, 0xAA);
    EngineState s;
    UnshrinkState u;
};

}  // namespace

// ------------------------------------------------------------ shared fixtures

// Every method-1 entry of the fixtures' manifest, checked against the
// content Info-ZIP wrote and the original's when it is known. A flipped byte
// still makes a well-formed code stream: only the CRC can tell, as with UnZip
// and 7-Zip.
TEST(UnshrinkFixtures, EveryShrunkEntryOfTheManifest) {
    TempDir dir;
    CurrentDirGuard cwd;
    int checked = 0;
    for (const entry_testing::ManifestEntry& row : entry_testing::ManifestEntries({1})) {
        SCOPED_TRACE(row.fixture + " " + row.entry);
        ASSERT_EQ(row.unzipVerdict, row.sevenZipVerdict);  // UnZip and 7-Zip agree on every shrunk entry
        ASSERT_TRUE(row.unzipVerdict == "ok" || row.unzipVerdict == "crc-error") << row.unzipVerdict;
        entry_testing::CheckManifestEntry(row, dir, {urCrcError});
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no shrunk entry found in the manifest";
}

// --------------------------------------------------------------- round trips

TEST(UnshrinkRoundTrip, CompressorOutputDecodesToTheInput) {
    Bytes mixed = TextBytes(200000, 3);
    const Bytes noise = RandomBytes(60000, 4);
    mixed.insert(mixed.begin() + 100000, noise.begin(), noise.end());
    struct Case {
        const char* name;
        Bytes content;
        int minClears;     // partial clears the compressor must have sent
        int minCodeSize;   // code size it must have reached
    } cases[] = {
        {"empty", {}, 0, 9},
        {"one byte", Text("A"), 0, 9},
        {"emit buffer less one", TextBytes(766, 1), 0, 9},
        {"emit buffer", TextBytes(767, 1), 0, 9},
        {"emit buffer plus one", TextBytes(768, 1), 0, 9},
        {"one byte repeated", Bytes(300000, 0x5A), 0, 9},
        {"random", RandomBytes(100000, 9), 10, 13},
        {"text, many clears at 13 bits", TextBytes(1000000, 11), 8, 13},
        {"text with noise inside", mixed, 3, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shrink::Stats stats;
        const Bytes packed = shrink::Compress(c.content.data(), c.content.size(), &stats);
        EXPECT_GE(stats.clears, c.minClears);
        EXPECT_GE(stats.maxCodeSize, c.minCodeSize);
        EXPECT_LE(stats.maxCodeSize, 13);
        const Extracted o = ExtractShrunk(packed, c.content);
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == c.content) << "decoded " << o.content.size() << " bytes of "
                                            << c.content.size();
    }
}

// The data descriptor is read through the bit reader right behind the codes.
TEST(UnshrinkRoundTrip, DataDescriptorBehindTheCodes) {
    const Bytes content = TextBytes(50000, 21);
    const Bytes packed = shrink::Compress(content.data(), content.size());
    TempDir dir;
    CurrentDirGuard cwd;
    zipw::Entry e = zipw::Compressed("x.bin", 1, packed, content, 0x08);
    e.descriptor = true;
    e.localCompressedSize = static_cast<uint32_t>(packed.size());
    auto archive = WriteArchive(dir, {e});
    EXPECT_EQ(Unzip(archive.path, dir / "out.bin"), urOk);
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "out.bin", got));
    EXPECT_TRUE(got == content);
}

// ------------------------------------------------------- hand-made streams

TEST(UnshrinkStreams, FormatCorners) {
    // Four raises take the codes from 9 to 13 bits, each from the next code
    // on: 257 = "ab", 258 = "bc".
    std::vector<Code> widenedTo13 = Nine({'a', 256, 1});
    Append(widenedTo13, {{'b', 10}, {256, 10}, {1, 10}, {'c', 11}, {256, 11}, {1, 11},
                         {256, 12}, {1, 12}, {257, 13}, {258, 13}});

    struct Case {
        const char* name;
        std::vector<Code> codes;
        Bytes want;
    } cases[] = {
        // 257 is FreeHead when read: the previous string ("a") and its own
        // first byte; so is 258 ("aa" + "a"), which then stays "aaa".
        {"code equal to FreeHead", Nine({'a', 257, 258, 258}), Text("aaaaaaaaa")},
        {"first code above 255 gives its low 8 bits", Nine({0x141, 'B'}), Text("AB")},
        {"raised to 13 bits", widenedTo13, Text("abcabbc")},
        // The clear finds nothing below FreeHead; 'b' then defines 257 = "ab".
        {"clear before any code is defined", Nine({'a', 256, 2, 'b', 257}), Text("abab")},
        // 257 = "ab", 258 = "ba", 259 = "abc". The clear frees the leaves 258
        // and 259 but not 257 (259's prefix). 'd' takes the lowest, 258 =
        // "cd"; reading 258 defines 259 = "dc". Without the clear 258 would
        // still be "ba".
        {"clear frees the leaves, lowest first", Nine({'a', 'b', 257, 'c', 256, 2, 'd', 258, 259}),
         Text("ababcdcddc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extracted o = ExtractShrunk(Pack(c.codes), c.want);
        EXPECT_EQ(o.result, urOk);
        EXPECT_EQ(std::string(o.content.begin(), o.content.end()),
                  std::string(c.want.begin(), c.want.end()));
    }
}

// The entry stops by its compressed size counted in bits: codes that do not
// fit whole are never read, whatever the bytes behind say.
TEST(UnshrinkStreams, CompressedSizeBoundsTheCodes) {
    const Bytes abc = Pack(Nine({'A', 'B', 'C'}));  // 27 bits in 4 bytes
    struct Case {
        int64_t size;
        Bytes want;
    } cases[] = {
        {0, {}},            // no code at all: an empty file, not one stray byte
        {1, {}},            // 8 bits: not even the first code
        {2, Text("A")},     // 16 bits: the first code, 7 bits left over
        {3, Text("AB")},    // 24 bits: 6 left over
        {4, Text("ABC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Extracted o = ExtractShrunk(abc, c.want, c.size);
        EXPECT_EQ(o.result, urOk);
        EXPECT_TRUE(o.content == c.want);
    }
}

// With the table full nothing is defined until a clear; literals and
// strings still decode. A clear of the full table frees every code that is no
// other code's prefix (here all of them), and the lowest becomes FreeHead.
TEST(UnshrinkStreams, FullTableThenClear) {
    // 'x' then 7936 literals define 257..8192: 257 = "x" + lit(0), and code
    // 257 + i = lit(i - 1) lit(i), the literals cycling through 200 values.
    auto lit = [](int i) { return static_cast<uint8_t>(i % 200); };
    std::vector<Code> codes = Nine({'x'});
    Bytes want = Text("x");
    for (int i = 0; i < kCodeCount; ++i) {
        codes.push_back({lit(i), 9});
        want.push_back(lit(i));
    }
    // Full: 258 decodes and defines nothing. Raised to 13 bits, 8191 decodes.
    Append(codes, Nine({258, 256, 1}));
    want.insert(want.end(), {lit(0), lit(1)});
    Append(codes, {{256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {8191, 13}});
    want.insert(want.end(), {lit(7933), lit(7934)});
    // 'p', a literal, defines nothing either. After the clear 'q' defines
    // 257 = "pq", 'r' 258 = "qr", and both read back.
    Append(codes, {{'p', 13}, {256, 13}, {2, 13}, {'q', 13}, {'r', 13}, {257, 13}, {258, 13}});
    for (char ch : std::string("pqrpqqr")) want.push_back(static_cast<uint8_t>(ch));
    const Extracted o = ExtractShrunk(Pack(codes), want);
    EXPECT_EQ(o.result, urOk);
    EXPECT_TRUE(o.content == want);
}

TEST(UnshrinkStreams, Failures) {
    std::vector<Code> widenedTo14 = Nine({'a', 256, 1});
    Append(widenedTo14, {{256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12},
                         {256, 13}, {1, 13}, {'b', 14}});
    struct Case {
        const char* name;
        std::vector<Code> codes;
        int64_t localSize;  // -1: the stream's own size
    } cases[] = {
        {"fifth raise, to 14 bits", widenedTo14, -1},
        {"command 0", Nine({'a', 256, 0, 'b'}), -1},
        {"command 3", Nine({'a', 256, 3, 'b'}), -1},
        {"command 256", Nine({'a', 256, 256, 'b'}), -1},
        // 24 bits: 256 is the last whole code, yet its command is read.
        {"command past the compressed size", Nine({'a', 256, 3}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extracted o = ExtractShrunk(Pack(c.codes), Text("ab"), c.localSize);
        EXPECT_EQ(o.result, urBadArchive);
        EXPECT_FALSE(o.exists);
    }
}

TEST(UnshrinkStreams, PlaceholderSizeIsUnsupported) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = Text("ab");
    zipw::Entry e = zipw::Compressed("x.bin", 1, Pack(Nine({'a', 'b'})), content, 0x08);
    e.descriptor = true;  // local sizes 0: the engine takes the placeholder size
    auto archive = WriteArchive(dir, {e});
    EXPECT_EQ(Unzip(archive.path, dir / "out.bin"), urUnsupported);
    EXPECT_FALSE(Exists(dir / "out.bin"));
}

// ----------------------------------------------------------- damaged streams

// Each would make the decoder leave the four regions if it trusted the
// dictionary: every one must end with urBadArchive and no output.
TEST(UnshrinkDamaged, EndWithBadArchive) {
    // 300 is read while free (and is not FreeHead), so 'c' defines 259 =
    // (300, 'c'); reading 259 walks into the free 300.
    std::vector<Code> freePrefix = Nine({'a', 'b', 300, 'c', 259});

    // The first code is also the first code defined, with itself as prefix:
    // 257 = (257, 'x'), a loop that only the stack's size ends.
    std::vector<Code> loop = Nine({257, 'x', 257});

    // 300, read while free, becomes the prefix of 258; the clear then
    // unmarks 300's free-list link, which turns it into a huge positive
    // value. Taking 300 from the list later finds no free code there.
    std::vector<Code> wipedLink = Nine({'a', 300, 'b', 256, 2});
    for (int i = 0; i < 50; ++i) wipedLink.push_back({static_cast<uint16_t>('c' + i % 20), 9});

    // The same wiped code read: it looks in use, with a prefix far beyond
    // the table.
    std::vector<Code> wipedCodeRead = Nine({'a', 300, 'b', 256, 2, 'c', 300});

    struct Case {
        const char* name;
        std::vector<Code> codes;
    } cases[] = {
        {"free code reached as a prefix", freePrefix},
        {"prefix loop longer than the stack", loop},
        {"FreeHead taken from a wiped link", wipedLink},
        {"code with a wiped link read", wipedCodeRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Extracted o = ExtractShrunk(Pack(c.codes), Text("?"));
        EXPECT_EQ(o.result, urBadArchive);
        EXPECT_FALSE(o.exists);
    }
}

// Damaged data everywhere in a real stream: every result is a verdict, and
// under AddressSanitizer no access leaves Slide.
TEST(UnshrinkDamaged, FlippedBytesNeverCrash) {
    const Bytes content = TextBytes(60000, 5);
    const Bytes packed = shrink::Compress(content.data(), content.size());
    // The last byte is left out: a flip in its padding bits changes nothing.
    for (size_t at = 0; at + 1 < packed.size(); at += packed.size() / 23 + 1) {
        for (uint8_t bit : {0x01, 0x10, 0x80}) {
            Bytes bad = packed;
            bad[at] ^= bit;
            const Extracted o = ExtractShrunk(bad, content);
            EXPECT_TRUE(o.result == urCrcError || o.result == urBadArchive)
                << "byte " << at << " bit " << int(bit) << ": " << ResultName(o.result);
        }
    }
}

// --------------------------------------------------- the routines themselves

TEST(UnshrinkTables, RegionsAndStartingFreeList) {
    Tables t;
    EXPECT_EQ(t.u.EmitBuffer, t.slide.data());
    EXPECT_EQ(t.u.PrefixTable, t.slide.data() + 767);
    EXPECT_EQ(t.u.SuffixTable, t.slide.data() + 16639);
    EXPECT_EQ(t.u.StringStack, t.slide.data() + 24575);
    EXPECT_EQ(t.u.FreeHead, 257);
    EXPECT_EQ(PrefixOf(t.u, 257), -258);
    EXPECT_EQ(PrefixOf(t.u, 8192), -8193);
    EXPECT_EQ(t.FreeList().size(), static_cast<size_t>(kCodeCount));
    EXPECT_EQ(t.u.StringStack[8192], 0);  // zeroed: Slide was 0xAA
}

TEST(UnshrinkTables, ClearLeafCodes) {
    {
        SCOPED_TRACE("nothing defined");
        Tables t;
        ClearLeafCodes(t.u);
        EXPECT_EQ(t.u.FreeHead, 257);
        EXPECT_EQ(PrefixOf(t.u, 257), -258);
    }
    {
        SCOPED_TRACE("full table: every code that is no prefix is freed, ascending");
        Tables t;
        // Code c (c < 8192) is the prefix of c + 1 when c is even, so the odd
        // codes and 8192 are the leaves (8192 is a prefix of nothing).
        SetPrefix(t.u, 257, 'a');
        for (int c = 258; c <= kLastSlot; ++c)
            SetPrefix(t.u, c, static_cast<int16_t>(c % 2 == 1 ? c - 1 : 'b'));
        t.u.FreeHead = kNoFreeCode;
        ClearLeafCodes(t.u);
        std::vector<int> want;
        for (int c = 257; c <= kLastSlot; ++c)
            if (c % 2 == 1 || c == kLastSlot) want.push_back(c);
        EXPECT_EQ(t.FreeList(), want);
        EXPECT_EQ(PrefixOf(t.u, kLastSlot), -kNoFreeCode);
        EXPECT_EQ(PrefixOf(t.u, 258), 'b');  // kept, mark removed
        EXPECT_EQ(PrefixOf(t.u, 259), -261);
    }
    {
        SCOPED_TRACE("codes above FreeHead are left alone; the freed ones lead");
        Tables t;
        SetPrefix(t.u, 257, 'a');  // 257 = a?, 258 = (257)?, 259 = (257)?
        SetPrefix(t.u, 258, 257);
        SetPrefix(t.u, 259, 257);
        t.u.FreeHead = 260;
        ClearLeafCodes(t.u);
        EXPECT_EQ(t.FreeList(5), (std::vector<int>{258, 259, 260, 261, 262}));
        EXPECT_EQ(PrefixOf(t.u, 257), 'a');
    }
    {
        SCOPED_TRACE("no leaf (two codes naming each other): nothing changes");
        Tables t;
        SetPrefix(t.u, 257, 258);
        SetPrefix(t.u, 258, 257);
        t.u.FreeHead = 259;
        ClearLeafCodes(t.u);
        EXPECT_EQ(t.u.FreeHead, 259);
        EXPECT_EQ(PrefixOf(t.u, 257), 258);
        EXPECT_EQ(PrefixOf(t.u, 258), 257);
    }
    {
        SCOPED_TRACE("a wiped link (beyond the table) is freed, never followed");
        Tables t;
        SetPrefix(t.u, 257, 0x7ED3);
        t.u.FreeHead = 258;
        ClearLeafCodes(t.u);
        EXPECT_EQ(t.u.FreeHead, 257);
        EXPECT_EQ(PrefixOf(t.u, 257), -258);
    }
}

// The clear finds the leaves a word of 64 codes at a time: FreeHead at and
// around word edges (the first word starts at 257), a full table (8192 is
// alone in its word), and clears repeated on what the last one left, each
// checked against the leaves read straight off the table.
TEST(UnshrinkTables, ClearLeafCodesAtWordEdgesAndRepeated) {
    for (int freeHead : {258, 319, 320, 321, 322, 383, 384, 385, 4097, 8192, kNoFreeCode}) {
        SCOPED_TRACE(freeHead);
        Tables t;
        // Each code names a code a pseudo-random step below it, or a literal
        // when the step reaches below 257.
        uint32_t seed = static_cast<uint32_t>(freeHead);
        for (int c = kFirstCode; c < freeHead; ++c) {
            seed = seed * 1103515245u + 12345u;
            const int below = c - 1 - static_cast<int>((seed >> 16) % 40);
            SetPrefix(t.u, c, static_cast<int16_t>(below >= kFirstCode ? below : 'a' + c % 26));
        }
        // The free list beyond FreeHead is the starting one, as InitUnshrink left it.
        t.u.FreeHead = static_cast<int16_t>(freeHead);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const int top = t.u.FreeHead - 1;
            std::vector<bool> named(kLastSlot + 1, false);
            for (int c = kFirstCode; c <= top; ++c)
                if (PrefixOf(t.u, c) >= 0 && PrefixOf(t.u, c) <= top) named[static_cast<size_t>(PrefixOf(t.u, c))] = true;
            std::vector<int> want;
            for (int c = kFirstCode; c <= top; ++c)
                if (!named[static_cast<size_t>(c)] || PrefixOf(t.u, c) < 0) want.push_back(c);
            const int oldHead = t.u.FreeHead;
            ClearLeafCodes(t.u);
            if (want.empty()) {
                EXPECT_EQ(t.u.FreeHead, oldHead);
                continue;
            }
            // The leaves, then the list as it went on from the old FreeHead.
            if (oldHead <= kLastSlot) want.push_back(oldHead);
            EXPECT_EQ(t.FreeList(want.size()), want);
            if (oldHead > kLastSlot) {
                EXPECT_EQ(PrefixOf(t.u, want.back()), -kNoFreeCode);
            }
            // Use up the freed codes again as prefixes of the next code up,
            // so the next round has new leaves below FreeHead.
            for (int c : t.FreeList(want.size())) {
                if (c >= oldHead) break;
                SetPrefix(t.u, c, static_cast<int16_t>(c + 1 < oldHead ? c + 1 : 'z'));
                t.u.FreeHead = static_cast<int16_t>(c + 1);
            }
        }
    }
}

// The deepest chains a stream can build: a code's chain holds each other
// code at most once, and 8192 (never read) cannot be on it, so reading 8191
// walks 7935 links at most, and a code read while free one more. The stack
// must hold them, and the bounds that stop loops must not cut them short.
TEST(UnshrinkTables, LongestChainsFitTheStack) {
    auto suffix = [](int c) { return static_cast<uint8_t>('A' + c % 26); };
    struct Case {
        const char* name;
        int freeHead;   // 8192: 257..8191 defined; 8191: 8191 free (FreeHead)
        int code;
        int previous;
    } cases[] = {
        {"8191 read", 8192, 8191, 'z'},
        {"8191 read while free, after 8190", 8191, 8191, 8190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Tables t;
        ASSERT_EQ(host::CreateForWrite((dir / "out.bin").c_str(), t.s.OutputFile), host::kErrNone);
        // 257 = "a" + suffix(257); each later code its predecessor + suffix.
        std::string want = "a";
        for (int code = 257; code < c.freeHead; ++code) {
            SetPrefix(t.u, code, static_cast<int16_t>(code == 257 ? 'a' : code - 1));
            t.u.SuffixTable[code - 257] = suffix(code);
            want += static_cast<char>(suffix(code));
        }
        t.u.FreeHead = static_cast<int16_t>(c.freeHead);
        if (c.freeHead == c.code) want += 'a';  // the previous string and its first byte
        uint8_t firstByte = 'a';
        EXPECT_EQ(OutputString(t.s, t.u, c.code, c.previous, firstByte), urOk);
        EXPECT_EQ(firstByte, 'a');
        ASSERT_TRUE(FlushEmitBuffer(t.s, t.u));
        t.s.OutputFile.Close();
        Bytes got;
        ASSERT_TRUE(ReadAll(dir / "out.bin", got));
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
    }
}

// The 767th byte writes the buffer; 766 stay in it. Until then nothing is
// written and the CRC has seen nothing.
TEST(UnshrinkTables, EmitBufferWritesAtThe767thByte) {
    TempDir dir;
    Tables t;
    ASSERT_EQ(host::CreateForWrite((dir / "out.bin").c_str(), t.s.OutputFile), host::kErrNone);
    t.s.RunningCrc = 0xFFFFFFFFu;
    for (int i = 0; i < 766; ++i) ASSERT_TRUE(EmitByte(t.s, t.u, static_cast<uint8_t>(i)));
    EXPECT_EQ(t.u.EmitCount, 766);
    EXPECT_EQ(t.s.OutputFile.Size(), 0);
    EXPECT_EQ(t.s.RunningCrc, 0xFFFFFFFFu);
    ASSERT_TRUE(EmitByte(t.s, t.u, 0xEE));
    EXPECT_EQ(t.u.EmitCount, 0);
    EXPECT_EQ(t.s.OutputFile.Size(), 767);
    ASSERT_TRUE(EmitByte(t.s, t.u, 0x01));
    ASSERT_TRUE(FlushEmitBuffer(t.s, t.u));
    EXPECT_EQ(t.s.OutputFile.Size(), 768);
    t.s.OutputFile.Close();
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "out.bin", got));
    ASSERT_EQ(got.size(), 768u);
    EXPECT_EQ(got[765], 765 % 256);
    EXPECT_EQ(got[766], 0xEE);
    EXPECT_EQ(got[767], 0x01);
    EXPECT_EQ(~t.s.RunningCrc, crc32::Of(got.data(), got.size()));
}

// ------------------------------------------------- write failures and abort

namespace {
bool KeyAlwaysDown(int16_t) { return true; }
}  // namespace

TEST(UnshrinkEntryStops, OnWriteFailureAndOnTheAbortKey) {
    const Bytes content = TextBytes(400000, 8);
    const Bytes packed = shrink::Compress(content.data(), content.size());
    TempDir dir;
    CurrentDirGuard cwd;
    auto archive = WriteArchive(dir, {zipw::Compressed("x.bin", 1, packed, content)});
    const std::string out = dir / "out.bin";

    // Full emit buffers go out in batches of 42.
    const int fullBatches = static_cast<int>(content.size() / kBatchSize);
    ASSERT_NE(content.size() % kBatchSize, 0u);
    struct Case {
        const char* name;
        int failingWrite;
    } cases[] = {
        {"first full batch", 1},
        {"a later full batch", fullBatches / 2},
        {"the last, partial batch", fullBatches + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::FailNth(host::Op::Write, c.failingWrite);
        EXPECT_EQ(Unzip(archive.path, out), urWriteError);
        host::ClearFaults();
        EXPECT_FALSE(Exists(out));
    }

    // The key is polled when the percentage moves, at the second block.
    host::SetKeyStateHook(KeyAlwaysDown);
    EXPECT_EQ(Unzip(archive.path, out, 0, 0, 0, 0x1B), urUserAbort);
    host::SetKeyStateHook(nullptr);
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(Unzip(archive.path, out), urOk);
}
