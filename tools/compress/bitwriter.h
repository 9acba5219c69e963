// The compressors' bit output: least significant bit first, as the decoders
// of shrink, reduce and implode read their streams.
#pragma once

#include <cstdint>
#include <vector>

namespace compress {

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // The low `bits` bits of `value` (bits <= 32).
    void Put(uint32_t value, int bits) {
        acc_ |= static_cast<uint64_t>(value) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the last byte with zero bits.
    void Finish() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        count_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

}  // namespace compress
