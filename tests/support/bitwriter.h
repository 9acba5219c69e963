// Writes bit streams field by field, least significant bit first, as deflate,
// explode, shrink and reduce read them: the one bit writer of the tests, for
// hand-made streams.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

class BitWriter {
public:
    // The low n bits of v (n <= 32), bit 0 first: a header field or extra bits.
    BitWriter& Bits(uint32_t v, int n) {
        for (int k = 0; k < n; ++k) Put((v >> k) & 1u);
        return *this;
    }
    // A Huffman code of n bits, most significant bit first, as deflate packs
    // its codes (RFC 1951, 3.1.1).
    BitWriter& Code(uint32_t code, int n) {
        for (int k = n - 1; k >= 0; --k) Put((code >> k) & 1u);
        return *this;
    }
    // Zero bits up to the next byte boundary.
    BitWriter& Align() {
        while (count_ % 8 != 0) Put(0);
        return *this;
    }
    // Whole bytes, from the next byte boundary.
    BitWriter& Bytes(const std::vector<uint8_t>& bytes) {
        Align();
        for (uint8_t b : bytes) Bits(b, 8);
        return *this;
    }
    // The stream so far, its last byte padded with zero bits.
    std::vector<uint8_t> Finish() const { return out_; }
    size_t BitCount() const { return count_; }

private:
    void Put(uint32_t bit) {
        if (count_ % 8 == 0) out_.push_back(0);
        out_.back() = static_cast<uint8_t>(out_.back() | bit << (count_ % 8));
        ++count_;
    }
    std::vector<uint8_t> out_;
    size_t count_ = 0;
};

}  // namespace testing_support
