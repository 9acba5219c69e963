#include "engine/crc32.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <wmmintrin.h>
#define KIV_CRC32_CLMUL 1
#endif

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

uint32_t UpdateByTables(uint32_t crc, const uint8_t* p, std::size_t n) {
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

#ifdef KIV_CRC32_CLMUL

// Carry-less multiplication folds 16 bytes at a time: a block moved N bits
// further along the message is the same, modulo the polynomial, as its two
// 64-bit halves multiplied by x^(N+32) and x^(N-32) mod P (bit-reflected,
// as the register is, and shifted to line up with the next block).
constexpr uint64_t FoldConstant(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7u;  // the polynomial, unreflected
    }
    uint64_t reflected = 0;
    for (int bit = 0; bit < 32; ++bit)
        if (r & (uint64_t{1} << bit)) reflected |= uint64_t{1} << (31 - bit);
    return reflected << 1;
}
static_assert(FoldConstant(128 + 32) == 0x1751997D0u, "fold constant x^160 mod P");

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i block, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(block, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(block, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four blocks in flight 64 bytes apart, then folded into one; the register
// enters with the first block and comes out of the last one through the
// tables, which also take the tail. At least 64 bytes.
__attribute__((target("pclmul,sse2"))) uint32_t UpdateByFolding(uint32_t crc, const uint8_t* p,
                                                               std::size_t n) {
    const __m128i by64 = _mm_set_epi64x(static_cast<long long>(FoldConstant(512 - 32)),
                                        static_cast<long long>(FoldConstant(512 + 32)));
    const __m128i by16 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128 - 32)),
                                        static_cast<long long>(FoldConstant(128 + 32)));
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = Fold(x0, by64, Load(p));
        x1 = Fold(x1, by64, Load(p + 16));
        x2 = Fold(x2, by64, Load(p + 32));
        x3 = Fold(x3, by64, Load(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, by16, x1), by16, x2), by16, x3);
    for (; n >= 16; p += 16, n -= 16) x = Fold(x, by16, Load(p));
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return UpdateByTables(UpdateByTables(0, last, 16), p, n);
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul");
    return can;
}

#endif

}  // namespace

uint32_t Update(uint32_t crc, const uint8_t* p, std::size_t n) {
#ifdef KIV_CRC32_CLMUL
    if (n >= 64 && CanFold()) return UpdateByFolding(crc, p, n);
#endif
    return UpdateByTables(crc, p, n);
}

}  // namespace crc32
