// Inflate: raw deflate streams (RFC 1951) decoded into the 32 KB window.
//
// Format notes. A stream is a sequence of blocks, each starting with BFINAL
// (1 bit) and BTYPE (2 bits): 0 stored (LEN, NLEN, LEN raw bytes, from the
// next byte boundary), 1 fixed Huffman codes, 2 dynamic codes described in the
// block header (HLIT, HDIST, HCLEN, the code-length code, then the run-length
// coded lengths of both codes), 3 reserved. A Huffman block is a run of
// literals and <length, distance> pairs closed by symbol 256. Distances reach
// back at most 32768 bytes, so the window is also the dictionary; one that
// reaches before the entry's first byte reads the zeros of the fresh window.
#include "engine/inflate.h"

#include <array>
#include <cassert>
#include <cstring>

#include "engine/bit_reader.h"
#include "engine/flat_table.h"
#include "engine/window.h"

using engine::kSlideSize;
using engine::MaskBits;

namespace {

// RFC 1951, 3.2.5. Symbols 286 and 287 and distances 30 and 31 never occur
// in valid data: their extra count 99 turns them into invalid leaves.
constexpr uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,
                                     17, 19, 23, 27, 31, 35, 43, 51,  59,  67,  83,
                                     99, 115, 131, 163, 195, 227, 258, 0, 0};
constexpr uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
constexpr uint16_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,
                                       17,   25,   33,   49,   65,   97,    129,   193,
                                       257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                       4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint16_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
static_assert(LengthBase[28] == 258 && LengthExtra[28] == 0, "symbol 285 is length 258");
static_assert(LengthBase[27] + (1 << LengthExtra[27]) - 1 == 258, "symbol 284 reaches 258");
static_assert(LengthExtra[30] == 99 && DistanceExtra[31] == 99, "286, 287, 30, 31 invalid");
static_assert(DistanceBase[29] + (1 << DistanceExtra[29]) - 1 == 32768, "longest distance");

// Root index bits of each code; the builder may lower or raise them.
constexpr int32_t kFixedLiteralBits = 7;
constexpr int32_t kFixedDistanceBits = 5;
constexpr int32_t kCodeLengthBits = 7;
constexpr int32_t LiteralLookupBits = 9;
constexpr int32_t DistanceLookupBits = 6;

constexpr uint32_t kMaxLength = 258;

// Room for a dynamic block's tables, code-length code included: the chains
// of ordinary codes take a few hundred entries; a code that needs more has
// its further tables allocated.
constexpr uint32_t kDynamicRoom = 1536;

// One symbol through a chain of tables, asking the reader for each level's
// bits; null for a bit pattern without a code.
inline const HuftEntry* DecodeSymbol(BitReader& in, const HuftEntry* table, int32_t bits) {
    in.Need(static_cast<unsigned>(bits));
    const HuftEntry* e = &table[in.Peek() & MaskBits[bits]];
    while (e->Extra > huft_entry::kLiteral) {
        if (e->Extra == huft_entry::kInvalid) return nullptr;
        in.Drop(e->Bits);
        const unsigned n = e->Extra - 16u;
        in.Need(n);
        e = &e->Next[in.Peek() & MaskBits[n]];
    }
    in.Drop(e->Bits);
    return e;
}

// Root index bits of the fast loop's flat tables: the literal/length root
// stays in the first-level cache, and nearly every code fits either root.
constexpr unsigned kFlatLiteralBits = 10;
constexpr unsigned kFlatDistanceBits = 8;
constexpr unsigned kMaxCodeBits = 15;
// Room for the flat tables. Every sub-table of a complete code holds at least
// one more code than its index bits, which bounds the literal/length one; an
// incomplete distance code has at most 30 codes, each with at most 7 bits
// past the root.
constexpr uint32_t kFlatLiteralRoom = 4096;
constexpr uint32_t kFlatDistanceRoom = (1u << kFlatDistanceBits) + 30 * (1u << (kMaxCodeBits - kFlatDistanceBits));
// Flattening both codes costs about as much as decoding 5 KB of output
// through the chains: with less compressed input than this left in the
// entry (about 12 KB of output), the chains are read directly.
constexpr int64_t kFlatWorthBytes = 4096;

