// Huffman table builder: canonical codes (RFC 1951, 3.2.2) turned into a
// chain of lookup tables, sized so that most codes cost one table access.
#include "engine/huft.h"

#include <cstring>

#include "platform/host.h"

namespace {

constexpr int kMaxCodeBits = 16;   // deflate's and explode's longest code
constexpr int kMaxSymbols = 288;   // deflate's literal/length alphabet, the largest

HuftEntry* HeaderOf(HuftEntry* table) { return table - 1; }

// Marks a header whose block was carved from a HuftSpace.
constexpr uint8_t kCarved = 1;

uint32_t EntryCount(const HuftEntry* header) {
    return header->Value == 0 ? 65536u : header->Value;
}

// A zeroed table of 2^bits entries behind its header, from `space` while
// it has room; null when memory is out.
HuftEntry* AllocateTable(int bits, HuftSpace* space) {
    const uint32_t entries = 1u << bits;
    const std::size_t bytes = sizeof(HuftEntry) * (entries + 1);
    HuftEntry* header;
    if (space && space->capacity - space->used >= entries + 1) {
        header = space->entries + space->used;
        space->used += entries + 1;
        std::memset(header, 0, bytes);
        header->Extra = kCarved;
    } else {
        header = static_cast<HuftEntry*>(host::TryAlloc(bytes));
        if (!header) return nullptr;
        if (space) space->spilled = true;
        std::memset(header, 0, bytes);
    }
    header->Value = static_cast<uint16_t>(entries);  // 65536 wraps to 0
    return header + 1;
}

}  // namespace

void FreeHuffmanTable(HuftEntry* table) {
    while (table) {
        HuftEntry* header = HeaderOf(table);
        table = header->Next;
        if (header->Extra != kCarved) host::FreeDeleter{}(header);
    }
}

