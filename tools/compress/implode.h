// An implode compressor (ZIP method 6), for round-trip tests and benchmarks;
// the installer never compresses anything.
//
// Format notes (APPNOTE.TXT, "Imploding"): one set of prefix-code trees for
// the whole entry, each sent as run-length "Shannon-Fano tree" descriptions,
// then a bit stream of tokens until the uncompressed size is reached:
//   1 + literal            (a literal code, or 8 raw bits without literal tree)
//   0 + low distance bits  (7 with the 8 KB dictionary, 6 with 4 KB)
//     + distance code (the high 6 bits of distance - 1)
//     + length code (length - minimum, at most 63) [+ 8 raw bits when 63]
// The minimum match length is 3 with a literal tree and 2 without. Codes are
// canonical codes from their lengths, sent first bit first and complemented.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace implode {

struct Options {
    bool largeDictionary = true;  // 8 KB dictionary (flag bit 1), else 4 KB
    bool literalTree = true;      // literals coded by a tree (flag bit 2), else raw
    int maxChain = 48;            // hash-chain links tried per position: ratio vs speed
};

// The general-purpose flag bits an entry made with `options` must carry.
uint16_t EntryFlags(const Options& options);

// The compressed data of an entry holding `size` bytes at `data`.
std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, const Options& options);

// Code lengths (1..maxLength) of a complete prefix code for `freq`, shortest
// codes for the most frequent symbols; every symbol gets a code, even with
// frequency 0. Needs 2 <= freq.size() <= 2^maxLength.
std::vector<uint8_t> CodeLengths(const std::vector<uint32_t>& freq, int maxLength);

// The tree description of `lengths` (each 1..16): a count byte, then groups of
// up to 16 equal lengths, one byte each.
std::vector<uint8_t> DescribeTree(const std::vector<uint8_t>& lengths);

}  // namespace implode