// Room for three literals, a longest match and the copy's slack.
constexpr uint32_t kFastRoom = 3 + kMaxLength + 8;
// Two top-ups of at most 7 bytes each, with eight bytes to load for each.
constexpr int32_t kFastInput = 16;

// The bits of a base value's extra field, which follow its code.
inline uint32_t ExtraBits(uint64_t bits, uint32_t e) {
    return static_cast<uint32_t>((bits & ((uint64_t{1} << flat_entry::DropCount(e)) - 1)) >>
                                 flat_entry::CodeLength(e));
}

// The symbol loop while two top-ups of the reader stay inside the input
// block and three literals and a whole match fit before the window's end: no
// refill of the block and no flush, so the abort and end-of-input flags
// cannot change in here. A top-up gives at least 56 bits: three literal
// codes take at most 45, a fourth is looked up when 15 bits are left; a
// length code with its extra bits takes 20 and a distance code with its
// extra bits 28, so after any literals a second top-up serves the match.
// True when the block ended here, with `result`; false when the careful
// loop must take over.
bool FastCodes(EngineState& s, const FlatLookup<kFlatLiteralBits> literals,
               const FlatLookup<kFlatDistanceBits> distances, UnzipResult& result) {
    using namespace flat_entry;
    // The window's position in a local of its own: stores into Slide would
    // otherwise send it back to memory at every byte.
    BitReader in(s);
    uint8_t* const slide = s.Slide;
    uint32_t out = s.OutPos;
    bool ended = false;
    while (in.BlockBytesLeft() >= kFastInput && kSlideSize - out >= kFastRoom) {
        in.TopUp();
        uint32_t e = literals(in.Peek());
        if (e & kLiteral) {
            in.Drop(DropCount(e));
            slide[out++] = static_cast<uint8_t>(Value(e));
            e = literals(in.Peek());  // >= 41 bits were left
            if (e & kLiteral) {
                in.Drop(DropCount(e));
                slide[out++] = static_cast<uint8_t>(Value(e));
                e = literals(in.Peek());  // >= 26 bits were left
                if (e & kLiteral) {
                    in.Drop(DropCount(e));
                    slide[out++] = static_cast<uint8_t>(Value(e));
                    if (in.Count() < kMaxCodeBits) continue;
                    e = literals(in.Peek());
                    if (e & kLiteral) {
                        in.Drop(DropCount(e));
                        slide[out++] = static_cast<uint8_t>(Value(e));
                        continue;
                    }
                }
            }
            in.TopUp();  // leaves the bits already looked at as they were
        }
        if (e & kStop) {
            in.Drop(DropCount(e));
            result = Value(e) == 0 ? urOk : urBadArchive;
            ended = true;
            break;
        }
        const uint32_t length = Value(e) + ExtraBits(in.Peek(), e);
        in.Drop(DropCount(e));
        // A pattern without a distance code gives a distance past any valid
        // one, which only the rarer copy around the window's end tests for.
        e = distances(in.Peek());
        const uint32_t distance = Value(e) + ExtraBits(in.Peek(), e);
        in.Drop(DropCount(e));
        if (distance <= out) {
            window_copy::CopyBehind(slide + out, distance, length);
        } else {
            if (distance > kSlideSize) {
                result = urBadArchive;
                ended = true;
                break;
            }
            // Before the entry's start, Slide's own zeros are read.
            window_copy::CopyAround(slide, kSlideSize, out, distance, length);
        }
        out += length;
    }
    s.OutPos = static_cast<uint16_t>(out);
    return ended;
}

// One symbol when the reader already holds enough bits for any code; the leaf
// may be invalid (huft_entry::kInvalid). Always inlined: a call would take the
// reader's bit buffer through memory on the loop's critical path.
__attribute__((always_inline)) inline const HuftEntry* WalkTable(BitReader& in, const HuftEntry* table, uint64_t mask) {
    const HuftEntry* e = &table[in.Peek() & mask];
    while (e->Extra > huft_entry::kLiteral && e->Extra != huft_entry::kInvalid) {
        in.Drop(e->Bits);
        e = &e->Next[in.Peek() & MaskBits[e->Extra - 16]];
    }
    in.Drop(e->Bits);
    return e;
}

