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
#include <cstring>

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

constexpr int kMaxLength = 258;
constexpr int32_t kLeaveFastPath = -1;

// One symbol through a chain of tables; null for a bit pattern without a code.
inline const HuftEntry* DecodeSymbol(EngineState& s, const HuftEntry* table, int32_t bits) {
    NeedBits(s, static_cast<uint8_t>(bits));
    const HuftEntry* e = &table[s.BitBuffer & MaskBits[bits]];
    while (e->Extra > 16) {
        if (e->Extra == kHuftInvalid) return nullptr;
        DropBits(s, e->Bits);
        const uint8_t n = static_cast<uint8_t>(e->Extra - 16);
        NeedBits(s, n);
        e = &e->Next[s.BitBuffer & MaskBits[n]];
    }
    DropBits(s, e->Bits);
    return e;
}

inline uint32_t ReadBits(EngineState& s, uint8_t n) {
    NeedBits(s, n);
    const uint32_t v = s.BitBuffer & MaskBits[n];
    DropBits(s, n);
    return v;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;   // the targets are little-endian, as deflate's bit order
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// Copies `length` bytes from `src` (a window position) to `out`, both in
// increasing order, within the window: the slow path's piece of a match.
void CopyPiece(uint8_t* slide, uint32_t src, uint32_t out, uint32_t length) {
    const uint32_t gap = src > out ? src - out : out - src;
    if (gap >= length) {
        std::memcpy(slide + out, slide + src, length);
        return;
    }
    for (uint32_t k = 0; k < length; ++k) slide[out + k] = slide[src + k];
}

// Follows a table chain on a 64-bit bit buffer holding enough bits for any
// code, consuming them; the leaf may be invalid (kHuftInvalid).
inline const HuftEntry* WalkTable(const HuftEntry* table, uint64_t mask, uint64_t& bits,
                                  uint32_t& count) {
    const HuftEntry* e = &table[bits & mask];
    while (e->Extra > 16 && e->Extra != kHuftInvalid) {
        bits >>= e->Bits;
        count -= e->Bits;
        e = &e->Next[bits & MaskBits[e->Extra - 16]];
    }
    bits >>= e->Bits;
    count -= e->Bits;
    return e;
}

// The symbol loop while at least 16 input bytes are buffered and a whole
// match fits before the window's end: a 64-bit bit buffer refilled from whole
// words (a symbol with its extra bits takes at most 48 bits, a literal code at
// most 15, so a refill serves a literal and the next symbol's code), no
// refill of the input block and no flush, so the abort and end-of-input flags
// cannot change in here. On leaving, the whole bytes it read ahead go back to
// the input buffer, so the reader stands exactly where the byte-wise reader
// would. Returns a result code, or kLeaveFastPath when the slow loop must
// take over.
int32_t FastCodes(EngineState& s, const HuftEntry* literals, const HuftEntry* distances,
                  int32_t literalBits, int32_t distanceBits) {
    const uint8_t* in = s.InputBuffer;
    const int32_t start = s.InputPos;
    const int32_t end = s.InputCount + 1;
    int32_t pos = start;
    uint64_t bits = s.BitBuffer;
    uint32_t count = s.BitCount;
    uint8_t* slide = s.Slide;
    uint32_t out = s.OutPos;
    const uint64_t literalMask = MaskBits[literalBits];
    const uint64_t distanceMask = MaskBits[distanceBits];
    int32_t result = kLeaveFastPath;
    // At most 56 bits are added from 8 bytes; count stays 56..63 after it.
    auto refill = [&] {
        bits |= Load64(in + pos) << count;
        pos += static_cast<int32_t>((63 - count) >> 3);
        count |= 56;
    };

    // Room for two refills, a literal, a longest match and the 8 bytes the
    // word-wise copy below may run past it.
    while (end - pos >= 16 && out <= kSlideSize - kMaxLength - 8 - 1) {
        refill();
        const HuftEntry* e = WalkTable(literals, literalMask, bits, count);
        if (e->Extra == kHuftLiteral) {
            slide[out++] = static_cast<uint8_t>(e->Value);
            e = WalkTable(literals, literalMask, bits, count);   // >= 41 bits were left
            if (e->Extra == kHuftLiteral) {
                slide[out++] = static_cast<uint8_t>(e->Value);
                continue;
            }
            refill();
        }
        if (e->Extra == kHuftEndOfBlock) {
            result = urOk;
            break;
        }
        if (e->Extra == kHuftInvalid || !distances) {
            result = urBadArchive;
            break;
        }
        const uint32_t length = e->Value + static_cast<uint32_t>(bits & MaskBits[e->Extra]);
        bits >>= e->Extra;
        count -= e->Extra;

        e = WalkTable(distances, distanceMask, bits, count);
        if (e->Extra == kHuftInvalid) {
            result = urBadArchive;
            break;
        }
        const uint32_t distance = e->Value + static_cast<uint32_t>(bits & MaskBits[e->Extra]);
        bits >>= e->Extra;
        count -= e->Extra;

        const uint32_t src = (out - distance) & (kSlideSize - 1);
        uint8_t* dst = slide + out;
        if (src < out && distance >= 8) {
            // Eight bytes at a time reads only bytes already final; the up to
            // 7 bytes written past the match are put back, since a distance
            // near 32768 may still read them.
            const uint8_t* from = slide + src;
            const uint64_t after = Load64(dst + length);
            for (uint32_t k = 0; k < length; k += 8) Store64(dst + k, Load64(from + k));
            Store64(dst + length, after);
        } else if (distance == 1) {
            std::memset(dst, slide[src], length);
        } else if (src > out && src - out >= length && src + length <= kSlideSize) {
            std::memcpy(dst, slide + src, length);
        } else {
            for (uint32_t k = 0; k < length; ++k) dst[k] = slide[(src + k) & (kSlideSize - 1)];
        }
        out += length;
    }
    while (count >= 8 && pos > start) {
        count -= 8;
        --pos;
    }
    s.InputPos = static_cast<int16_t>(pos);
    s.BitBuffer = static_cast<uint32_t>(bits & ((uint64_t{1} << count) - 1));
    s.BitCount = static_cast<uint8_t>(count);
    s.OutPos = static_cast<uint16_t>(out);
    return result;
}

}  // namespace

