// Flattening a Huffman table chain for the fast loops.
#include "engine/flat_table.h"

#include "engine/engine_state.h"

using engine::MaskBits;

using namespace flat_entry;

namespace {

// The leaf the chain gives for the bit pattern `x`, and the bits it takes.
const HuftEntry* Walk(const HuftEntry* root, int32_t rootBits, uint32_t x, unsigned& used) {
    const HuftEntry* e = &root[x & MaskBits[rootBits]];
    used = 0;
    while (e->Extra > huft_entry::kLiteral && e->Extra != huft_entry::kInvalid) {
        used += e->Bits;
        e = &e->Next[(x >> used) & MaskBits[e->Extra - 16]];
    }
    used += e->Bits;
    return e;
}

uint32_t Leaf(const HuftEntry* e, unsigned length, bool countExtra) {
    const uint32_t code = length << 8 | length;
    switch (e->Extra) {
    case huft_entry::kInvalid: return kNoCode;
    case huft_entry::kEndOfBlock: return kStop | code;
    case huft_entry::kLiteral: return kLiteral | static_cast<uint32_t>(e->Value) << 16 | code;
    default:
        return static_cast<uint32_t>(e->Value) << 16 | length << 8 |
               (length + (countExtra ? e->Extra : 0u));
    }
}

bool IsLink(const HuftEntry* e) {
    return e->Extra > huft_entry::kLiteral && e->Extra != huft_entry::kInvalid;
}

// The bits past a link's level that the longest code below it takes; 0
// when no code lies below (only patterns without a code).
unsigned DepthBelow(const HuftEntry* link) {
    unsigned deepest = 0;
    const uint32_t size = 1u << (link->Extra - 16);
    for (uint32_t i = 0; i < size; ++i) {
        const HuftEntry* e = &link->Next[i];
        unsigned depth = 0;
        if (IsLink(e)) {
            const unsigned below = DepthBelow(e);
            if (below != 0) depth = e->Bits + below;
        } else if (e->Extra != huft_entry::kInvalid) {
            depth = e->Bits;
        }
        if (depth > deepest) deepest = depth;
    }
    return deepest;
}

}  // namespace

bool FlattenChain(const HuftEntry* chain, int32_t chainBits, unsigned rootBits,
                  unsigned maxCodeBits, bool countExtra, uint32_t* entries, uint32_t capacity) {
    const uint32_t rootSize = 1u << rootBits;
    if (rootSize > capacity || rootBits > maxCodeBits) return false;
    if (!chain) {
        for (uint32_t x = 0; x < rootSize; ++x) entries[x] = kNoCode;
        return true;
    }
    // Each slot of the chain's root stands for the flat root's slots that
    // end in its bits; patterns longer than the flat root's index go to a
    // sub-table of its own for each of those slots.
    if (static_cast<unsigned>(chainBits) > rootBits) return false;
    const uint32_t chainSize = 1u << chainBits;
    uint32_t next = rootSize;
    for (uint32_t y = 0; y < chainSize; ++y) {
        const HuftEntry* c = &chain[y];
        if (!IsLink(c)) {
            // A leaf fills every slot of its low bits: once, from the first.
            if (y >> c->Bits != 0) continue;
            const uint32_t leaf = Leaf(c, c->Bits, countExtra);
            for (uint32_t x = y; x < rootSize; x += 1u << c->Bits) entries[x] = leaf;
            continue;
        }
        const unsigned below = DepthBelow(c);
        const unsigned depth = c->Bits + below;
        for (uint32_t x = y; x < rootSize; x += chainSize) {
            unsigned used;
            if (below == 0) {
                entries[x] = kNoCode;
            } else if (depth <= rootBits) {
                const HuftEntry* e = Walk(chain, chainBits, x, used);
                entries[x] = Leaf(e, used, countExtra);
            } else {
                // Patterns without a code stay so with the bits above the
                // sub-table's cut off.
                const unsigned subBits = depth - rootBits;
                if (capacity - next < (1u << subBits) || next > 0xFFFF) return false;
                entries[x] = next << 16 | subBits << 8 | kLink;
                for (uint32_t v = 0; v < (1u << subBits); ++v) {
                    const HuftEntry* e = Walk(chain, chainBits, x | v << rootBits, used);
                    entries[next + v] = Leaf(e, used, countExtra);
                }
                next += 1u << subBits;
            }
        }
    }
    return true;
}
