// WARNING: internal to the engine (and its tests). Unreduce: ZIP methods 2 to 5.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

// The expansion of the decoded bytes: DLE (144) starts a copy command or
// stands for itself when followed by 0.
enum ReduceState : uint8_t { rsLiteral, rsAfterDle, rsExtraLength, rsDistance };

// The numbers the decoder shares with its tests.
namespace unreduce {

constexpr uint8_t kDle = 144;

// The factor tables, indexed by the factor (method - 1); entry 0 is unused.
// The largest copy is ReduceLengthMask + 255 + 3; the largest distance
// (ReduceDistanceMask + 1) * 256.
inline constexpr uint8_t ReduceLengthMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
inline constexpr uint8_t ReduceDistanceShift[5] = {0, 7, 6, 5, 4};
inline constexpr uint8_t ReduceDistanceMask[5] = {0, 0x01, 0x03, 0x07, 0x0F};

}  // namespace unreduce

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
