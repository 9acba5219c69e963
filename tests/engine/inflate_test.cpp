// Inflate on hand-made streams, written field by field with a bit writer:
// each block type, the header checks, the window's edges, the reader's
// position after the last block, abort and write failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/engine_state.h"
#include "engine/inflate.h"
#include "tests/engine/entry_testing.h"
#include "tests/support/bitwriter.h"
#include "tests/support/canonical_codes.h"
#include "tests/support/testing.h"
#include "platform/host_testing.h"
#include "tools/compress/shrink.h"
#include "tools/zipwriter.h"

using engine::kSlideSize;

using namespace testing_support;

namespace {

// ----------------------------------------------------------------- codes

// RFC 1951, 3.2.5: the first length of each length symbol 257..285 and the
// first distance of each distance symbol 0..29, with their extra bits.
const int kLengthFirst[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceFirst[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,   25,
                                33,   49,   65,   97,   129,  193,   257,   385,   513,  769,
                                1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
const int kDistanceBits[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A code of RFC 1951, 3.2.2, given by its lengths.
struct Code {
    std::vector<int> lengths;
    std::vector<uint32_t> codes;
    explicit Code(std::vector<int> l) : lengths(std::move(l)), codes(CanonicalCodes(lengths)) {}
    void Put(BitWriter& bw, int symbol) const {
        EXPECT_NE(lengths.at(symbol), 0) << "symbol " << symbol << " has no code";
        bw.Code(codes[symbol], lengths[symbol]);
    }
};

std::vector<int> Runs(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> out;
    for (auto [n, len] : runs) out.insert(out.end(), static_cast<size_t>(n), len);
    return out;
}

const Code& FixedLiterals() {
    static const Code code(Runs({{144, 8}, {112, 9}, {24, 7}, {8, 8}}));
    return code;
}
const Code& FixedDistances() {
    static const Code code(Runs({{32, 5}}));   // 30 and 31 have codes, not meanings
    return code;
}

// A length as its symbol and extra bits, then a distance likewise.
void PutMatch(BitWriter& bw, const Code& literals, const Code& distances, int length,
              int distance) {
    int ls = 28;
    while (kLengthFirst[ls] > length) --ls;
    literals.Put(bw, 257 + ls);
    bw.Bits(static_cast<uint32_t>(length - kLengthFirst[ls]), kLengthBits[ls]);
    int ds = 29;
    while (kDistanceFirst[ds] > distance) --ds;
    distances.Put(bw, ds);
    bw.Bits(static_cast<uint32_t>(distance - kDistanceFirst[ds]), kDistanceBits[ds]);
}

void PutFixedMatch(BitWriter& bw, int length, int distance) {
    PutMatch(bw, FixedLiterals(), FixedDistances(), length, distance);
}

void PutFixedLiterals(BitWriter& bw, const Bytes& bytes) {
    for (uint8_t b : bytes) FixedLiterals().Put(bw, b);
}

// A fixed block of the literals `bytes`, then its end.
void PutFixedBlock(BitWriter& bw, bool last, const Bytes& bytes) {
    bw.Bits(last, 1);   // BFINAL
    bw.Bits(1, 2);      // BTYPE 01: fixed codes
    PutFixedLiterals(bw, bytes);
    FixedLiterals().Put(bw, 256);
}

// A stored block: header bits, padding, LEN, NLEN (or a wrong one), bytes.
void PutStoredBlock(BitWriter& bw, bool last, const Bytes& bytes, int nlenXor = 0xFFFF) {
    bw.Bits(last, 1);   // BFINAL
    bw.Bits(0, 2);      // BTYPE 00: stored
    bw.Align();
    bw.Bits(static_cast<uint32_t>(bytes.size()), 16);                        // LEN
    bw.Bits(static_cast<uint32_t>(bytes.size() ^ nlenXor) & 0xFFFF, 16);     // NLEN
    bw.Bytes(bytes);
}

// The code-length code of every dynamic case: 0 and 18 in 2 bits, 1, 2 and 17
// in 3, 3 and 16 in 4 (complete).
const Code& CodeLengthCode() {
    static const Code code({2, 3, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2});
    return code;
}

// A dynamic block header: BFINAL, BTYPE, HLIT, HDIST, HCLEN, the code-length
// code lengths in their stored order, then the code-length symbols given
// (16, 17 and 18 with their extra bits).
void PutDynamicHeader(BitWriter& bw, bool last, int nl, int nd,
                      std::initializer_list<std::pair<int, int>> symbols) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    bw.Bits(last, 1);      // BFINAL
    bw.Bits(2, 2);         // BTYPE 10: dynamic codes
    bw.Bits(nl - 257, 5);  // HLIT
    bw.Bits(nd - 1, 5);    // HDIST
    bw.Bits(18 - 4, 4);    // HCLEN: 18 lengths, up to symbol 1's
    for (int k = 0; k < 18; ++k) bw.Bits(CodeLengthCode().lengths[order[k]], 3);
    for (auto [symbol, extra] : symbols) {
        CodeLengthCode().Put(bw, symbol);
        if (symbol == 16) bw.Bits(extra, 2);
        if (symbol == 17) bw.Bits(extra, 3);
        if (symbol == 18) bw.Bits(extra, 7);
    }
}

// The literal/length code the dynamic cases send: 'a', 'b' and end of block
// in 2 bits, lengths 3 and 4 (symbols 257, 258) in 3.
const Code& ToyLiterals() {
    static const Code code([] {
        std::vector<int> l(259, 0);
        l['a'] = l['b'] = l[256] = 2;
        l[257] = l[258] = 3;
        return l;
    }());
    return code;
}
const Code& ToyDistances() {   // distances 1 and 2 in 1 bit each
    static const Code code({1, 1});
    return code;
}

// ToyLiterals' lengths as code-length symbols: 97 zeros, 2, 2, 157 zeros, 2, 3, 3.
#define TOY_LITERAL_LENGTHS {18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {3, 0}, {3, 0}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ----------------------------------------------------------------- harness

struct Decoded {
    int32_t result = -1;
    Bytes output;
    uint32_t crc = 0;
};

// Runs InflateEntry on `stream` as UnzipEntry would, on a fresh state.
// `after`, when given, receives the next bytes the reader delivers after the
// stream (where a data descriptor would be read).
Decoded Inflate(const Bytes& stream, Bytes* after = nullptr, size_t afterCount = 0) {
    TempDir dir;
    const std::string in = dir / "in.bin", out = dir / "out.bin";
    EXPECT_TRUE(WriteAll(in, stream));
    auto s = std::make_unique<EngineState>();
    auto slide = std::make_unique<uint8_t[]>(kSlideSize);
    std::fill(slide.get(), slide.get() + kSlideSize, 0);
    s->Slide = slide.get();
    EXPECT_EQ(host::OpenForRead(in.c_str(), s->ArchiveFile), host::kErrNone);
    EXPECT_EQ(host::CreateForWrite(out.c_str(), s->OutputFile), host::kErrNone);
    s->CompressedSize = static_cast<int32_t>(stream.size());
    s->RunningCrc = 0xFFFFFFFFu;
    Decoded d;
    d.result = InflateEntry(*s);
    d.crc = ~s->RunningCrc;
    if (after) {
        DropBits(*s, s->BitCount & 7);
        for (size_t k = 0; k < afterCount; ++k) {
            NeedBits(*s, 8);
            after->push_back(static_cast<uint8_t>(s->BitBuffer & 0xFF));
            DropBits(*s, 8);
        }
    }
    s->OutputFile.Close();
    s->ArchiveFile.Close();
    EXPECT_TRUE(ReadAll(out, d.output));
    return d;
}

struct StreamCase {
    std::string name;
    Bytes stream;
    int32_t result;
    Bytes output;   // checked when result is 0
};

// Decodes the case's stream: its result, and on success its bytes and CRC.
void ExpectDecodes(const StreamCase& c) {
    Decoded d = Inflate(c.stream);
    EXPECT_EQ(d.result, c.result) << ResultName(d.result);
    if (c.result == urOk) {
        EXPECT_EQ(d.output, c.output);
        EXPECT_EQ(d.crc, crc32::Of(c.output.data(), c.output.size()));
    }
}

std::vector<StreamCase> HandMadeStreams() {
    std::vector<StreamCase> cases;
    auto add = [&](std::string name, const BitWriter& bw, int32_t result, Bytes output = {}) {
        cases.push_back({std::move(name), bw.Finish(), result, std::move(output)});
    };
    {
        BitWriter bw;
        PutStoredBlock(bw, true, {});   // LEN 0, NLEN 0xFFFF
        add("stored, empty", bw, urOk);
    }
    {
        BitWriter bw;
        PutStoredBlock(bw, true, {'x', 'y'}, 0xFFFE);   // NLEN off by one bit
        add("stored, NLEN not the complement", bw, urBadArchive);
    }
    {
        BitWriter bw;
        bw.Bits(1, 3);   // BFINAL 1 (first bit), BTYPE 00
        bw.Bits(7, 5);   // 5 padding bits that must be skipped
        bw.Bits(3, 16).Bits(0xFFFC, 16).Bytes({'a', 'b', 'c'});
        add("stored, padding skipped", bw, urOk, {'a', 'b', 'c'});
    }
    {
        BitWriter bw;
        bw.Bits(1, 1).Bits(3, 2);   // BFINAL, BTYPE 11: reserved
        add("reserved block type", bw, urBadArchive);
    }
    {
        BitWriter bw;
        PutFixedBlock(bw, true, {});
        add("fixed, end of block only", bw, urOk);
    }
    {
        BitWriter bw;
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedLiterals(bw, {'z'});                // one literal
        PutFixedMatch(bw, 258, 1);                  // symbol 285: length 258, distance 1
        FixedLiterals().Put(bw, 256);               // end of block
        add("literal then length 258 at distance 1", bw, urOk, Bytes(259, 'z'));
    }
    {
        BitWriter bw;
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedMatch(bw, 5, 3);                    // before any output: the cleared window
        PutFixedLiterals(bw, {'q'});
        FixedLiterals().Put(bw, 256);
        add("reference before the start reads zeros", bw, urOk, {0, 0, 0, 0, 0, 'q'});
    }
    for (int symbol : {286, 287}) {
        BitWriter bw;
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedLiterals(bw, {'a'});
        FixedLiterals().Put(bw, symbol);            // a length symbol without a length
        add("fixed, length symbol " + std::to_string(symbol), bw, urBadArchive);
    }
    for (int symbol : {30, 31}) {
        BitWriter bw;
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedLiterals(bw, {'a'});
        FixedLiterals().Put(bw, 257);               // length 3
        FixedDistances().Put(bw, symbol);           // a distance symbol without a distance
        add("fixed, distance symbol " + std::to_string(symbol), bw, urBadArchive);
    }
    {
        // 40000 bytes stored, then a fixed block reaching back exactly 32768.
        const Bytes text = TextBytes(40000, 3);
        BitWriter bw;
        PutStoredBlock(bw, false, text);
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedMatch(bw, 10, 32768);
        FixedLiterals().Put(bw, 256);
        Bytes want = text;
        want.insert(want.end(), text.begin() + (40000 - 32768), text.begin() + (40000 - 32768) + 10);
        add("distance 32768", bw, urOk, want);
    }
    {
        // A match, then references reaching back 32768 and 32761 to the bytes
        // just behind that match: they must still hold the old window's bytes.
        const Bytes text = RandomBytes(40000, 12);
        BitWriter bw;
        PutStoredBlock(bw, false, text);
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedMatch(bw, 10, 100);
        PutFixedMatch(bw, 5, 32768);
        PutFixedMatch(bw, 3, 32761);
        PutFixedLiterals(bw, Bytes(30, 'k'));       // input enough to decode the above quickly
        FixedLiterals().Put(bw, 256);
        Bytes want = text;
        for (auto [length, distance] : {std::pair{10, 100}, {5, 32768}, {3, 32761}})
            for (int k = 0; k < length; ++k) want.push_back(want[want.size() - distance]);
        want.insert(want.end(), 30, 'k');
        add("distance 32768 right behind a match", bw, urOk, want);
    }
    {
        // Blocks of all three types, each referring back into the one before.
        BitWriter bw;
        PutStoredBlock(bw, false, {'a', 'b', 'c'});
        bw.Bits(0, 1).Bits(1, 2);                   // not final, fixed
        PutFixedMatch(bw, 6, 3);                    // "abcabc" from the stored block
        FixedLiterals().Put(bw, 256);
        PutDynamicHeader(bw, true, 259, 2, {TOY_LITERAL_LENGTHS, {1, 0}, {1, 0}});
        PutMatch(bw, ToyLiterals(), ToyDistances(), 4, 2);   // "bcbc" from the fixed block
        ToyLiterals().Put(bw, 'a');
        ToyLiterals().Put(bw, 256);
        add("stored, fixed and dynamic blocks chained", bw, urOk,
            {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'b', 'c', 'b', 'c', 'a'});
    }
    {
        BitWriter bw;
        PutDynamicHeader(bw, true, 259, 2, {TOY_LITERAL_LENGTHS, {1, 0}, {1, 0}});
        ToyLiterals().Put(bw, 'a');
        ToyLiterals().Put(bw, 'b');
        PutMatch(bw, ToyLiterals(), ToyDistances(), 3, 2);   // "aba"
        ToyLiterals().Put(bw, 'a');
        PutMatch(bw, ToyLiterals(), ToyDistances(), 4, 1);   // "aaaa"
        ToyLiterals().Put(bw, 256);
        add("dynamic", bw, urOk, {'a', 'b', 'a', 'b', 'a', 'a', 'a', 'a', 'a', 'a'});
    }
    {
        BitWriter bw;
        // The first code-length symbol 16 repeats "the previous length", 0.
        PutDynamicHeader(bw, true, 259, 2,
                         {{16, 3}, {18, 80}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {3, 0},
                          {3, 0}, {1, 0}, {1, 0}});
        ToyLiterals().Put(bw, 'b');
        ToyLiterals().Put(bw, 256);
        add("dynamic, leading repeat 16 is zeros", bw, urOk, {'b'});
    }
    const struct {
        const char* name;
        std::pair<int, int> last;
        int32_t result;
    } overruns[] = {
        {"dynamic, repeat 16 past the end", {16, 0}, urCrcError},
        {"dynamic, repeat 17 past the end", {17, 0}, urCrcError},
        {"dynamic, repeat 18 past the end", {18, 0}, urBadArchive},
    };
    for (const auto& o : overruns) {
        BitWriter bw;
        // One distance length, then a repeat of 3 (16, 17) or 11 (18) for the
        // one length left.
        PutDynamicHeader(bw, true, 259, 2, {TOY_LITERAL_LENGTHS, {1, 0}, o.last});
        add(o.name, bw, o.result);
    }
    {
        BitWriter bw;
        // Symbol 258 without a code: the literal/length code is incomplete.
        PutDynamicHeader(bw, true, 259, 2,
                         {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {3, 0}, {0, 0},
                          {1, 0}, {1, 0}});
        ToyLiterals().Put(bw, 256);
        add("dynamic, incomplete literal/length code", bw, urBadArchive);
    }
    {
        BitWriter bw;
        // Every literal/length length 0: no code at all.
        PutDynamicHeader(bw, true, 259, 2, {{18, 127}, {18, 110}, {1, 0}, {1, 0}});
        add("dynamic, no literal/length code", bw, urBadArchive);
    }
    {
        BitWriter bw;
        PutDynamicHeader(bw, true, 259, 1, {TOY_LITERAL_LENGTHS, {0, 0}});   // HDIST 0, length 0
        ToyLiterals().Put(bw, 'b');
        ToyLiterals().Put(bw, 'a');
        ToyLiterals().Put(bw, 256);
        add("dynamic, no distance code, literals only", bw, urOk, {'b', 'a'});
    }
    {
        BitWriter bw;
        PutDynamicHeader(bw, true, 259, 1, {TOY_LITERAL_LENGTHS, {0, 0}});
        ToyLiterals().Put(bw, 'b');
        ToyLiterals().Put(bw, 257);   // a length, and no distance code to follow it
        bw.Bits(0, 8);
        add("dynamic, no distance code, a length", bw, urBadArchive);
    }
    {
        BitWriter bw;
        PutDynamicHeader(bw, true, 259, 1, {TOY_LITERAL_LENGTHS, {1, 0}});   // one 1-bit distance
        ToyLiterals().Put(bw, 'a');
        PutMatch(bw, ToyLiterals(), Code({1}), 3, 1);
        ToyLiterals().Put(bw, 256);
        add("dynamic, single 1-bit distance code", bw, urOk, {'a', 'a', 'a', 'a'});
    }
    {
        BitWriter bw;
        // 31 distance lengths: symbol 0 and symbol 30 in one bit each.
        PutDynamicHeader(bw, true, 259, 31, {TOY_LITERAL_LENGTHS, {1, 0}, {17, 7}, {18, 8}, {1, 0}});
        ToyLiterals().Put(bw, 'a');
        ToyLiterals().Put(bw, 257);   // length 3
        bw.Code(1, 1);                // distance symbol 30
        ToyLiterals().Put(bw, 256);
        add("dynamic, distance symbol 30", bw, urBadArchive);
    }
    {
        BitWriter bw;
        // 287 literal/length lengths: 286 takes 258's place in the toy code.
        PutDynamicHeader(bw, true, 287, 2,
                         {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {3, 0}, {17, 7},
                          {18, 7}, {3, 0}, {1, 0}, {1, 0}});
        ToyLiterals().Put(bw, 'a');
        bw.Code(7, 3);                // symbol 286, the last 3-bit code
        bw.Bits(0, 8);
        add("dynamic, length symbol 286", bw, urBadArchive);
    }
    {
        // Five 9-bit literals bring the 8-bit codes of text onto byte
        // boundaries, so the old block the reader serves again once the input
        // has ended decodes as literals; then the end is noticed.
        BitWriter bw;
        bw.Bits(1, 1).Bits(1, 2);                   // BFINAL, fixed
        PutFixedLiterals(bw, Bytes(5, 0xF0));       // 3 + 45 bits
        PutFixedLiterals(bw, TextBytes(5000, 9));   // and no end of block
        add("input ends inside a block", bw, urReadError);
    }
    {
        BitWriter bw;
        bw.Bits(0, 1).Bits(0, 2).Align().Bits(4000, 16).Bits(~4000u, 16);
        bw.Bytes(TextBytes(100, 4));                // 3900 bytes short
        add("input ends inside a stored block", bw, urReadError);
    }
    {
        // 32768 bytes exactly: one full window, then an empty final flush.
        const Bytes text = TextBytes(32768, 5);
        BitWriter bw;
        PutFixedBlock(bw, true, text);
        add("output of exactly 32768 bytes", bw, urOk, text);
    }
    {
        // Matches crossing the window's end in pieces, from both windows.
        const Bytes text = TextBytes(32760, 6);
        BitWriter bw;
        PutStoredBlock(bw, false, text);
        bw.Bits(1, 1).Bits(1, 2);
        PutFixedMatch(bw, 200, 300);     // from 32460: runs over the end into the new window
        PutFixedMatch(bw, 258, 32000);   // from the old window across its end
        PutFixedMatch(bw, 100, 5);       // overlapping, short distance
        FixedLiterals().Put(bw, 256);
        Bytes want = text;
        auto copy = [&](int length, int distance) {
            for (int k = 0; k < length; ++k) want.push_back(want[want.size() - distance]);
        };
        copy(200, 300);
        copy(258, 32000);
        copy(100, 5);
        add("matches across the window's end", bw, urOk, want);
    }
    return cases;
}

TEST(Inflate, HandMadeStreams) {
    for (const auto& c : HandMadeStreams()) {
        SCOPED_TRACE(c.name);
        ExpectDecodes(c);
    }
}

// ----------------------------------------------------------------- fast loop

// A dynamic block header that sends every code length as its own symbol,
// through a code-length code with a code for each of the 19 symbols.
void PutWideDynamicHeader(BitWriter& bw, bool last, const std::vector<int>& literalLengths,
                          const std::vector<int>& distanceLengths) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // 13 codes of 4 bits and 6 of 5: complete.
    static const Code lengthCode({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 5, 5, 5});
    bw.Bits(last, 1);
    bw.Bits(2, 2);
    bw.Bits(static_cast<uint32_t>(literalLengths.size() - 257), 5);
    bw.Bits(static_cast<uint32_t>(distanceLengths.size() - 1), 5);
    bw.Bits(19 - 4, 4);
    for (int k = 0; k < 19; ++k) bw.Bits(lengthCode.lengths[order[k]], 3);
    for (int l : literalLengths) lengthCode.Put(bw, l);
    for (int l : distanceLengths) lengthCode.Put(bw, l);
}

// Lengths 1, 2, ..., 14, 15, 15 for `symbols` in that order: a complete
// code whose last codes are longer than any root table.
std::vector<int> ChainLengths(size_t size, const std::vector<int>& symbols) {
    std::vector<int> lengths(size, 0);
    for (size_t k = 0; k < symbols.size(); ++k)
        lengths[symbols[k]] = static_cast<int>(k + 1 < symbols.size() ? k + 1 : k);
    return lengths;
}

void CopyMatch(Bytes& out, int length, int distance) {
    for (int k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
}

// Streams long enough for the loop that decodes from whole buffered words:
// codes of every length up to 15 bits (past the flat tables' roots), the
// short distances a word-wide copy must repeat correctly, runs of literals
// of every count per top-up, codes without a meaning met there, and input
// that ends while that loop runs. With a `tail`, the block tested is not
// the last: a stored block of the tail's bytes follows, and with 4 KB or
// more of it the fast loop reads flat tables instead of the chains.
std::vector<StreamCase> FastLoopStreams(const Bytes& tail) {
    const bool last = tail.empty();
    auto end = [&](BitWriter& bw, Bytes& want) {
        if (last) return;
        PutStoredBlock(bw, true, tail);
        want.insert(want.end(), tail.begin(), tail.end());
    };
    std::vector<StreamCase> cases;
    auto add = [&](std::string name, const Bytes& stream, int32_t result, Bytes output = {}) {
        cases.push_back({std::move(name), stream, result, std::move(output)});
    };
    // End of block (sent once) takes 1 bit, literals 'a'..'m' 2 to 14, the
    // length symbols 257 (3) and 265 (11 or 12) 15 each.
    const std::vector<int> literalOrder = {256, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                           'i', 'j', 'k', 'l', 'm', 257, 265};
    const Code literals(ChainLengths(266, literalOrder));
    // Distance symbols 0..15 (distances 1 to 256) take 1 to 15 bits.
    std::vector<int> distanceOrder;
    for (int d = 0; d < 16; ++d) distanceOrder.push_back(d);
    const Code distances(ChainLengths(16, distanceOrder));
    auto longCodes = [&](int rounds) {
        BitWriter bw;
        PutWideDynamicHeader(bw, last, literals.lengths, distances.lengths);
        Bytes want;
        for (int r = 0; r < rounds; ++r) {
            for (int c = 'a'; c <= 'm'; ++c) {
                literals.Put(bw, c);
                want.push_back(static_cast<uint8_t>(c));
            }
            for (int d : {1, 2, 3, 4, 7, 8, 9, 13, 17, 33, 65, 129, 200}) {
                if (static_cast<size_t>(d) > want.size()) continue;
                const int length = d % 2 ? 3 : 12;
                PutMatch(bw, literals, distances, length, d);
                CopyMatch(want, length, d);
            }
        }
        return std::make_pair(bw, want);
    };
    {
        auto [bw, want] = longCodes(200);
        literals.Put(bw, 256);
        end(bw, want);
        add("codes of 1 to 15 bits", bw.Finish(), urOk, want);
    }
    {
        auto [bw, want] = longCodes(200);
        const Bytes whole = bw.Finish();
        add("input ends among the codes", Bytes(whole.begin(), whole.begin() + whole.size() / 2),
            urReadError);
    }
    {
        // Fixed codes: distances 1 to 9 of every length up to 20, then runs
        // of 1 to 6 literals between matches.
        BitWriter bw;
        bw.Bits(last, 1).Bits(1, 2);
        Bytes want = TextBytes(40, 3);
        PutFixedLiterals(bw, want);
        for (int d = 1; d <= 9; ++d)
            for (int length = 3; length <= 20; ++length) {
                PutFixedMatch(bw, length, d);
                CopyMatch(want, length, d);
            }
        for (int run = 1; run <= 6; ++run)
            for (int k = 0; k < 20; ++k) {
                const Bytes literalRun = TextBytes(static_cast<size_t>(run), static_cast<uint32_t>(k));
                PutFixedLiterals(bw, literalRun);
                want.insert(want.end(), literalRun.begin(), literalRun.end());
                PutFixedMatch(bw, 5 + k, 30 + run);
                CopyMatch(want, 5 + k, 30 + run);
            }
        FixedLiterals().Put(bw, 256);
        end(bw, want);
        add("short distances and literal runs", bw.Finish(), urOk, want);
    }
    for (int symbol : {30, 31}) {
        // Fixed distance symbols 30 and 31 have codes but no meaning.
        BitWriter bw;
        bw.Bits(last, 1).Bits(1, 2);
        PutFixedLiterals(bw, TextBytes(100, 1));
        FixedLiterals().Put(bw, 257);
        FixedDistances().Put(bw, symbol);
        PutFixedLiterals(bw, TextBytes(100, 2));
        FixedLiterals().Put(bw, 256);
        Bytes ignored;
        end(bw, ignored);
        add("fixed distance symbol " + std::to_string(symbol), bw.Finish(), urBadArchive);
    }
    {
        // An incomplete distance code (symbols 0 and 1 in 2 bits each): the
        // patterns 10 and 11 are no code.
        std::vector<int> literalLengths(258, 0);
        literalLengths['a'] = literalLengths['b'] = literalLengths[256] = literalLengths[257] = 2;
        const Code toy(literalLengths);
        const Code twoDistances({2, 2});
        BitWriter bw;
        PutWideDynamicHeader(bw, last, toy.lengths, twoDistances.lengths);
        for (int k = 0; k < 100; ++k) toy.Put(bw, 'a' + k % 2);
        toy.Put(bw, 257);
        bw.Code(3, 2);
        for (int k = 0; k < 100; ++k) toy.Put(bw, 'a');
        toy.Put(bw, 256);
        Bytes ignored;
        end(bw, ignored);
        add("a pattern that is no distance code", bw.Finish(), urBadArchive);
    }
    return cases;
}

// Each stream alone (the fast loop on the chains) and followed by a stored
// block of 5,000 bytes (the fast loop on flat tables).
TEST(Inflate, FastLoopStreams) {
    for (size_t tail : {0u, 5000u}) {
        for (const auto& c : FastLoopStreams(TextBytes(tail, 9))) {
            SCOPED_TRACE(c.name + (tail ? ", then a stored block" : ""));
            ExpectDecodes(c);
        }
    }
}

// The reader stops just behind the last block's final code, also when the
// symbols before were decoded from whole buffered words: the bytes after the
// stream (a data descriptor's place) come out next, at every length around
// the 2048-byte input blocks.
TEST(Inflate, ReaderStopsBehindTheLastCode) {
    const Bytes marker = {0x50, 0x4B, 0x07, 0x08, 0xDE, 0xAD};
    for (size_t n : {0u, 1u, 7u, 1800u, 2040u, 2047u, 2048u, 2049u, 4090u, 6000u}) {
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(std::to_string(n) + " literals, variant " + std::to_string(variant));
            const Bytes text = RandomBytes(n, static_cast<uint32_t>(n + variant));
            BitWriter bw;
            if (variant == 2) PutStoredBlock(bw, false, {1, 2, 3});
            PutFixedBlock(bw, true, text);
            if (variant == 1) bw.Bits(0x7F, (8 - bw.BitCount() % 8) % 8);   // junk up to the byte boundary
            Bytes stream = bw.Finish();
            stream.insert(stream.end(), marker.begin(), marker.end());
            Bytes after;
            Decoded d = Inflate(stream, &after, marker.size());
            ASSERT_EQ(d.result, urOk);
            Bytes want = variant == 2 ? Concat({{1, 2, 3}, text}) : text;
            EXPECT_EQ(d.output, want);
            EXPECT_EQ(after, marker);
        }
    }
}

// One write per full window and none for an empty rest: failing the second
// write matters only when there is a second window to write.
TEST(Inflate, WritesWholeWindowsAndReportsWriteFailures) {
    const struct {
        size_t size;
        int failAt;
        int32_t result;
    } cases[] = {
        {32768, 2, urOk},         {32769, 2, urWriteError}, {32768, 1, urWriteError},
        {100000, 3, urWriteError}, {100000, 4, urWriteError}, {100000, 5, urOk},
        {10, 1, urWriteError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, write " + std::to_string(c.failAt));
        const Bytes text = TextBytes(c.size, 8);
        BitWriter bw;
        PutFixedBlock(bw, true, text);
        host::FailNth(host::Op::Write, c.failAt);
        Decoded d = Inflate(bw.Finish());
        host::ClearFaults();
        EXPECT_EQ(d.result, c.result) << ResultName(d.result);
    }
}

// Through UnzipEntry: a progress window that asks to stop halfway ends the
// entry with 5 and no file; a failed write ends it with 2 and no file.
TEST(Inflate, AbortAndWriteFailureThroughUnzipEntry) {
    const Bytes text = RandomBytes(120000, 11);
    BitWriter fixed;
    PutFixedBlock(fixed, true, text);
    BitWriter stored;   // LEN has 16 bits: two blocks
    PutStoredBlock(stored, false, Bytes(text.begin(), text.begin() + 60000));
    PutStoredBlock(stored, true, Bytes(text.begin() + 60000, text.end()));
    const struct {
        const char* name;
        Bytes stream;
    } streams[] = {{"fixed", fixed.Finish()}, {"stored", stored.Finish()}};
    for (const auto& st : streams) {
        SCOPED_TRACE(st.name);
        TempDir dir;
        CurrentDirGuard cwd;
        auto archive = entry_testing::WriteArchive(dir, {zipw::Compressed("t.bin", 8, st.stream, text)});
        const std::string out = dir / "t.bin";
        ASSERT_EQ(entry_testing::Unzip(archive.path, out), urOk);
        Bytes got;
        ASSERT_TRUE(ReadAll(out, got));
        EXPECT_EQ(got, text);

        int calls = 0;
        host::RegisterProgressReceiver(
            41,
            [](void* context, int16_t, uint16_t* word) {
                ++*static_cast<int*>(context);
                if (*word >= 50 && *word < 100) *word = 0xFFFF;
            },
            &calls);
        const std::string aborted = dir / "aborted.bin";
        EXPECT_EQ(entry_testing::Unzip(archive.path, aborted, 0, 0, 41, 1), urUserAbort);
        host::UnregisterProgressReceiver(41);
        EXPECT_GT(calls, 2);
        EXPECT_FALSE(Exists(aborted));

        host::FailNth(host::Op::Write, 2);
        const std::string failed = dir / "failed.bin";
        EXPECT_EQ(entry_testing::Unzip(archive.path, failed), urWriteError);
        host::ClearFaults();
        EXPECT_FALSE(Exists(failed));
    }
}

// The tables of fixed and dynamic blocks are carved from room the decoder
// holds: decoding them asks for no memory, so none can run out midway.
TEST(Inflate, TablesAskForNoMemory) {
    BitWriter fixed;
    PutFixedBlock(fixed, false, {'a'});
    PutFixedBlock(fixed, true, {'b'});
    BitWriter dynamic;
    PutDynamicHeader(dynamic, true, 259, 2, {TOY_LITERAL_LENGTHS, {1, 0}, {1, 0}});
    ToyLiterals().Put(dynamic, 'a');
    ToyLiterals().Put(dynamic, 256);
    const struct {
        const char* name;
        Bytes stream;
        Bytes output;
    } cases[] = {
        {"two fixed blocks", fixed.Finish(), {'a', 'b'}},
        {"dynamic block", dynamic.Finish(), {'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::FailNth(host::Op::Alloc, 1);
        Decoded d = Inflate(c.stream);
        const int allocations = host::CallsSinceArmed(host::Op::Alloc);
        host::ClearFaults();
        EXPECT_EQ(d.result, urOk) << ResultName(d.result);
        EXPECT_EQ(d.output, c.output);
        EXPECT_EQ(allocations, 0);
    }
}

// One session, two entries: whatever the first left in the session's window,
// a match of the second that reaches before its own first byte reads zeros.
// The second entry writes ten bytes, then copies 20 from 32760 back: window
// positions 18 to 37, which every first entry here has written.
TEST(Inflate, SessionWindowIsClearedBeforeTheNextEntry) {
    BitWriter far;
    far.Bits(1, 1).Bits(1, 2);   // BFINAL, fixed codes
    PutFixedLiterals(far, Bytes(10, 'x'));
    PutFixedMatch(far, 20, 32760);
    FixedLiterals().Put(far, 256);
    Bytes farContent(10, 'x');
    farContent.resize(30, 0);

    const Bytes some(2000, 0xAB), more(40000, 0xAB);
    BitWriter storedInDeflate;
    PutStoredBlock(storedInDeflate, true, some);
    BitWriter failing;   // the bytes reach the window, never a flush
    PutStoredBlock(failing, false, some);
    failing.Bits(1, 1).Bits(3, 2);
    const Bytes text = TextBytes(3000, 7);
    const struct {
        const char* name;
        zipw::Entry first;
        int32_t firstResult;
    } cases[] = {
        {"stored, part of a window", zipw::Stored("a", some), urOk},
        {"stored, more than a window", zipw::Stored("a", more), urOk},
        {"deflated, part of a window", zipw::Compressed("a", 8, storedInDeflate.Finish(), some), urOk},
        {"deflated, failing before its flush", zipw::Compressed("a", 8, failing.Finish(), some),
         urBadArchive},
        {"shrunk (its dictionary fills the window)",
         zipw::Compressed("a", 1, shrink::Compress(text.data(), text.size()), text), urOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zipw::Entry second = zipw::Compressed("b", 8, far.Finish(), farContent);
        std::vector<uint32_t> offsets;
        TempDir dir;
        const std::string path = dir / "two.zip";
        ASSERT_TRUE(zipw::WriteFile(path, zipw::Build({c.first, second}, {}, &offsets)));
        UnzipSession session(path.c_str());
        const zipw::Entry* entries[] = {&c.first, &second};
        const int32_t expected[] = {c.firstResult, urOk};
        for (int k = 0; k < 2; ++k) {
            const zipw::Entry& e = *entries[k];
            const DirectoryEntry entry{offsets[k], e.data.size(), e.uncompressedSize, e.crc};
            uint8_t got[64];
            int32_t count = 0;
            EXPECT_EQ(session.ExtractToMemory(entry, got, sizeof got, &count), expected[k]) << k;
            if (k == 1) {
                EXPECT_EQ(Bytes(got, got + count), farContent);
            }
        }
    }
}

}  // namespace