// FastCodes on the chains themselves, for the end of an entry, where the
// flat tables would not repay their making: up to two literals, or a literal
// and a match, per pass, under the same margins.
bool ChainFastCodes(EngineState& s, const HuftEntry* literals, const HuftEntry* distances,
                    int32_t literalBits, int32_t distanceBits, UnzipResult& result) {
    BitReader in(s);
    uint8_t* const slide = s.Slide;
    uint32_t out = s.OutPos;
    const uint64_t literalMask = MaskBits[literalBits];
    const uint64_t distanceMask = MaskBits[distanceBits];
    bool ended = false;
    while (in.BlockBytesLeft() >= kFastInput && kSlideSize - out >= kFastRoom) {
        in.TopUp();
        const HuftEntry* e = WalkTable(in, literals, literalMask);
        if (e->Extra == huft_entry::kLiteral) {
            slide[out++] = static_cast<uint8_t>(e->Value);
            e = WalkTable(in, literals, literalMask);  // >= 41 bits were left
            if (e->Extra == huft_entry::kLiteral) {
                slide[out++] = static_cast<uint8_t>(e->Value);
                continue;
            }
            in.TopUp();
        }
        if (e->Extra == huft_entry::kEndOfBlock || e->Extra == huft_entry::kInvalid || !distances) {
            result = e->Extra == huft_entry::kEndOfBlock ? urOk : urBadArchive;
            ended = true;
            break;
        }
        const uint32_t length = e->Value + static_cast<uint32_t>(in.Peek() & MaskBits[e->Extra]);
        in.Drop(e->Extra);
        e = WalkTable(in, distances, distanceMask);
        if (e->Extra == huft_entry::kInvalid) {
            result = urBadArchive;
            ended = true;
            break;
        }
        const uint32_t distance = e->Value + static_cast<uint32_t>(in.Peek() & MaskBits[e->Extra]);
        in.Drop(e->Extra);
        // Before the entry's start, Slide's own zeros are read.
        if (distance <= out)
            window_copy::CopyBehind(slide + out, distance, length);
        else
            window_copy::CopyAround(slide, kSlideSize, out, distance, length);
        out += length;
    }
    s.OutPos = static_cast<uint16_t>(out);
    return ended;
}

}  // namespace

UnzipResult InflateCodes(EngineState& s, const HuftEntry* literals, const HuftEntry* distances,
                     int32_t literalBits, int32_t distanceBits) {
    // The fast loop reads flat tables when enough input is left to repay
    // their making, the chains otherwise (and were a code ever to need more
    // room than the flat tables have): the same results.
    FlatTable<kFlatLiteralBits, kFlatLiteralRoom> flatLiterals;
    FlatTable<kFlatDistanceBits, kFlatDistanceRoom> flatDistances;
    const int64_t unread = s.CompressedSize - s.BytesConsumed + (s.InputCount + 1 - s.InputPos);
    const bool flat = unread >= kFlatWorthBytes &&
                      flatLiterals.Build(literals, literalBits, kMaxCodeBits, true) &&
                      flatDistances.Build(distances, distanceBits, kMaxCodeBits, true);
    for (;;) {
        if (s.Aborted || s.InputEnded) return s.Aborted ? urUserAbort : urReadError;
        UnzipResult r = urOk;
        if (s.InputCount + 1 - s.InputPos >= kFastInput && s.OutPos + kFastRoom <= kSlideSize &&
            (flat ? FastCodes(s, flatLiterals.Lookup(), flatDistances.Lookup(), r)
                  : ChainFastCodes(s, literals, distances, literalBits, distanceBits, r)))
            return r;
        // Symbols one field at a time until the fast loop can go on.
        BitReader in(s);
        SlideWindow out(s, kSlideSize, s.OutPos, false);
        bool ended = false;
        while (!in.Halted() && (in.BlockBytesLeft() < kFastInput || out.Room() < kFastRoom)) {
            const HuftEntry* e = DecodeSymbol(in, literals, literalBits);
            if (!e) {
                r = urBadArchive;
                ended = true;
                break;
            }
            if (e->Extra == huft_entry::kLiteral) {
                if (!out.Put(static_cast<uint8_t>(e->Value))) {
                    r = urWriteError;
                    ended = true;
                    break;
                }
                continue;
            }
            if (e->Extra == huft_entry::kEndOfBlock) {
                r = urOk;
                ended = true;
                break;
            }
            const uint32_t length = e->Value + in.Take(e->Extra);
            if (!distances) {
                r = urBadArchive;
                ended = true;
                break;
            }
            e = DecodeSymbol(in, distances, distanceBits);
            if (!e) {
                r = urBadArchive;
                ended = true;
                break;
            }
            const uint32_t distance = e->Value + in.Take(e->Extra);
            if (!out.Copy(distance, length)) {
                r = urWriteError;
                ended = true;
                break;
            }
        }
        s.OutPos = static_cast<uint16_t>(out.Position());
        if (ended) return r;
    }
}

