// Explode: ZIP method 6.
//
// Format notes (APPNOTE.TXT, "Imploding"):
//   - Tree descriptions, byte-aligned: the literal tree (256 codes, only with
//     flag bit 2), the length tree (64), the distance tree (64). Each is a
//     count byte (groups - 1), then groups: high nibble symbols - 1, low
//     nibble code length - 1. The groups must cover the tree exactly.
//   - Then tokens, LSB-first, until the uncompressed size is reached (nothing
//     marks the end):
//       1 + literal (a literal code, or 8 raw bits without literal tree)
//       0 + low distance bits (7 raw with the 8 KB dictionary, 6 with 4 KB)
//         + distance code (the high 6 bits) + length code
//         [+ 8 raw bits added to the length when its symbol is 63]
//   - Codes are the canonical codes of their lengths, sent with every bit
//     complemented: tables are indexed with ~BitBuffer.
//   - A match may reach before the first byte of output: those bytes are 0.
//
// Speed: while eight bytes of the current input block are still unread, a
// whole token (at most 48 bits) is taken into a 64-bit bit buffer at once
// and decoded without further checks, through flat tables (engine/flat_table.h)
// that give each code in one or two loads; only near the end of a block does the
// loop ask for bits as the engine's NeedBits does. Both read the same bytes
// and refill the block at the same token, so the result never depends on
// which one ran. Matches that stay inside the window are one block copy.
#include "engine/explode.h"

#include <array>
#include <cassert>
#include <cstring>

#include "engine/bit_reader.h"
#include "engine/flat_table.h"
#include "engine/huft.h"
#include "engine/window.h"

using engine::kSlideSize;
using engine::MaskBits;

