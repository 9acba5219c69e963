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
// and decoded without further checks; only near the end of a block does the
// loop ask for bits as the engine's NeedBits does. Both read the same bytes
// and refill the block at the same token, so the result never depends on
// which one ran. Matches that stay inside the window are one block copy.
#include "engine/explode.h"

#include <array>
#include <cassert>
#include <cstring>

#include "engine/huft.h"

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
constexpr uint32_t kWindowMask = kSlideSize - 1;
// The longest token: flag 1, low distance bits 7, two codes of at most 16
// bits, extra length byte 8 = 48 bits; a refilled buffer holds at least 56.
constexpr unsigned kFastBits = 56;
static_assert(kFastBits >= 1 + 7 + 16 + 16 + 8, "a refilled buffer holds a whole token");
constexpr int kFastBytes = 8;
// Block copies of 8 bytes may write this far past a match's end.
constexpr uint32_t kCopySlack = 8;

// Written out so that compilers see one little-endian 64-bit load.
uint64_t LoadLe64(const uint8_t* p) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
           static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
           static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
           static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
}

// The decoding loop's view of the input: BitBuffer widened to 64 bits, and
// the block position in locals (Slide stores would otherwise force reloads).
class BitReader {
public:
    explicit BitReader(EngineState& s) : s_(s), pos_(s.InputPos), last_(s.InputCount) {}

    // The engine's NeedBits: whole bytes while fewer than n bits are present,
    // refilling the block when it is used up.
    void Need(unsigned n) {
        while (count_ < n) {
            if (pos_ > last_) {
                RefillInput(s_);
                pos_ = s_.InputPos;
                last_ = s_.InputCount;
            }
            buf_ |= static_cast<uint64_t>(s_.InputBuffer[pos_++]) << count_;
            count_ += 8;
        }
    }
    // Whether Fill may run: eight unread bytes in the block.
    bool CanFill() const { return last_ - pos_ >= kFastBytes - 1; }
    // Tops the buffer up to at least kFastBits bits from the current block.
    void Fill() {
        const unsigned bytes = (63 - count_) >> 3;
        buf_ |= LoadLe64(s_.InputBuffer + pos_) << count_;
        pos_ += static_cast<int32_t>(bytes);
        count_ += bytes * 8;
        buf_ &= (uint64_t{1} << count_) - 1;
    }
    uint32_t Peek() const { return static_cast<uint32_t>(buf_); }
    void Drop(unsigned n) {
        buf_ >>= n;
        count_ -= n;
    }
    // Hands the whole bytes it holds ahead back to InputBuffer, so that the
    // engine's bit reader goes on exactly where this one stopped.
    void Release() {
        unsigned back = count_ >> 3;
        if (back > static_cast<unsigned>(pos_)) back = static_cast<unsigned>(pos_);
        pos_ -= static_cast<int32_t>(back);
        count_ -= back * 8;
        assert(count_ <= 23);
        s_.InputPos = static_cast<int16_t>(pos_);
        s_.BitBuffer = static_cast<uint32_t>(buf_ & ((uint64_t{1} << count_) - 1));
        s_.BitCount = static_cast<uint8_t>(count_);
    }

private:
    EngineState& s_;
    int32_t pos_;
    int32_t last_;
    uint64_t buf_ = 0;
    unsigned count_ = 0;
};