UnzipResult InflateStored(EngineState& s) {
    BitReader in(s);
    SlideWindow out(s, kSlideSize, s.OutPos, false);
    in.AlignToByte();
    uint32_t length = in.Take(16);
    const uint32_t complement = in.Take(16);
    if (length != (~complement & 0xFFFF)) return urBadArchive;

    bool written = true;
    while (written && length > 0 && !in.Halted()) {
        if (in.Count() == 0 && in.BlockBytesLeft() > 0) {
            // Straight from the input block: nothing can refill (and so
            // change the flags) before the block is used up.
            uint32_t n = static_cast<uint32_t>(in.BlockBytesLeft());
            if (n > length) n = length;
            if (n > out.Room()) n = out.Room();
            written = out.Append(in.BlockBytes(), n);
            in.SkipBlockBytes(static_cast<int32_t>(n));
            length -= n;
        } else {
            --length;
            written = out.Put(static_cast<uint8_t>(in.Take(8)));
        }
    }
    s.OutPos = static_cast<uint16_t>(out.Position());
    if (!written) return urWriteError;
    if (s.Aborted) return urUserAbort;
    return s.InputEnded ? urReadError : urOk;
}

namespace {

// Room for the fixed codes' tables, headers included: the literal/length
// root of 7 bits (129 entries) with its 104 sub-tables (368), and the
// distance table (33).
constexpr uint32_t kFixedRoom = 530;

// The fixed codes' tables, built once at first use into storage of their
// own, so a fixed block allocates nothing; read-only afterwards.
struct FixedTables {
    HuftEntry room[kFixedRoom];
    HuftTable literals;
    HuftTable distances;
    int32_t literalBits = kFixedLiteralBits;
    int32_t distanceBits = kFixedDistanceBits;

