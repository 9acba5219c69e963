// WARNING: internal to the engine (and its tests). How every decoder reads
// its compressed input.
//
// The block reader
// ----------------
// Compressed bytes come from ArchiveFile in blocks of 2048 (RefillInput) into
// InputBuffer. A byte is available exactly when InputPos <= InputCount; after
// every refill InputPos is 0 and InputCount at most 2047. Running out of input
// never jumps anywhere: past the recorded size (plus two bytes) or on a read
// failure RefillInput sets InputEnded and serves the old block again, and
// each decoder tests InputEnded at its own checkpoints and returns
// urReadError. A refill is also where messages are pumped and progress is
// reported, so Aborted, like InputEnded, changes only at a refill.
//
// The bits
// --------
// LSB-first, as deflate's: bit 0 of BitBuffer is the next unread bit. To
// read a field of k bits (k <= 16) on the engine state:
//
//     NeedBits(s, k);                       // at least k bits in BitBuffer
//     v = s.BitBuffer & MaskBits[k];        // take them
//     DropBits(s, k);                       // consume what was used
//
// A Huffman decoder looks at k bits and drops only the length of the code it
// found. NeedBits adds whole bytes only while fewer bits than asked are
// present, so BitCount never exceeds 23. ReadInputByte bypasses BitBuffer:
// use it only where the format is byte-aligned.
//
// BitReader: the same reading, held in locals
// -------------------------------------------
// The decoders' loops read through a BitReader instead: the bit buffer (64
// bits wide) and the block position live in the reader, not in EngineState,
// since every byte a decoder stores into Slide may alias EngineState as far
// as the compiler knows and would send those fields back to memory. Its
// contract, on which the decoders' results rest:
//   - It takes whole bytes of the current block only. While at least eight
//     unread bytes remain it may take up to eight at once; it never reads
//     ahead across the block's end, so it calls RefillInput at exactly the
//     point of the stream where NeedBits would: progress, abort and the end
//     of the input fall on the same fields, whichever way they were read.
//   - InputEnded and Aborted can change only inside Need (Halted() caches
//     them; it is up to date after every Need).
//   - Release() hands the state back as NeedBits would have left it, up to
//     whole bytes: bytes taken ahead from the current block go back to
//     InputPos, so NeedBits, ReadInputByte and the data descriptor's reading
//     go on exactly where the reader stopped. The destructor releases too.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/engine_state.h"

inline void ReadInputByte(EngineState& s, uint8_t& b) {
    if (s.InputPos > s.InputCount) RefillInput(s);
    b = s.InputBuffer[s.InputPos++];
}

inline void NeedBits(EngineState& s, uint8_t n) {
    assert(n <= 16 && s.BitCount <= 23);
    while (s.BitCount < n) {
        if (s.InputPos > s.InputCount) RefillInput(s);
        s.BitBuffer |= static_cast<uint32_t>(s.InputBuffer[s.InputPos++]) << s.BitCount;
        s.BitCount = static_cast<uint8_t>(s.BitCount + 8);
    }
}

inline void DropBits(EngineState& s, uint8_t n) {
    assert(n <= s.BitCount);  // never more than are present
    s.BitBuffer >>= n;
    s.BitCount = static_cast<uint8_t>(s.BitCount - n);
}

// Every decoder starts with empty input and bit buffers.
inline void ResetInput(EngineState& s) {
    s.InputPos = 0;
    s.InputCount = -1;
}
inline void ResetBits(EngineState& s) {
    s.BitCount = 0;
    s.BitBuffer = 0;
}

class BitReader {
public:
    // The most bits Need may be asked for.
    static constexpr unsigned kMaxNeed = 56;

    explicit BitReader(EngineState& s)
        : s_(s), in_(s.InputBuffer), bits_(s.BitBuffer), count_(s.BitCount), pos_(s.InputPos),
          last_(s.InputCount), halted_(s.InputEnded || s.Aborted) {}
    ~BitReader() { Release(); }
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // At least n bits (n <= kMaxNeed), as NeedBits would make them.
    void Need(unsigned n) {
        if (count_ < n) Fill(n);
    }
    // Whether TopUp may run: eight unread bytes in the block.
    bool CanTopUp() const { return last_ - pos_ >= 7; }
    // At least kMaxNeed bits from the current block, in one load.
    void TopUp() {
        assert(CanTopUp() && count_ < 64);
        uint64_t word;
        std::memcpy(&word, in_ + pos_, sizeof word);
        bits_ |= FromLittleEndian(word) << count_;
        // The bits loaded above count_ are those of the bytes at pos_ on,
        // which a later load ORs in again identically.
        pos_ += static_cast<int32_t>((63 - count_) >> 3);
        count_ |= 56;
    }
    // At least n bits when that takes no block read; false when it would,
    // and then the caller reads field by field through Need, so that the
    // block is read exactly where NeedBits would read it.
    bool Ahead(unsigned n) {
        if (count_ >= n) return true;
        if (!CanTopUp()) return false;
        TopUp();
        return true;
    }
    // The buffered bits, the next one in bit 0; only the low Count() are valid.
    uint64_t Peek() const { return bits_; }
    unsigned Count() const { return count_; }
    void Drop(unsigned n) {
        assert(n <= count_);
        bits_ >>= n;
        count_ -= n;
    }
    uint32_t Take(unsigned n) {
        Need(n);
        const uint32_t v = static_cast<uint32_t>(bits_) & ((1u << n) - 1u);
        Drop(n);
        return v;
    }
    // Drops the bits up to the next byte boundary.
    void AlignToByte() { Drop(count_ & 7); }
    // InputEnded or Aborted.
    bool Halted() const { return halted_; }
    // Unread bytes of the current block, past those in the bit buffer.
    int32_t BlockBytesLeft() const { return last_ + 1 - pos_; }
    const uint8_t* BlockBytes() const { return in_ + pos_; }
    // Takes n bytes straight from the block (n <= BlockBytesLeft()); only
    // with an empty bit buffer.
    void SkipBlockBytes(int32_t n) {
        assert(count_ == 0 && n <= BlockBytesLeft());
        pos_ += n;
        bits_ = 0;  // what a top-up left above count_ belonged to the old position
    }

    void Release() {
        while (count_ >= 8 && pos_ > 0) {
            --pos_;
            count_ -= 8;
        }
        assert(count_ <= 23);
        s_.BitBuffer = static_cast<uint32_t>(bits_ & ((uint64_t{1} << count_) - 1));
        s_.BitCount = static_cast<uint8_t>(count_);
        s_.InputPos = static_cast<int16_t>(pos_);
    }

private:
    static uint64_t FromLittleEndian(uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap64(v);
#else
        return v;
#endif
    }

    void Fill(unsigned n) {
        assert(n <= kMaxNeed);
        if (CanTopUp()) {
            TopUp();
            return;
        }
        while (count_ < n) {
            if (pos_ > last_) {
                s_.InputPos = static_cast<int16_t>(pos_);
                RefillInput(s_);
                pos_ = s_.InputPos;
                last_ = s_.InputCount;
                halted_ = s_.InputEnded || s_.Aborted;
            }
            bits_ |= static_cast<uint64_t>(in_[pos_++]) << count_;
            count_ += 8;
        }
    }

    EngineState& s_;
    const uint8_t* in_;
    uint64_t bits_;
    unsigned count_;
    int32_t pos_;
    int32_t last_;
    bool halted_;
};
