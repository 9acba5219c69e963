// crc32::Update against the CRC-32 computed one bit at a time, for lengths
// around every step the fast paths take (16-byte table steps, 64-byte folds,
// their tails), at every alignment, and fed in pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/crc32.h"

namespace {

uint32_t BitByBit(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ crc32::kPolynomial : crc >> 1;
    }
    return ~crc;
}

std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 2463534242u;
    for (uint8_t& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

TEST(Crc32, EveryLengthAndAlignment) {
    const std::vector<uint8_t> data = Noise(70000);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 4095u, 32768u, 32771u, 65536u}) lengths.push_back(n);
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n : lengths)
            ASSERT_EQ(crc32::Of(data.data() + offset, n), BitByBit(data.data() + offset, n))
                << "length " << n << " at offset " << offset;
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32::Of("", 0), 0u);
    EXPECT_EQ(crc32::Of("123456789", 9), 0xCBF43926u);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    EXPECT_EQ(crc32::Of(zeros.data(), zeros.size()), BitByBit(zeros.data(), zeros.size()));
}

// The engine feeds each flush of its window: any cut gives the same CRC.
TEST(Crc32, FedInPieces) {
    const std::vector<uint8_t> data = Noise(10000);
    const uint32_t whole = crc32::Of(data.data(), data.size());
    const size_t cuts[][3] = {
        {0, 1, 9999}, {63, 64, 65}, {100, 3000, 7000}, {16, 80, 144}, {5000, 5000, 5001}};
    for (const auto& cut : cuts) {
        uint32_t crc = 0xFFFFFFFFu;
        size_t at = 0;
        for (size_t next : {cut[0], cut[1], cut[2], data.size()}) {
            crc = crc32::Update(crc, data.data() + at, next - at);
            at = next;
        }
        EXPECT_EQ(~crc, whole) << cut[0] << " " << cut[1] << " " << cut[2];
    }
}

}  // namespace