    FixedTables() {
        uint16_t lengths[288];
        for (int v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
        HuftSpace space{room, kFixedRoom};
        // Complete, and the distance code incomplete (patterns 30 and 31
        // unused, decoding as invalid): nothing else can come of these
        // lengths in room enough.
        const HuftResult r = BuildHuffmanTable(lengths, 288, 257, LengthBase, LengthExtra,
                                               literals.Slot(), literalBits, &space);
        for (int v = 0; v < 30; ++v) lengths[v] = 5;
        const HuftResult d = BuildHuffmanTable(lengths, 30, 0, DistanceBase, DistanceExtra,
                                               distances.Slot(), distanceBits, &space);
        assert(r == hrComplete && d == hrIncomplete && !space.spilled);
        (void)r;
        (void)d;
    }
};

}  // namespace

UnzipResult InflateFixed(EngineState& s) {
    static const FixedTables fixed;
    return InflateCodes(s, fixed.literals.Get(), fixed.distances.Get(), fixed.literalBits,
                        fixed.distanceBits);
}

// Reads the nl + nd run-length coded code lengths of a dynamic header into
// `lengths`, which must be all zeros.
UnzipResult ReadCodeLengths(BitReader& in, uint16_t* lengths, int total, HuftSpace space) {
    uint16_t codeLengths[19] = {};
    const int nc = static_cast<int>(in.Take(4)) + 4;
    for (int k = 0; k < nc; ++k) codeLengths[CodeLengthOrder[k]] = static_cast<uint16_t>(in.Take(3));
    HuftTable table;
    int32_t bits = kCodeLengthBits;
    // Incomplete or empty code-length codes, and every failed build, are
    // invalid data (urBadArchive).
    if (BuildHuffmanTable(codeLengths, 19, 19, nullptr, nullptr, table.Slot(), bits, &space) !=
            hrComplete ||
        !table.Get())
        return urBadArchive;

    uint16_t recent = 0;
    for (int k = 0; k < total;) {
        // The root is as long as the longest code: one level always.
        in.Need(static_cast<unsigned>(bits));
        const HuftEntry& e = table.Get()[in.Peek() & MaskBits[bits]];
        // A single 1-bit code's free half.
        if (e.Extra == huft_entry::kInvalid) return urBadArchive;
        in.Drop(e.Bits);
        const uint16_t symbol = e.Value;
        if (symbol < 16) {
            lengths[k++] = recent = symbol;
            continue;
        }
        int repeat;
        uint16_t value = 0;
        if (symbol == 16) {
            repeat = 3 + static_cast<int>(in.Take(2));
            value = recent;
            if (k + repeat > total) return urCrcError;
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.Take(3));
            if (k + repeat > total) return urCrcError;
        } else {
            repeat = 11 + static_cast<int>(in.Take(7));
            if (k + repeat > total) return urBadArchive;
        }
        recent = value;
        // The array is zeroed and filled in order: a run of zeros is a skip.
        if (value == 0) {
            k += repeat;
            continue;
        }
        while (repeat-- > 0) lengths[k++] = value;
    }
    return urOk;
}

UnzipResult InflateDynamic(EngineState& s) {
    // The block's tables are carved from here (the code-length code's only
    // while the lengths are read), so the usual codes allocate nothing.
    HuftEntry room[kDynamicRoom];
    HuftSpace space{room, kDynamicRoom};
    // One array for both codes: a repeat may run from one into the other.
    uint16_t lengths[288 + 32] = {};
    int nl, nd;
    {
        BitReader in(s);
        nl = static_cast<int>(in.Take(5)) + 257;
        nd = static_cast<int>(in.Take(5)) + 1;
        const UnzipResult r = ReadCodeLengths(in, lengths, nl + nd, space);
        if (r != urOk) return r;
    }

    HuftTable literals;
    int32_t literalBits = LiteralLookupBits;
    // Any builder result but a complete code is invalid data (urBadArchive).
    if (BuildHuffmanTable(lengths, static_cast<uint16_t>(nl), 257, LengthBase, LengthExtra,
                          literals.Slot(), literalBits, &space) != hrComplete ||
        !literals.Get())
        return urBadArchive;
    HuftTable distances;
    int32_t distanceBits = DistanceLookupBits;
    // An incomplete distance code is accepted, all lengths 0 means none; a
    // failed build is invalid data (urBadArchive).
    const HuftResult d = BuildHuffmanTable(lengths + nl, static_cast<uint16_t>(nd), 0, DistanceBase,
                                           DistanceExtra, distances.Slot(), distanceBits, &space);
    if (d != hrComplete && d != hrIncomplete) return urBadArchive;
    return InflateCodes(s, literals.Get(), distances.Get(), literalBits, distanceBits);
}

UnzipResult InflateBlock(EngineState& s, bool& last) {
    uint32_t type;
    {
        BitReader in(s);
        last = in.Take(1) != 0;
        type = in.Take(2);
    }
    switch (type) {
    case 0: return InflateStored(s);
    case 1: return InflateFixed(s);
    case 2: return InflateDynamic(s);
    default: return urBadArchive;
    }
}

UnzipResult InflateEntry(EngineState& s) {
    ResetInput(s);
    s.OutPos = 0;
    ResetBits(s);
    bool last = false;
    do {
        const UnzipResult r = InflateBlock(s, last);
        if (r != urOk) return r;
    } while (!last);
    return FlushOutput(s, s.OutPos) ? urOk : urWriteError;
}