HuftResult BuildHuffmanTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount,
                          const uint16_t* base, const uint16_t* extra, HuftEntry*& table,
                          int32_t& lookupBits, HuftSpace* space) {
    // The end-of-block code's length: a table never straddles it, so the
    // symbol that ends every block sits at the end of a table level.
    const int eob = count > 256 ? lengths[256] : kMaxCodeBits;

    if (count > kMaxSymbols) {
        table = nullptr;
        lookupBits = 0;
        return hrBadLengths;
    }
    // Codes per length, and the symbols that have one, in order: most
    // lengths of a small input's code are 0, skipped four at a time.
    int c[kMaxCodeBits + 1] = {};
    uint16_t coded[kMaxSymbols];
    int codedCount = 0;
    for (int v = 0; v < count; ++v) {
        if (v + 4 <= count) {
            uint64_t four;
            std::memcpy(&four, lengths + v, sizeof four);
            if (four == 0) {
                v += 3;
                continue;
            }
        }
        const uint16_t length = lengths[v];
        if (length == 0) continue;
        if (length > kMaxCodeBits) {
            table = nullptr;
            lookupBits = 0;
            return hrBadLengths;
        }
        ++c[length];
        coded[codedCount++] = static_cast<uint16_t>(v);
    }
    c[0] = count - codedCount;
    if (c[0] == count) {
        table = nullptr;
        lookupBits = 0;
        return hrComplete;
    }

    int kmin = 1;
    while (c[kmin] == 0) ++kmin;
    int g = kMaxCodeBits;
    while (c[g] == 0) --g;
    if (lookupBits < kmin) lookupBits = kmin;
    if (lookupBits > g) lookupBits = g;

    // Over-full codes are impossible; the unused codes of an incomplete one
    // become dummies of the longest length, so every slot gets an entry.
    int32_t y = 1 << kmin;
    for (int j = kmin; j < g; ++j) {
        y -= c[j];
        if (y < 0) return hrBadLengths;
        y <<= 1;
    }
    y -= c[g];
    if (y < 0) return hrBadLengths;

    // Symbols sorted by code length, then by symbol number.
    const int usedSymbols = count - c[0];
    int offset[kMaxCodeBits + 1] = {};
    for (int j = 1; j < kMaxCodeBits; ++j) offset[j + 1] = offset[j] + c[j];
    uint16_t sorted[kMaxSymbols];
    for (int n = 0; n < codedCount; ++n) sorted[offset[lengths[coded[n]]]++] = coded[n];
    c[g] += y;

    // Per level: index bits, table, and the code prefix that leads to it.
    int levelBits[kMaxCodeBits] = {};
    HuftEntry* levelTable[kMaxCodeBits] = {};
    uint32_t levelPrefix[kMaxCodeBits] = {};
    HuftEntry* last = nullptr;   // the newest table, whose header links the next
    table = nullptr;
    const uint32_t spaceUsed = space ? space->used : 0;
    auto fail = [&](HuftResult result) {
        FreeHuffmanTable(table);
        table = nullptr;
        if (space) space->used = spaceUsed;
        return result;
    };

    uint32_t i = 0;   // the current code, reversed
    int p = 0;        // next position in sorted
    int h = -1;       // current level
    int w = 0;        // bits decoded before the current level's table
    for (int k = kmin; k <= g; ++k) {
        for (int left = c[k]; left > 0; --left) {
            // Open the tables this code needs below the current level.
            while (k > w + (h < 0 ? 0 : levelBits[h])) {
                w += h < 0 ? 0 : levelBits[h];
                ++h;
                const int z = g - w < lookupBits ? g - w : lookupBits;
                int j = k - w;
                uint32_t f = 1u << j;
                if (f > static_cast<uint32_t>(left)) {
                    // The codes of length k fill only part of a j-bit table:
                    // grow it while the longer codes would fill the rest.
                    f -= static_cast<uint32_t>(left);
                    for (int next = k + 1; ++j < z;) {
                        f <<= 1;
                        if (static_cast<uint32_t>(c[next]) >= f) break;
                        f -= static_cast<uint32_t>(c[next]);
                        ++next;
                    }
                }
                if (w + j > eob && w < eob) j = eob - w;
                if (w == 0) j = lookupBits;

                HuftEntry* t = AllocateTable(j, space);
                if (!t) return fail(hrOutOfMemory);
                if (last)
                    HeaderOf(last)->Next = t;
                else
                    table = t;
                last = t;
                levelBits[h] = j;
                levelTable[h] = t;
                if (h > 0) {
                    levelPrefix[h] = i & ((1u << w) - 1);
                    const int parentBits = levelBits[h - 1];
                    const uint32_t slot = (i & ((1u << w) - 1)) >> (w - parentBits);
                    if (slot >= EntryCount(HeaderOf(levelTable[h - 1]))) return fail(hrBadLengths);
                    HuftEntry& link = levelTable[h - 1][slot];
                    link.Extra = static_cast<uint8_t>(16 + j);
                    link.Bits = static_cast<uint8_t>(parentBits);
                    link.Value = 0;
                    link.Next = t;
                }
            }

            HuftEntry r{};
            r.Bits = static_cast<uint8_t>(k - w);
            if (p >= usedSymbols) {
                r.Extra = huft_entry::kInvalid;
            } else {
                const uint16_t v = sorted[p++];
                if (v < simpleCount) {
                    r.Extra = v < 256 ? huft_entry::kLiteral : huft_entry::kEndOfBlock;
                    r.Value = v;
                } else {
                    if (!base || !extra) return fail(hrBadLengths);
                    r.Extra = static_cast<uint8_t>(extra[v - simpleCount] & 0xFF);
                    r.Value = base[v - simpleCount];
                }
            }

            // Every slot whose low k - w bits are the code's remaining bits.
            const uint32_t size = EntryCount(HeaderOf(levelTable[h]));
            for (uint32_t s = i >> w; s < size; s += 1u << (k - w)) levelTable[h][s] = r;

            // Next code of length k, counting in reversed bit order.
            uint32_t b = 1u << (k - 1);
            while (i & b) {
                i ^= b;
                b >>= 1;
            }
            i ^= b;

            // Step back out of the tables this code completed.
            while ((i & ((1u << w) - 1)) != levelPrefix[h]) {
                --h;
                w -= levelBits[h];
            }
        }
    }
    return y != 0 && g != 1 ? hrIncomplete : hrComplete;
}
