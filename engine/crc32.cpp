#include "engine/crc32.h"

#include <cstring>

namespace crc32 {

namespace {

uint32_t LoadLittleEndian32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

}  // namespace

uint32_t Update(uint32_t crc, const uint8_t* p, std::size_t n) {
    const auto& t = kTables;
    // Sixteen bytes per step: identical results to one table step per byte,
    // at a fraction of the cost on the engine's hot path; the sixteen
    // lookups of a step do not wait on one another.
    while (n >= 16) {
        const uint32_t a = LoadLittleEndian32(p) ^ crc;
        const uint32_t b = LoadLittleEndian32(p + 4);
        const uint32_t c = LoadLittleEndian32(p + 8);
        const uint32_t d = LoadLittleEndian32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace crc32
