// WARNING: internal to the engine. Huffman decoding tables for inflate and
// explode.
//
// A prefix code given by the length of each symbol's code becomes a tree of
// lookup tables indexed by the next input bits, first bit in bit 0 (codes are
// counted in reversed bit order). A code longer than a table's index bits goes
// on in a sub-table reached through a link entry.
//
// Every table of one build is a block of 2^j + 1 entries: a header (Value:
// the entry count, 0 standing for 65536; Next: the next table of the same
// build; Extra: whether it was carved from a HuftSpace) followed by the 2^j
// entries. A block is carved from the caller's HuftSpace while it has room,
// else allocated on its own. The pointer handed out is the root's first
// entry, and it frees the whole chain (leaving carved blocks alone).
//
// Reading a table: NeedBits(root bits m), e = root[BitBuffer & MaskBits[m]];
// while e.Extra > 16 (99: invalid data) DropBits(e.Bits), NeedBits(Extra - 16)
// and e = e.Next[BitBuffer & MaskBits[Extra - 16]]; then DropBits(e.Bits).
#pragma once

#include <cstdint>

struct HuftEntry {
    uint8_t Extra;     // 0..14 extra bits of a base value, 15 end of block,
                       // 16 literal, 17.. link (index bits + 16), 99 invalid
    uint8_t Bits;      // bits this entry accounts for at its own level
    uint16_t Value;    // symbol or base value (leaves only)
    HuftEntry* Next;   // a link's sub-table; null in leaves
};

// What a build gives; its own code set, which each decoder turns into an
// UnzipResult where it calls the builder.
enum HuftResult : int32_t {
    hrComplete = 0,     // or a single 1-bit code, or all lengths 0 (table null)
    hrIncomplete = 1,   // unused patterns decode as huft_entry::kInvalid
    hrBadLengths = 2,   // impossible lengths, or missing base or extra tables
    hrOutOfMemory = 3,
};

// Room that builds carve their tables from, in order, before they turn to
// the heap: a decoder keeps one on its stack or in static storage, so that
// its usual codes cost no allocation. It must outlive the chains carved
// from it.
struct HuftSpace {
    HuftEntry* entries;
    uint32_t capacity;
    uint32_t used = 0;
    bool spilled = false;   // a table did not fit and was allocated
};

// The entry kinds that the decoders test for (HuftEntry::Extra).
namespace huft_entry {
constexpr uint8_t kEndOfBlock = 15;
constexpr uint8_t kLiteral = 16;
constexpr uint8_t kInvalid = 99;
}  // namespace huft_entry

// Builds the tables of the code given by lengths[0..count-1] (0: unused, at
// most 16). Symbols below simpleCount decode to themselves (a literal below
// 256, end of block from 256 on); a symbol v from simpleCount on decodes to
// base[v - simpleCount] with extra[v - simpleCount] & 0xFF extra bits.
// lookupBits: in, the preferred root index bits; out, those used.
// `space`, when given, holds the tables as far as it has room.
// After hrBadLengths or hrOutOfMemory nothing is left allocated or carved
// and the table pointer must not be used; after the others the caller owns
// the chain.
HuftResult BuildHuffmanTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* base, const uint16_t* extra, HuftEntry*& table,
                          int32_t& lookupBits, HuftSpace* space = nullptr);

// Frees every table of the chain whose root starts at `table`; null does nothing.
void FreeHuffmanTable(HuftEntry* table);

// Owns one built chain and frees it on every way out of the decoder.
class HuftTable {
public:
    HuftTable() = default;
    ~HuftTable() { FreeHuffmanTable(root_); }
    HuftTable(const HuftTable&) = delete;
    HuftTable& operator=(const HuftTable&) = delete;

    // The slot BuildHuffmanTable fills; whatever it held before is freed.
    HuftEntry*& Slot() {
        Reset();
        return root_;
    }
    HuftEntry* Get() const { return root_; }
    void Reset() {
        FreeHuffmanTable(root_);
        root_ = nullptr;
    }

private:
    HuftEntry* root_ = nullptr;
};
