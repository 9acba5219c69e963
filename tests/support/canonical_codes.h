// Canonical Huffman codes (RFC 1951, 3.2.2), as deflate and implode assign
// them: shorter codes first, codes of one length in symbol order. For test
// streams and for walking built tables.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

// Each symbol's code, most significant bit first, from its code length
// (0: the symbol has no code, and its entry is 0). Lengths up to 16.
template <typename Length>
std::vector<uint32_t> CanonicalCodes(const std::vector<Length>& lengths) {
    uint32_t count[17] = {};
    for (Length len : lengths) ++count[len];
    count[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// A code of `length` bits with its bits in reverse order: how a reader that
// takes bits least significant first sees a code sent first bit first.
inline uint32_t Reversed(uint32_t code, int length) {
    uint32_t r = 0;
    for (int k = 0; k < length; ++k) r |= ((code >> k) & 1u) << (length - 1 - k);
    return r;
}

}  // namespace testing_support
