// BuildHuffmanTable and FreeHuffmanTable on their own: every code of a built
// table is decoded back to its symbol, the rejected codes, the clamping of the
// root bits, and allocation failures at every table of a build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/huft.h"
#include "platform/host.h"
#include "platform/host_testing.h"
#include "tests/support/canonical_codes.h"

namespace {

using Lengths = std::vector<uint16_t>;

// Owns a chain for the test and releases it whatever the assertions do.
struct Built {
    HuftEntry* table = nullptr;
    int32_t bits = 0;
    int32_t result = -1;
    ~Built() { FreeHuffmanTable(table); }
};

void Build(Built& b, const Lengths& lengths, uint16_t simple, const uint16_t* base,
           const uint16_t* extra, int32_t bits) {
    b.bits = bits;
    b.result = BuildHuffmanTable(lengths.data(), static_cast<uint16_t>(lengths.size()), simple,
                                 base, extra, b.table, b.bits);
}

Lengths Repeat(std::initializer_list<std::pair<int, uint16_t>> runs) {
    Lengths out;
    for (auto [n, len] : runs) out.insert(out.end(), static_cast<size_t>(n), len);
    return out;
}

Lengths FixedLiteralLengths() { return Repeat({{144, 8}, {112, 9}, {24, 7}, {8, 8}}); }
// 1, 2, ..., 15, 15 among 288 symbols: a complete code whose longest codes sit
// nine levels below a 7-bit root, so it needs the most chained tables.
Lengths LongTailLengths() {
    Lengths lengths;
    for (uint16_t l = 1; l <= 15; ++l) lengths.push_back(l);
    lengths.push_back(15);
    lengths.resize(288, 0);
    return lengths;
}

// Deflate's base and extra tables, enough to check the leaves' translation.
const uint16_t kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t kDistBase[32] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,
                                49,  65,  97,  129, 193, 257,  385,  513,  769,  1025, 1537,
                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

// Canonical codes of RFC 1951, bit-reversed as the bit reader delivers them.
std::vector<uint32_t> ReversedCodes(const Lengths& lengths) {
    std::vector<uint32_t> codes = testing_support::CanonicalCodes(lengths);
    for (size_t v = 0; v < codes.size(); ++v) codes[v] = testing_support::Reversed(codes[v], lengths[v]);
    return codes;
}

// Follows the table as a decoder does, for the input bits `pattern`.
const HuftEntry* Walk(const HuftEntry* root, int rootBits, uint32_t pattern, int& used) {
    const HuftEntry* e = &root[pattern & ((1u << rootBits) - 1)];
    used = 0;
    while (e->Extra > 16 && e->Extra != huft_entry::kInvalid) {
        used += e->Bits;
        pattern >>= e->Bits;
        int n = e->Extra - 16;
        e = &e->Next[pattern & ((1u << n) - 1)];
    }
    used += e->Bits;
    return e;
}

int ChainLength(HuftEntry* table) {
    int n = 0;
    for (; table; table = (table - 1)->Next) ++n;
    return n;
}

struct CodeCase {
    const char* name;
    Lengths lengths;
    uint16_t simple;
    const uint16_t* base;
    const uint16_t* extra;
    int32_t bitsIn, bitsOut, result;
};

std::vector<CodeCase> BuildableCodes() {
    const Lengths skewed = LongTailLengths();
    Lengths sixteen = Repeat({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8},
                              {1, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15}, {2, 16}});
    Lengths codeLength = {2, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 2};   // complete
    Lengths singleDistance = {0, 0, 0, 1};
    Lengths twoLevelEob = FixedLiteralLengths();
    twoLevelEob[256] = 9;   // end of block in a sub-table
    twoLevelEob[280] = 9;
    return {
        {"fixed literal/length", FixedLiteralLengths(), 257, kLengthBase, kLengthExtra, 7, 7, 0},
        {"fixed distance", Lengths(30, 5), 0, kDistBase, kDistExtra, 5, 5, 1},
        {"single 1-bit code", singleDistance, 0, kDistBase, kDistExtra, 6, 1, 0},
        {"code-length code", codeLength, 19, nullptr, nullptr, 7, 4, 0},
        {"long tail below a 7-bit root", skewed, 257, kLengthBase, kLengthExtra, 7, 7, 0},
        {"16-bit codes, explode-sized", sixteen, 256, nullptr, nullptr, 8, 8, 0},
        {"incomplete 16-bit code", Repeat({{3, 16}}), 256, nullptr, nullptr, 7, 16, 1},
        {"bits lowered to the longest code", Repeat({{256, 8}, {32, 0}}), 257, kLengthBase,
         kLengthExtra, 9, 8, 0},
        {"bits raised to the shortest code", Repeat({{64, 6}}), 64, nullptr, nullptr, 5, 6, 0},
        {"end of block at 9 bits", twoLevelEob, 257, kLengthBase, kLengthExtra, 7, 7, 1},
    };
}