int32_t InflateCodes(EngineState& s, const HuftEntry* literals, const HuftEntry* distances,
                     int32_t literalBits, int32_t distanceBits) {
    for (;;) {
        if (s.Aborted || s.InputEnded) return s.Aborted ? urUserAbort : urReadError;
        if (s.InputCount + 1 - s.InputPos >= 16 && s.OutPos <= kSlideSize - kMaxLength - 8 - 1) {
            const int32_t r = FastCodes(s, literals, distances, literalBits, distanceBits);
            if (r != kLeaveFastPath) return r;
            // A symbol through the byte-wise reader, then the fast loop again.
        }

        const HuftEntry* e = DecodeSymbol(s, literals, literalBits);
        if (!e) return urBadArchive;
        if (e->Extra == kHuftLiteral) {
            s.Slide[s.OutPos++] = static_cast<uint8_t>(e->Value);
            if (s.OutPos == kSlideSize) {
                if (!FlushOutput(s, kSlideSize)) return urWriteError;
                s.OutPos = 0;
            }
            continue;
        }
        if (e->Extra == kHuftEndOfBlock) return urOk;
        uint32_t length = e->Value + ReadBits(s, e->Extra);

        if (!distances) return urBadArchive;
        e = DecodeSymbol(s, distances, distanceBits);
        if (!e) return urBadArchive;
        uint32_t src = static_cast<uint16_t>(s.OutPos - e->Value - ReadBits(s, e->Extra));

        while (length > 0) {
            src &= kSlideSize - 1;
            const uint32_t out = s.OutPos;
            uint32_t piece = kSlideSize - (src > out ? src : out);
            if (piece > length) piece = length;
            CopyPiece(s.Slide, src, out, piece);
            s.OutPos = static_cast<uint16_t>(out + piece);
            src += piece;
            length -= piece;
            if (s.OutPos == kSlideSize) {
                if (!FlushOutput(s, kSlideSize)) return urWriteError;
                s.OutPos = 0;
            }
        }
    }
}

int32_t InflateStored(EngineState& s) {
    DropBits(s, s.BitCount & 7);
    uint32_t length = ReadBits(s, 16);
    const uint32_t complement = ReadBits(s, 16);
    if (length != (~complement & 0xFFFF)) return urBadArchive;

    while (length > 0 && !s.Aborted && !s.InputEnded) {
        if (s.BitCount == 0 && s.InputPos <= s.InputCount) {
            // Straight from the input block: nothing can refill (and so
            // change the flags) before the block is used up.
            uint32_t n = static_cast<uint32_t>(s.InputCount + 1 - s.InputPos);
            if (n > length) n = length;
            if (n > static_cast<uint32_t>(kSlideSize - s.OutPos)) n = kSlideSize - s.OutPos;
            std::memcpy(s.Slide + s.OutPos, s.InputBuffer + s.InputPos, n);
            s.InputPos = static_cast<int16_t>(s.InputPos + n);
            s.OutPos = static_cast<uint16_t>(s.OutPos + n);
            length -= n;
        } else {
            --length;
            s.Slide[s.OutPos++] = static_cast<uint8_t>(ReadBits(s, 8));
        }
        if (s.OutPos == kSlideSize) {
            if (!FlushOutput(s, kSlideSize)) return urWriteError;
            s.OutPos = 0;
        }
    }
    if (s.Aborted) return urUserAbort;
    return s.InputEnded ? urReadError : urOk;
}

