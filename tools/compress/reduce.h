// A reduce compressor (ZIP methods 2 to 5, factors 1 to 4), for round-trip
// tests and benchmarks; the installer never compresses anything.
//
// Format notes (APPNOTE.TXT, "Reducing"): two layers.
// - Copies: the data is rewritten as a byte stream in which DLE (144) starts
//   a command. DLE 0 stands for one 144; DLE V [E] D copies
//   (V AND lengthMask) [+ E when those bits are all ones] + 3 bytes from
//   ((V SHR shift) AND distanceMask) * 256 + D + 1 back. V = 0 is taken by
//   the literal 144, so a 3-byte copy from 256 back or closer cannot be sent.
// - Follower sets: each byte of that stream is coded against the set of
//   likely followers of the byte before it: 8 raw bits when the set is empty,
//   else a flag bit and either 8 raw bits or an index into the set. The 256
//   sets (6-bit count, 8-bit members) lead the data, for bytes 255 down to 0.
// Bits are packed least significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reduce {

struct Options {
    int factor = 4;           // 1 to 4: the entry's method is factor + 1
    bool followerSets = true;  // false: all 256 sets empty, every byte sent raw
    int maxChain = 32;        // hash-chain links tried per position: ratio vs speed
};

// The ZIP method of entries made with `options`.
inline uint16_t Method(const Options& options) { return static_cast<uint16_t>(options.factor + 1); }

// The compressed data of an entry holding `size` bytes at `data`.
std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, const Options& options);

}  // namespace reduce