// Every bit pattern of the longest length decodes to the one symbol whose
// code it starts with, with that code's length, or to an invalid entry
// exactly when no code fits.
TEST(BuildHuffmanTable, DecodesEveryCodeBack) {
    for (const auto& c : BuildableCodes()) {
        SCOPED_TRACE(c.name);
        Built b;
        Build(b, c.lengths, c.simple, c.base, c.extra, c.bitsIn);
        ASSERT_EQ(b.result, c.result);
        ASSERT_EQ(b.bits, c.bitsOut);
        ASSERT_NE(b.table, nullptr);
        auto codes = ReversedCodes(c.lengths);
        int longest = 0;
        for (auto l : c.lengths) longest = std::max<int>(longest, l);
        int invalid = 0;
        for (uint32_t pattern = 0; pattern < (1u << longest); ++pattern) {
            int used = 0;
            const HuftEntry* e = Walk(b.table, b.bits, pattern, used);
            int match = -1;
            for (size_t v = 0; v < c.lengths.size(); ++v) {
                int len = c.lengths[v];
                if (len && (pattern & ((1u << len) - 1)) == codes[v]) match = static_cast<int>(v);
            }
            if (match < 0) {
                ASSERT_EQ(e->Extra, huft_entry::kInvalid) << "pattern " << pattern;
                ++invalid;
                continue;
            }
            ASSERT_EQ(used, c.lengths[match]) << "symbol " << match;
            ASSERT_EQ(e->Next, nullptr);
            if (match < c.simple) {
                EXPECT_EQ(e->Extra, match < 256 ? huft_entry::kLiteral : huft_entry::kEndOfBlock);
                EXPECT_EQ(e->Value, match);
            } else {
                EXPECT_EQ(e->Extra, c.extra[match - c.simple] & 0xFF);
                EXPECT_EQ(e->Value, c.base[match - c.simple]);
            }
        }
        EXPECT_EQ(invalid != 0, c.result == 1 || std::string(c.name) == "single 1-bit code");
    }
}

TEST(BuildHuffmanTable, FixedCodesShape) {
    Built lit;
    Build(lit, FixedLiteralLengths(), 257, kLengthBase, kLengthExtra, 7);
    ASSERT_EQ(lit.result, 0);
    // The 8- and 9-bit codes continue in sub-tables of 1 or 2 bits.
    int links = 0;
    for (int s = 0; s < 128; ++s) {
        const HuftEntry& e = lit.table[s];
        if (e.Extra > 16) {
            ++links;
            EXPECT_TRUE(e.Extra == 17 || e.Extra == 18) << s;
            EXPECT_EQ(e.Bits, 7);
        }
    }
    EXPECT_EQ(links, 128 - 24);
    EXPECT_EQ(ChainLength(lit.table), 1 + links);

    Built dist;
    Build(dist, Lengths(30, 5), 0, kDistBase, kDistExtra, 5);
    ASSERT_EQ(dist.result, 1);
    int invalid = 0;
    for (int s = 0; s < 32; ++s) invalid += dist.table[s].Extra == huft_entry::kInvalid;
    EXPECT_EQ(invalid, 2);
    EXPECT_EQ(ChainLength(dist.table), 1);
}

