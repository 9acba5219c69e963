// WARNING: internal to the engine (and its tests). Unreduce: ZIP methods 2 to 5.
#pragma once

#include <array>
#include <cstdint>

#include "engine/engine_state.h"

// The expansion of the decoded bytes: DLE (144) starts a copy command or
// stands for itself when followed by 0.
enum ReduceState : uint8_t { rsLiteral, rsAfterDle, rsExtraLength, rsDistance };

constexpr uint8_t kReduceDle = 144;
constexpr int kFollowerStride = 64;  // a 6-bit count allows at most 63 members
constexpr int kFollowerEntries = 256 * kFollowerStride;
constexpr int32_t kReduceWindow = 16384;  // four times the largest distance, 4096

// Index bits of a byte code, by the size N of the follower set: the bits
// needed to write N - 1, but 1 for a set of one member. Entry 0 is never used
// (an empty set reads no index); 64 entries, since the count has 6 bits.
constexpr std::array<uint8_t, kFollowerStride> MakeFollowerIndexBits() {
    std::array<uint8_t, kFollowerStride> bits{};
    bits[0] = 8;
    for (int n = 1; n < kFollowerStride; ++n) {
        uint8_t b = 1;
        while ((1 << b) < n) ++b;
        bits[n] = b;
    }
    return bits;
}
inline constexpr std::array<uint8_t, kFollowerStride> FollowerIndexBits = MakeFollowerIndexBits();
static_assert(FollowerIndexBits[1] == 1 && FollowerIndexBits[2] == 1 && FollowerIndexBits[3] == 2 &&
                  FollowerIndexBits[4] == 2 && FollowerIndexBits[5] == 3 &&
                  FollowerIndexBits[16] == 4 && FollowerIndexBits[17] == 5 &&
                  FollowerIndexBits[32] == 5 && FollowerIndexBits[33] == 6 &&
                  FollowerIndexBits[63] == 6,
              "FollowerIndexBits");

// The factor tables, indexed by the factor (method - 1); entry 0 is unused.
// The largest copy is ReduceLengthMask + 255 + 3; the largest distance
// (ReduceDistanceMask + 1) * 256.
inline constexpr uint8_t ReduceLengthMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
inline constexpr uint8_t ReduceDistanceShift[5] = {0, 7, 6, 5, 4};
inline constexpr uint8_t ReduceDistanceMask[5] = {0, 0x01, 0x03, 0x07, 0x0F};

// What ReadFollowerSets shares with the decoding loop. Each call of
// UnreduceEntry has its own: a nested extraction under a stale busy mark runs
// on a state of its own, and must not overwrite the follower sets of the
// extraction it interrupted.
struct UnreduceModule {
    int32_t ReduceFactor = 0;
    uint8_t FollowerCounts[256] = {};
    // Member j of the set of byte s at s * 64 + j; entries past a set's count
    // hold 0. Allocated (32,768 bytes) by UnreduceEntry for one entry.
    uint16_t* FollowerSets = nullptr;
};

// Reads the 256 follower sets, for the preceding bytes 255 down to 0, each a
// 6-bit count and that many 8-bit members. FollowerSets must be zeroed.
void ReadFollowerSets(EngineState& s, UnreduceModule& m);

// Decodes one entry of method 2 to 5 into the first 16 KB of Slide.
UnzipResult UnreduceEntry(EngineState& s, UnreduceModule& m, int method);
// The decoder as UnzipEntry runs it.
UnzipResult UnreduceEntry(EngineState& s, int method);
