// WARNING: internal to the engine. A Huffman table chain (engine/huft.h)
// flattened into 32-bit entries for the decoders' fast loops: one root table
// and, below each root slot whose codes are longer than the root's index, one
// sub-table indexed by exactly as many further bits as the longest of them
// needs. A leaf holds its whole code length, so a lookup is one or two loads
// and one drop, whatever the depth of the chain it came from.
//
// It is built by walking the chain itself, so every bit pattern decodes to
// the leaf the chain gives (also the invalid ones of an incomplete code).
// The careful loops keep reading the chain level by level: they ask the
// reader for each level's bits, which is where the input is refilled.
#pragma once

#include <cstdint>

#include "engine/huft.h"

namespace flat_entry {

// Entry layout:
//   bits 0-4    bits to drop: the code, plus the extra bits of a base value
//               when the table counts them
//   bit 5       stop: end of block (Value 0), or no code (Value 0xFFFF,
//               nothing to drop, so a base value of 0xFFFF with no extra
//               bits: no distance that large is valid)
//   bit 6       link to the sub-table at Value
//   bit 7       literal (Value: the byte)
//   bits 8-15   the code's own length (a link: its sub-table's index bits)
//   bits 16-31  Value: symbol, base value or sub-table offset
constexpr uint32_t kStop = 1u << 5;
constexpr uint32_t kLink = 1u << 6;
constexpr uint32_t kLiteral = 1u << 7;
constexpr uint32_t kNoCode = kStop | 0xFFFFu << 16;

inline uint32_t Value(uint32_t e) { return e >> 16; }
inline unsigned DropCount(uint32_t e) { return e & 0x1F; }
inline unsigned CodeLength(uint32_t e) { return (e >> 8) & 0xFF; }
// The extra bits of a base value that DropCount includes.
inline unsigned ExtraCount(uint32_t e) { return DropCount(e) - CodeLength(e); }

}  // namespace flat_entry

// A table's lookup, held by value: a decoder keeps it in locals, since its
// stores into the window could alias the table's fields as far as the
// compiler knows. The root's index bits are fixed, so its mask and the
// sub-tables' shift are constants of the loop.
template <unsigned kRootBits>
struct FlatLookup {
    const uint32_t* entries;

    // The entry for the next code in `bits` (bit 0 first), as the chain
    // would index it; at least the longest code's bits must be valid.
    uint32_t operator()(uint64_t bits) const {
        uint32_t e = entries[bits & ((uint64_t{1} << kRootBits) - 1)];
        if (e & flat_entry::kLink)
            e = entries[flat_entry::Value(e) +
                        ((bits >> kRootBits) & ((1u << flat_entry::CodeLength(e)) - 1u))];
        return e;
    }
};

// Flattens the chain at `chain` (root index bits `chainBits`, codes of at
// most `maxCodeBits` bits) into `entries` (room for `capacity`), with a root
// of `rootBits` index bits (at most maxCodeBits). `countExtra`: DropCount
// includes a base value's extra bits. A null chain (no codes) gives a table
// whose every entry is "no code". False when the capacity is too small or
// the chain's root is wider than the flat one (only odd incomplete codes
// make either).
bool FlattenChain(const HuftEntry* chain, int32_t chainBits, unsigned rootBits,
                  unsigned maxCodeBits, bool countExtra, uint32_t* entries, uint32_t capacity);

// A flat table in place, with room for `kCapacity` entries: a decoder keeps
// its tables on its own stack, so they cost no allocation that could fail.
template <unsigned kRootBits, uint32_t kCapacity>
class FlatTable {
    static_assert((1u << kRootBits) <= kCapacity, "room for the root");
public:
    FlatTable() = default;
    FlatTable(const FlatTable&) = delete;
    FlatTable& operator=(const FlatTable&) = delete;

    // See FlattenChain; false when the code needs more room than kCapacity.
    bool Build(const HuftEntry* chain, int32_t chainBits, unsigned maxCodeBits, bool countExtra) {
        return FlattenChain(chain, chainBits, kRootBits, maxCodeBits, countExtra, entries_, kCapacity);
    }
    FlatLookup<kRootBits> Lookup() const { return {entries_}; }

private:
    uint32_t entries_[kCapacity];
};