// One table lookup with complemented input bits; null for a pattern that is
// no code. kCareful: ask for each level's bits first (near a block's end).
template <bool kCareful>
inline const HuftEntry* Lookup(BitReader& in, const HuftEntry* table, unsigned bits) {
    if (kCareful) in.Need(bits);
    const HuftEntry* e = table + (~in.Peek() & MaskBits[bits]);
    while (e->Extra > kHuftLiteral) {
        if (e->Extra == kHuftInvalid) return nullptr;
        in.Drop(e->Bits);
        const unsigned k = e->Extra - 16u;
        if (kCareful) in.Need(k);
        e = e->Next + (~in.Peek() & MaskBits[k]);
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

// The output side of one loop: its own window position in Slide.
class Window {
public:
    explicit Window(EngineState& s) : s_(s), slide_(s.Slide) {}

    uint32_t Position() const { return pos_; }

    // False when the full window could not be written.
    bool Put(uint8_t byte) {
        slide_[pos_++] = byte;
        return pos_ < static_cast<uint32_t>(kSlideSize) || Flush();
    }

    // Copies a match of `length` bytes from `distance` back (1..8192).
    bool Copy(uint32_t distance, uint32_t length) {
        if (distance <= pos_ && pos_ + length + kCopySlack <= static_cast<uint32_t>(kSlideSize)) {
            CopyInside(slide_ + pos_, distance, length);
            pos_ += length;
            return true;
        }
        return CopyInChunks((pos_ - distance) & kWindowMask, length);
    }

    bool Finish() { return FlushOutput(s_, static_cast<uint16_t>(pos_)); }

private:
    bool Flush() {
        if (!FlushOutput(s_, static_cast<uint16_t>(kSlideSize))) return false;
        pos_ = 0;
        nothingFlushed_ = false;
        return true;
    }

    // A match behind the position, ending at least kCopySlack bytes before
    // the window's end: the slack may be overwritten, and is written again
    // before anything reads it (sources that wrap lie at least 24 KB ahead).
    static void CopyInside(uint8_t* to, uint32_t distance, uint32_t length) {
        const uint8_t* from = to - distance;
        if (distance >= 8) {
            for (uint32_t i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
        } else if (distance == 1) {
            std::memset(to, from[0], length);
        } else {
            for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
        }
    }

    // The general copy: chunks that end where the source or the destination
    // reaches the window's end; zeros for what lies before the first output.
    bool CopyInChunks(uint32_t source, uint32_t length) {
        while (length > 0) {
            source &= kWindowMask;
            uint32_t chunk = static_cast<uint32_t>(kSlideSize) - (source > pos_ ? source : pos_);
            if (chunk > length) chunk = length;
            length -= chunk;
            uint8_t* to = slide_ + pos_;
            if (nothingFlushed_ && pos_ <= source) {
                std::memset(to, 0, chunk);
            } else if (source < pos_ && pos_ - source >= chunk) {
                std::memcpy(to, slide_ + source, chunk);
            } else if (source > pos_) {
                std::memmove(to, slide_ + source, chunk);  // reads ahead of the writes
            } else {
                const uint8_t* from = slide_ + source;  // overlapping: the pattern repeats
                for (uint32_t i = 0; i < chunk; ++i) to[i] = from[i];
            }
            pos_ += chunk;
            source += chunk;
            if (pos_ == static_cast<uint32_t>(kSlideSize) && !Flush()) return false;
        }
        return true;
    }

    EngineState& s_;
    uint8_t* slide_;
    uint32_t pos_ = 0;
    bool nothingFlushed_ = true;
};

// Decodes one token. kCareful: bits are asked for as the engine's NeedBits
// would; otherwise the caller has filled the buffer with a whole token.
template <bool kCareful, bool kLiteralTree, unsigned kLowBits>
inline int32_t Token(BitReader& in, Window& out, const Tables& t, int32_t& remaining) {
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
    const uint32_t low = in.Peek() & MaskBits[kLowBits];
    in.Drop(kLowBits);
    const HuftEntry* e = Lookup<kCareful>(in, t.distance, t.distanceBits);
    if (!e) return urBadArchive;
    const uint32_t distance = low + e->Value;
    e = Lookup<kCareful>(in, t.length, t.lengthBits);
    if (!e) return urBadArchive;
    uint32_t length = e->Value;
    if (e->Extra != 0) {
        if (kCareful) in.Need(8);
        length += in.Peek() & 0xFF;
        in.Drop(8);
    }
    remaining -= static_cast<int32_t>(length);
    return out.Copy(distance, length) ? urOk : urWriteError;
}

// The decoding loop of one variant: literal tree or raw literals, and the
// dictionary's low distance bits (7 for 8 KB, 6 for 4 KB).
template <bool kLiteralTree, unsigned kLowBits>
int32_t Explode(EngineState& s, const Tables& t) {
    ResetBits(s);
    BitReader in(s);
    Window out(s);
    int32_t remaining = s.UncompressedSize;
    while (remaining > 0 && !s.Aborted && !s.InputEnded) {
        if (!in.CanFill()) {
            const int32_t result = Token<true, kLiteralTree, kLowBits>(in, out, t, remaining);
            if (result != urOk) return result;
            continue;
        }
        // Nothing here refills the input, so neither flag can change.
        do {
            in.Fill();
            const int32_t result = Token<false, kLiteralTree, kLowBits>(in, out, t, remaining);
            if (result != urOk) return result;
        } while (remaining > 0 && in.CanFill());
    }
    if (s.Aborted) return urUserAbort;
    if (!out.Finish()) return urWriteError;
    in.Release();
    return s.InputEnded ? urReadError : urOk;
}

int32_t ExplodeCoded8K(EngineState& s, const Tables& t) { return Explode<true, 7>(s, t); }
int32_t ExplodeCoded4K(EngineState& s, const Tables& t) { return Explode<true, 6>(s, t); }
int32_t ExplodeRaw8K(EngineState& s, const Tables& t) { return Explode<false, 7>(s, t); }
int32_t ExplodeRaw4K(EngineState& s, const Tables& t) { return Explode<false, 6>(s, t); }

// Reads one description and builds its table; false on any failure (the
// table then holds nothing, or an incomplete chain that it frees).
bool ReadTree(EngineState& s, uint16_t* lengths, uint16_t count, uint16_t simpleCount,
              const uint16_t* base, HuftTable& table, int32_t& bits) {
    if (ReadShannonFanoLengths(s, lengths, count) != 0) return false;
    return BuildHuffmanTable(lengths, count, simpleCount, base, base ? ExplodeExtraBits.data() : nullptr,
                             table.Slot(), bits) == 0;
}

}  // namespace

int32_t ReadShannonFanoLengths(EngineState& s, uint16_t* lengths, uint16_t expected) {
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
    return filled == expected ? 0 : urBadArchive;
}

int32_t ExplodeEntry(EngineState& s) {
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
    if (literalTree) return largeDictionary ? ExplodeCoded8K(s, t) : ExplodeCoded4K(s, t);
    return largeDictionary ? ExplodeRaw8K(s, t) : ExplodeRaw4K(s, t);
}
