// CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, register loaded
// with all ones and complemented at the end by the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace crc32 {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Table k gives the CRC of a byte followed by k zero bytes, so sixteen bytes
// can be folded per step (slicing by sixteen); table 0 is the classic one.
constexpr int kSlices = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < kSlices; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

inline constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u, "CRC table entry 1");
static_assert(kTables[0][255] == 0x2D02EF8Du, "CRC table entry 255");

// Folds `n` bytes into the register `crc` (not complemented here).
uint32_t Update(uint32_t crc, const uint8_t* data, std::size_t n);

// The finished CRC-32 of a buffer.
inline uint32_t Of(const void* data, std::size_t n) {
    return ~Update(0xFFFFFFFFu, static_cast<const uint8_t*>(data), n);
}

}  // namespace crc32