namespace {

using Table64 = std::array<uint16_t, 64>;

constexpr Table64 MakeTable(uint16_t first, uint16_t step) {
    Table64 t{};
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint16_t>(first + step * i);
    return t;
}
constexpr Table64 MakeExtraBits() {
    Table64 t{};
    t[63] = 8;  // the long-length symbol: 8 raw bits follow
    return t;
}

// Length bases: the minimum match is 2 without literal tree, 3 with one.
constexpr Table64 LengthBase2 = MakeTable(2, 1);
constexpr Table64 LengthBase3 = MakeTable(3, 1);
// Used for both the length and the distance table; distances ignore it.
constexpr Table64 ExplodeExtraBits = MakeExtraBits();
// Distance bases: symbol * (2^low bits), plus the 1 every distance adds.
constexpr Table64 DistanceBase8K = MakeTable(1, 128);
constexpr Table64 DistanceBase4K = MakeTable(1, 64);
static_assert(LengthBase2[63] == 65 && LengthBase3[63] == 66, "length bases");
static_assert(DistanceBase8K[63] == 8065 && DistanceBase4K[63] == 4033, "distance bases");
static_assert(ExplodeExtraBits[62] == 0 && ExplodeExtraBits[63] == 8, "extra bits");

constexpr int kLiteralLookupBits = 9;
constexpr int kLengthLookupBits = 7;
// Larger entries earn a wider distance root table (speed only).
constexpr int32_t kWideDistanceAbove = 200000;
// The fast loop's flat tables: root index bits, and room (every sub-table
// of a complete code holds at least one more code than its index bits).
constexpr unsigned kFlatLiteralBits = 10;
constexpr unsigned kFlatCodeBits = 8;
constexpr uint32_t kFlatLiteralRoom = 4096;
constexpr uint32_t kFlatCodeRoom = 2048;
constexpr unsigned kMaxCodeBits = 16;
// The longest token: flag 1, low distance bits 7, two codes of at most 16
// bits, extra length byte 8 = 48 bits, which one TopUp always provides.
static_assert(BitReader::kMaxNeed >= 1 + 7 + 16 + 16 + 8, "a topped-up reader holds a whole token");

// One table lookup with complemented input bits; null for a pattern that is
// no code. kCareful: ask for each level's bits first (near a block's end).
template <bool kCareful>
inline const HuftEntry* Lookup(BitReader& in, const HuftEntry* table, unsigned bits) {
    if (kCareful) in.Need(bits);
    const HuftEntry* e = table + (~static_cast<uint32_t>(in.Peek()) & MaskBits[bits]);
    while (e->Extra > huft_entry::kLiteral) {
        if (e->Extra == huft_entry::kInvalid) return nullptr;
        in.Drop(e->Bits);
        const unsigned k = e->Extra - 16u;
        if (kCareful) in.Need(k);
        e = e->Next + (~static_cast<uint32_t>(in.Peek()) & MaskBits[k]);
    }
    in.Drop(e->Bits);
    return e;
}

struct Tables {
    const HuftEntry* literal;  // null without literal tree
    const HuftEntry* length;
    const HuftEntry* distance;
    unsigned literalBits, lengthBits, distanceBits;
};

// Decodes one token. kCareful: bits are asked for as the engine's NeedBits
// would; otherwise the caller has filled the buffer with a whole token.
template <bool kCareful, bool kLiteralTree, unsigned kLowBits>
inline UnzipResult Token(BitReader& in, SlideWindow& out, const Tables& t, int32_t& remaining) {
    if (kCareful) in.Need(1);
    const bool literal = in.Peek() & 1;
    in.Drop(1);
    if (literal) {
        --remaining;
        uint8_t byte;
        if (kLiteralTree) {
            const HuftEntry* e = Lookup<kCareful>(in, t.literal, t.literalBits);
            if (!e) return urBadArchive;
            byte = static_cast<uint8_t>(e->Value);
        } else {
            if (kCareful) in.Need(8);
            byte = static_cast<uint8_t>(in.Peek());
            in.Drop(8);
        }
        return out.Put(byte) ? urOk : urWriteError;
    }
    if (kCareful) in.Need(kLowBits);
    const uint32_t low = static_cast<uint32_t>(in.Peek()) & MaskBits[kLowBits];
    in.Drop(kLowBits);
    const HuftEntry* e = Lookup<kCareful>(in, t.distance, t.distanceBits);
    if (!e) return urBadArchive;
    const uint32_t distance = low + e->Value;
    e = Lookup<kCareful>(in, t.length, t.lengthBits);
    if (!e) return urBadArchive;
    uint32_t length = e->Value;
    if (e->Extra != 0) {
        if (kCareful) in.Need(8);
        length += static_cast<uint32_t>(in.Peek()) & 0xFF;
        in.Drop(8);
    }
    remaining -= static_cast<int32_t>(length);
    return out.Copy(distance, length) ? urOk : urWriteError;
}

struct FlatTables {
    FlatLookup<kFlatLiteralBits> literal;
    FlatLookup<kFlatCodeBits> length;
    FlatLookup<kFlatCodeBits> distance;
};

// Decodes one token from a reader holding a whole one, through the flat
// tables: the same token, bits and result as Token<false>.
template <bool kLiteralTree, unsigned kLowBits>
inline UnzipResult FastToken(BitReader& in, SlideWindow& out, const FlatTables& t,
                             int32_t& remaining) {
    using namespace flat_entry;
    const uint64_t bits = in.Peek();
    if (bits & 1) {
        --remaining;
        uint8_t byte;
        if (kLiteralTree) {
            const uint32_t e = t.literal(~bits >> 1);
            if (e & kStop) return urBadArchive;
            in.Drop(1 + DropCount(e));
            byte = static_cast<uint8_t>(Value(e));
        } else {
            byte = static_cast<uint8_t>(bits >> 1);
            in.Drop(9);
        }
        return out.Put(byte) ? urOk : urWriteError;
    }
    const uint32_t low = static_cast<uint32_t>(bits >> 1) & MaskBits[kLowBits];
    uint64_t rest = bits >> (1 + kLowBits);
    uint32_t e = t.distance(~rest);
    if (e & kStop) return urBadArchive;
    const uint32_t distance = low + Value(e);
    rest >>= CodeLength(e);
    unsigned used = 1 + kLowBits + CodeLength(e);
    e = t.length(~rest);
    if (e & kStop) return urBadArchive;
    // The long-length symbol's 8 raw bits follow its code.
    const uint32_t length = Value(e) + (static_cast<uint32_t>(rest >> CodeLength(e)) & MaskBits[ExtraCount(e)]);
    in.Drop(used + DropCount(e));
    remaining -= static_cast<int32_t>(length);
    return out.Copy(distance, length) ? urOk : urWriteError;
}

// The decoding loop of one variant: literal tree or raw literals, and the
// dictionary's low distance bits (7 for 8 KB, 6 for 4 KB). Without flat
// tables (`flat` null) every token goes through the chains.
template <bool kLiteralTree, unsigned kLowBits>
UnzipResult Explode(EngineState& s, const Tables& t, const FlatTables* flat) {
    ResetBits(s);
    BitReader in(s);
    SlideWindow out(s, kSlideSize);
    int32_t remaining = s.UncompressedSize;
    while (remaining > 0 && !s.Aborted && !s.InputEnded) {
        if (!in.CanTopUp()) {
            const UnzipResult result = Token<true, kLiteralTree, kLowBits>(in, out, t, remaining);
            if (result != urOk) return result;
            continue;
        }
        // Nothing here refills the input, so neither flag can change.
        do {
            in.TopUp();
            const UnzipResult result =
                flat ? FastToken<kLiteralTree, kLowBits>(in, out, *flat, remaining)
                     : Token<false, kLiteralTree, kLowBits>(in, out, t, remaining);
            if (result != urOk) return result;
        } while (remaining > 0 && in.CanTopUp());
    }
    if (s.Aborted) return urUserAbort;
    if (!out.Finish()) return urWriteError;
    in.Release();
    return s.InputEnded ? urReadError : urOk;
}

UnzipResult ExplodeCoded8K(EngineState& s, const Tables& t, const FlatTables* f) {
    return Explode<true, 7>(s, t, f);
}
UnzipResult ExplodeCoded4K(EngineState& s, const Tables& t, const FlatTables* f) {
    return Explode<true, 6>(s, t, f);
}
UnzipResult ExplodeRaw8K(EngineState& s, const Tables& t, const FlatTables* f) {
    return Explode<false, 7>(s, t, f);
}
UnzipResult ExplodeRaw4K(EngineState& s, const Tables& t, const FlatTables* f) {
    return Explode<false, 6>(s, t, f);
}

// Reads one description and builds its table; false on any failure (the
// table then holds nothing, or an incomplete chain that it frees).
bool ReadTree(EngineState& s, uint16_t* lengths, uint16_t count, uint16_t simpleCount,
              const uint16_t* base, HuftTable& table, int32_t& bits) {
    if (ReadShannonFanoLengths(s, lengths, count) != urOk) return false;
    // Every builder result but a complete code fails the entry (urBadArchive).
    return BuildHuffmanTable(lengths, count, simpleCount, base, base ? ExplodeExtraBits.data() : nullptr,
                             table.Slot(), bits) == hrComplete;
}

}  // namespace