int32_t InflateFixed(EngineState& s) {
    uint16_t lengths[288];
    for (int v = 0; v < 288; ++v) lengths[v] = v < 144 ? 8 : v < 256 ? 9 : v < 280 ? 7 : 8;
    HuftTable literals;
    int32_t literalBits = kFixedLiteralBits;
    const int32_t r = BuildHuffmanTable(lengths, 288, 257, LengthBase, LengthExtra,
                                        literals.Slot(), literalBits);
    if (r != 0) return r;   // complete by construction: only out of memory (3)

    for (int v = 0; v < 30; ++v) lengths[v] = 5;
    HuftTable distances;
    int32_t distanceBits = kFixedDistanceBits;
    // Incomplete (patterns 30 and 31 unused) and accepted as such.
    if (BuildHuffmanTable(lengths, 30, 0, DistanceBase, DistanceExtra, distances.Slot(),
                          distanceBits) > 1)
        return urBadArchive;
    return InflateCodes(s, literals.Get(), distances.Get(), literalBits, distanceBits);
}

// Reads the nl + nd run-length coded code lengths of a dynamic header.
int32_t ReadCodeLengths(EngineState& s, uint16_t* lengths, int total) {
    uint16_t codeLengths[19] = {};
    const int nc = static_cast<int>(ReadBits(s, 4)) + 4;
    for (int k = 0; k < nc; ++k) codeLengths[CodeLengthOrder[k]] = static_cast<uint16_t>(ReadBits(s, 3));
    HuftTable table;
    int32_t bits = kCodeLengthBits;
    // Incomplete or empty code-length codes are rejected.
    if (BuildHuffmanTable(codeLengths, 19, 19, nullptr, nullptr, table.Slot(), bits) != 0 ||
        !table.Get())
        return urBadArchive;

    uint16_t recent = 0;
    for (int k = 0; k < total;) {
        // The root is as long as the longest code: one level always.
        NeedBits(s, static_cast<uint8_t>(bits));
        const HuftEntry& e = table.Get()[s.BitBuffer & MaskBits[bits]];
        if (e.Extra == kHuftInvalid) return urBadArchive;   // a single 1-bit code's free half
        DropBits(s, e.Bits);
        const uint16_t symbol = e.Value;
        if (symbol < 16) {
            lengths[k++] = recent = symbol;
            continue;
        }
        int repeat;
        uint16_t value = 0;
        if (symbol == 16) {
            repeat = 3 + static_cast<int>(ReadBits(s, 2));
            value = recent;
            if (k + repeat > total) return urCrcError;
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(ReadBits(s, 3));
            if (k + repeat > total) return urCrcError;
        } else {
            repeat = 11 + static_cast<int>(ReadBits(s, 7));
            if (k + repeat > total) return urBadArchive;
        }
        recent = value;
        while (repeat-- > 0) lengths[k++] = value;
    }
    return urOk;
}

int32_t InflateDynamic(EngineState& s) {
    const int nl = static_cast<int>(ReadBits(s, 5)) + 257;
    const int nd = static_cast<int>(ReadBits(s, 5)) + 1;
    // One array for both codes: a repeat may run from one into the other.
    uint16_t lengths[288 + 32] = {};
    const int32_t r = ReadCodeLengths(s, lengths, nl + nd);
    if (r != urOk) return r;

    HuftTable literals;
    int32_t literalBits = LiteralLookupBits;
    if (BuildHuffmanTable(lengths, static_cast<uint16_t>(nl), 257, LengthBase, LengthExtra,
                          literals.Slot(), literalBits) != 0 ||
        !literals.Get())
        return urBadArchive;
    HuftTable distances;
    int32_t distanceBits = DistanceLookupBits;
    // An incomplete distance code is accepted; all lengths 0 means none.
    if (BuildHuffmanTable(lengths + nl, static_cast<uint16_t>(nd), 0, DistanceBase,
                          DistanceExtra, distances.Slot(), distanceBits) > 1)
        return urBadArchive;
    return InflateCodes(s, literals.Get(), distances.Get(), literalBits, distanceBits);
}

int32_t InflateBlock(EngineState& s, bool& last) {
    last = ReadBits(s, 1) != 0;
    switch (ReadBits(s, 2)) {
    case 0: return InflateStored(s);
    case 1: return InflateFixed(s);
    case 2: return InflateDynamic(s);
    default: return urBadArchive;
    }
}

int32_t InflateEntry(EngineState& s) {
    ResetInput(s);
    s.OutPos = 0;
    ResetBits(s);
    bool last = false;
    do {
        const int32_t r = InflateBlock(s, last);
        if (r != urOk) return r;
    } while (!last);
    return FlushOutput(s, s.OutPos) ? urOk : urWriteError;
}