TEST(BuildHuffmanTable, RejectedAndEmptyCodes) {
    Lengths tooLong = FixedLiteralLengths();
    tooLong[5] = 17;
    const struct {
        const char* name;
        Lengths lengths;
        uint16_t simple;
        const uint16_t* base;
        const uint16_t* extra;
        int32_t bitsOut, result;
        bool nullTable;
    } cases[] = {
        {"all lengths 0", Lengths(19, 0), 19, nullptr, nullptr, 0, 0, true},
        {"three 1-bit codes", {1, 1, 1}, 3, nullptr, nullptr, 1, 2, false},
        {"over-subscribed at the longest length", Repeat({{1, 1}, {3, 2}}), 4, nullptr, nullptr,
         2, 2, false},
        {"length 17", tooLong, 257, kLengthBase, kLengthExtra, 0, 2, true},
        {"distance code without base table", Lengths(30, 5), 0, nullptr, kDistExtra, 5, 2, true},
        {"length code without extra table", FixedLiteralLengths(), 257, kLengthBase, nullptr, 7,
         2, true},
        {"more than 288 symbols", Lengths(289, 9), 289, nullptr, nullptr, 0, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        Build(b, c.lengths, c.simple, c.base, c.extra, 7);
        EXPECT_EQ(b.result, c.result);
        EXPECT_EQ(b.bits, c.bitsOut);
        if (c.nullTable) {
            EXPECT_EQ(b.table, nullptr);
        }
        if (c.result >= 2) b.table = nullptr;   // untouched or freed: never to be used
    }
}

// Failing the n-th allocation of a build, for every table it makes, returns
// 3 and frees what was made before (the asan run's leak checker watches).
TEST(BuildHuffmanTable, OutOfMemoryAtEveryTable) {
    const Lengths skewed = LongTailLengths();
    const struct {
        const char* name;
        Lengths lengths;
    } cases[] = {{"fixed literal/length", FixedLiteralLengths()}, {"long tail", skewed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int tables = 0;
        {
            Built whole;
            Build(whole, c.lengths, 257, kLengthBase, kLengthExtra, 7);
            ASSERT_EQ(whole.result, 0);
            tables = ChainLength(whole.table);
        }
        ASSERT_GT(tables, 2);
        for (int n = 1; n <= tables; ++n) {
            host::FailNth(host::Op::Alloc, n);
            Built b;
            Build(b, c.lengths, 257, kLengthBase, kLengthExtra, 7);
            host::ClearFaults();
            EXPECT_EQ(b.result, 3) << "allocation " << n;
            EXPECT_EQ(b.table, nullptr);
        }
        // One allocation per table: failing past the last one changes nothing.
        host::FailNth(host::Op::Alloc, tables + 1);
        Built b;
        Build(b, c.lengths, 257, kLengthBase, kLengthExtra, 7);
        host::ClearFaults();
        EXPECT_EQ(b.result, 0);
        EXPECT_EQ(ChainLength(b.table), tables);
    }
}

// Tables carved from a caller's space: all of them, the first few with the
// rest allocated, or none (no room): the same decoding as a build on the
// heap. FreeHuffmanTable frees only the allocated ones (the asan run would
// catch a carved one handed to free), and a failed allocation after some
// carving gives the room back.
TEST(BuildHuffmanTable, CarvesFromASpaceThenAllocates) {
    const Lengths skewed = LongTailLengths();
    const struct {
        const char* name;
        uint32_t capacity;
        bool spilled;
    } rooms[] = {{"room for all", 4096, false}, {"room for the root", 200, true}, {"no room", 0, true}};
    for (const auto& room : rooms) {
        SCOPED_TRACE(room.name);
        Built heap;
        Build(heap, skewed, 257, kLengthBase, kLengthExtra, 7);
        ASSERT_EQ(heap.result, 0);
        std::vector<HuftEntry> storage(room.capacity);
        HuftSpace space{storage.data(), room.capacity};
        Built carved;
        carved.bits = 7;
        carved.result = BuildHuffmanTable(skewed.data(), static_cast<uint16_t>(skewed.size()), 257,
                                          kLengthBase, kLengthExtra, carved.table, carved.bits, &space);
        ASSERT_EQ(carved.result, 0);
        EXPECT_EQ(space.spilled, room.spilled);
        EXPECT_EQ(space.used > 0, room.capacity > 0);
        EXPECT_EQ(ChainLength(carved.table), ChainLength(heap.table));
        for (uint32_t pattern = 0; pattern < (1u << 15); ++pattern) {
            int usedHeap = 0, usedCarved = 0;
            const HuftEntry* a = Walk(heap.table, heap.bits, pattern, usedHeap);
            const HuftEntry* b = Walk(carved.table, carved.bits, pattern, usedCarved);
            ASSERT_EQ(usedCarved, usedHeap) << pattern;
            ASSERT_TRUE(a->Extra == b->Extra && a->Value == b->Value) << pattern;
        }
        if (room.capacity == 0) continue;
        // The first table that does not fit fails to be allocated.
        std::vector<HuftEntry> storage2(room.capacity);
        HuftSpace again{storage2.data(), room.capacity};
        host::FailNth(host::Op::Alloc, 1);
        Built failed;
        failed.result = BuildHuffmanTable(skewed.data(), static_cast<uint16_t>(skewed.size()), 257,
                                          kLengthBase, kLengthExtra, failed.table, failed.bits = 7,
                                          &again);
        const int allocations = host::CallsSinceArmed(host::Op::Alloc);
        host::ClearFaults();
        EXPECT_EQ(failed.result, room.spilled ? 3 : 0);
        EXPECT_EQ(allocations, room.spilled ? 1 : 0);
        if (room.spilled) {
            EXPECT_EQ(failed.table, nullptr);
            EXPECT_EQ(again.used, 0u);
        }
    }
}

// A missing base table noticed in a sub-table frees the tables made before it.
TEST(BuildHuffmanTable, MissingTableFoundLateFreesEverything) {
    Lengths lengths = FixedLiteralLengths();   // symbols 280..287 (8 bits) need the tables
    Built b;
    Build(b, lengths, 257, nullptr, nullptr, 7);
    EXPECT_EQ(b.result, 2);
    EXPECT_EQ(b.table, nullptr);
}

TEST(FreeHuffmanTable, NullDoesNothing) {
    FreeHuffmanTable(nullptr);
    HuftTable owner;
    EXPECT_EQ(owner.Get(), nullptr);
    owner.Reset();
    EXPECT_EQ(owner.Get(), nullptr);
}

TEST(FreeHuffmanTable, OwnerFreesWhatItHolds) {
    HuftTable owner;
    Lengths lengths = FixedLiteralLengths();
    int32_t bits = 7;
    ASSERT_EQ(BuildHuffmanTable(lengths.data(), 288, 257, kLengthBase, kLengthExtra, owner.Slot(),
                                bits),
              0);
    EXPECT_GT(ChainLength(owner.Get()), 1);
    // Building again into the same owner releases the first chain.
    bits = 5;
    Lengths dist(30, 5);
    ASSERT_EQ(BuildHuffmanTable(dist.data(), 30, 0, kDistBase, kDistExtra, owner.Slot(), bits), 1);
    EXPECT_EQ(ChainLength(owner.Get()), 1);
}

}  // namespace