UnzipResult ReadShannonFanoLengths(EngineState& s, uint16_t* lengths, uint16_t expected) {
    uint8_t b;
    ReadInputByte(s, b);
    const int groups = b + 1;
    int filled = 0;
    for (int i = 0; i < groups; ++i) {
        ReadInputByte(s, b);
        const uint16_t length = static_cast<uint16_t>((b & 15) + 1);
        const int repeat = (b >> 4) + 1;
        if (filled + repeat > expected) return urBadArchive;
        for (int k = 0; k < repeat; ++k) lengths[filled++] = length;
    }
    return filled == expected ? urOk : urBadArchive;
}

UnzipResult ExplodeEntry(EngineState& s) {
    ResetInput(s);
    const bool largeDictionary = (s.EntryFlags & 0x02) != 0;
    const bool literalTree = (s.EntryFlags & 0x04) != 0;
    int32_t literalBits = kLiteralLookupBits;
    int32_t lengthBits = kLengthLookupBits;
    int32_t distanceBits = s.CompressedSize > kWideDistanceAbove ? 8 : 7;

    uint16_t lengths[256];
    // Declared in stream order, so they are freed distance, length, literal.
    HuftTable literal, length, distance;
    if (literalTree && !ReadTree(s, lengths, 256, 256, nullptr, literal, literalBits))
        return urBadArchive;
    if (!ReadTree(s, lengths, 64, 0, literalTree ? LengthBase3.data() : LengthBase2.data(), length,
                  lengthBits))
        return urBadArchive;
    if (!ReadTree(s, lengths, 64, 0, largeDictionary ? DistanceBase8K.data() : DistanceBase4K.data(),
                  distance, distanceBits))
        return urBadArchive;

    const Tables t{literal.Get(),
                   length.Get(),
                   distance.Get(),
                   static_cast<unsigned>(literalBits),
                   static_cast<unsigned>(lengthBits),
                   static_cast<unsigned>(distanceBits)};
    // The fast loop's tables; were a code ever to need more room than they
    // have, the chains would decode every token, with the same result.
    FlatTable<kFlatLiteralBits, kFlatLiteralRoom> flatLiteral;
    FlatTable<kFlatCodeBits, kFlatCodeRoom> flatLength, flatDistance;
    const bool fast =
        (!literalTree || flatLiteral.Build(t.literal, literalBits, kMaxCodeBits, false)) &&
        flatLength.Build(t.length, lengthBits, kMaxCodeBits, true) &&
        flatDistance.Build(t.distance, distanceBits, kMaxCodeBits, false);
    const FlatTables flat{flatLiteral.Lookup(), flatLength.Lookup(), flatDistance.Lookup()};
    const FlatTables* f = fast ? &flat : nullptr;
    if (literalTree) return largeDictionary ? ExplodeCoded8K(s, t, f) : ExplodeCoded4K(s, t, f);
    return largeDictionary ? ExplodeRaw8K(s, t, f) : ExplodeRaw4K(s, t, f);
}
