/*
 * Compresses a buffer into the implode format. Tokenize runs a hash-chain matcher with one step of
 * lazy matching and turns the input into literal and match tokens. Compress counts symbol
 * frequencies over all tokens, CodeLengths turns them into length-limited code lengths,
 * DescribeTree writes each tree as run-length groups, and SentCodes gives the bit patterns written
 * LSB-first through BitWriter. The options choose the window (4096 or 8192 bytes) and whether
 * literals get their own tree, which also sets the minimum match length (3 with a literal tree,
 * else 2).
 */
#include "tools/compress/bitwriter.h"
#include "tools/compress/implode.h"

#include <algorithm>
#include <cstring>

namespace implode {

namespace {

constexpr int kMaxCodeLength = 16;     // the longest code a tree description can give
// 64 symbols each: length symbols count from the minimum match length, and distance symbols are
// the high bits of distance-1 (8191 >> 7 and 4095 >> 6 both give 63).
constexpr int kLengthSymbols = 64;     // length and distance trees
constexpr int kLiteralSymbols = 256;
// All longer lengths share symbol 63. For example, with minimum 3, length 70 gives symbol 63 and
// an extra byte of 70-3-63 = 4; the longest length is minimum+63+255.
constexpr int kLongLengthSymbol = 63;  // followed by 8 raw bits added to the length
constexpr int kHashBits = 15;
// Chain links are kept for twice the largest dictionary, so a slot is never
// reused while a position it describes can still be reached.
constexpr int kPrevSize = 16384;
// A match at least this long is taken at once, without looking one byte ahead.
constexpr int kLazyLimit = 32;
// Without a literal tree a 2-byte match costs about as much as two raw
// literals unless its distance code is short: only near ones are taken.
constexpr int kMaxTwoByteDistance = 1024;

struct Match {
    int length = 0;
    int distance = 0;
};

class Matcher {
public:
    // maxLength_ is 3+63+255 = 321 with a literal tree (320 without), so the extra length byte
    // never exceeds 255. The pair table is only allocated when 2-byte matches are allowed, with
    // one slot per 16-bit byte pair.
    Matcher(const uint8_t* data, std::size_t size, const Options& o)
        : data_(data), size_(size), window_(o.largeDictionary ? 8192 : 4096),
          minLength_(o.literalTree ? 3 : 2), maxLength_(minLength_ + kLongLengthSymbol + 255),
          maxChain_(std::max(1, o.maxChain)), head_(std::size_t{1} << kHashBits, -1),
          prev_(kPrevSize, -1) {
        if (minLength_ == 2) pairs_.assign(65536, -1);
    }

    int MinLength() const { return minLength_; }

    // Positions must be inserted in increasing order, each once, because Find walks prev_ from
    // newer to older. Hashing needs three bytes left and pairs need two, so the last one or two
    // positions enter neither table.
    void Insert(std::size_t pos) {
        if (pos + 3 <= size_) {
            uint32_t h = Hash(pos);
            prev_[pos & (kPrevSize - 1)] = head_[h];
            head_[h] = static_cast<int32_t>(pos);
        }
        if (!pairs_.empty() && pos + 2 <= size_) pairs_[Pair(pos)] = static_cast<int32_t>(pos);
    }

    // The longest match for `pos` (not yet inserted); length 0 when none.
    Match Find(std::size_t pos) const {
        Match best;
        // Clamped so a position at or past the end gives 0 bytes left instead of wrapping around.
        const std::size_t left = size_ - std::min(pos, size_);
        const int limit = static_cast<int>(std::min<std::size_t>(left, maxLength_));
        if (limit < minLength_) return best;
        // The chain is searched only when three bytes remain for the hash; a 2-byte tail can still
        // match through pairs_.
        if (limit >= 3) {
            const uint8_t* here = data_ + pos;
            int32_t candidate = head_[Hash(pos)];
            int chain = maxChain_;
            while (candidate >= 0 && chain-- > 0) {
                const std::size_t distance = pos - static_cast<std::size_t>(candidate);
                // Chain positions only get older, so the first one beyond the window ends the
                // search.
                if (distance > static_cast<std::size_t>(window_)) break;
                const uint8_t* there = data_ + candidate;
                // Quick reject: only a longer match can replace best, so the byte just past its
                // length must agree before counting. best.length is always below limit here,
                // because reaching limit breaks the loop.
                if (there[best.length] == here[best.length] && there[0] == here[0]) {
                    int length = CommonLength(there, here, limit);
                    if (length > best.length) {
                        best.length = length;
                        best.distance = static_cast<int>(distance);
                        if (length == limit) break;
                    }
                }
                const int32_t next = prev_[static_cast<std::size_t>(candidate) & (kPrevSize - 1)];
                // A link must go strictly back in the input; a link to the same or a newer
                // position ends the chain instead of looping.
                if (next >= candidate) break;
                candidate = next;
            }
        }
        // Tried only when no 3-byte match was found: the latest earlier occurrence of the pair,
        // taken only within kMaxTwoByteDistance (1000 bytes back qualifies, 1500 does not).
        if (best.length < 3 && !pairs_.empty()) {
            const int32_t candidate = pairs_[Pair(pos)];
            if (candidate >= 0 && pos - static_cast<std::size_t>(candidate) <= kMaxTwoByteDistance)
                return Match{2, static_cast<int>(pos - static_cast<std::size_t>(candidate))};
        }
        // With a literal tree, a result shorter than 3 is discarded.
        return best.length >= minLength_ ? best : Match{};
    }

private:
    uint32_t Hash(std::size_t pos) const {
        const uint32_t v = data_[pos] | static_cast<uint32_t>(data_[pos + 1]) << 8 |
                           static_cast<uint32_t>(data_[pos + 2]) << 16;
        // Multiplicative hash of three bytes; the top 15 bits index head_.
        return (v * 2654435761u) >> (32 - kHashBits);
    }
    uint32_t Pair(std::size_t pos) const { return data_[pos] | static_cast<uint32_t>(data_[pos + 1]) << 8; }

    static int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
        int n = 0;
        // Compares eight bytes at a time through memcpy, which needs no alignment, then byte by
        // byte, never reading past limit bytes from either pointer.
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) break;
            n += 8;
        }
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }

    const uint8_t* data_;
    std::size_t size_;
    int window_;
    int minLength_;
    int maxLength_;
    int maxChain_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
    std::vector<int32_t> pairs_;  // last position of each byte pair (2-byte matches)
};

// A token: a literal byte (< 256), or a match: kMatchBit | (distance - 1) << 9 | length.
constexpr uint32_t kMatchBit = 0x80000000u;

// Before a match shorter than kLazyLimit is emitted, the match at pos+1 is looked up. If it is
// longer, data[pos] goes out as a literal and the later match becomes current, where it may be
// deferred again. Each position is inserted before the next Find, so Find never sees its own
// position.
std::vector<uint32_t> Tokenize(const uint8_t* data, std::size_t size, const Options& options) {
    std::vector<uint32_t> tokens;
    tokens.reserve(size / 3 + 16);
    Matcher m(data, size, options);
    std::size_t pos = 0;
    Match current = m.Find(pos);
    while (pos < size) {
        if (current.length == 0) {
            tokens.push_back(data[pos]);
            m.Insert(pos++);
            current = m.Find(pos);
            continue;
        }
        m.Insert(pos);
        if (current.length < kLazyLimit) {
            Match next = m.Find(pos + 1);
            if (next.length > current.length) {
                tokens.push_back(data[pos++]);
                current = next;
                continue;
            }
        }
        // Bits 9..21 hold distance-1 (up to 8191) and bits 0..8 hold the length (at most 321 <
        // 512).
        tokens.push_back(kMatchBit | static_cast<uint32_t>(current.distance - 1) << 9 |
                         static_cast<uint32_t>(current.length));
        // Inserting the positions inside the match lets later matches point into it.
        for (int i = 1; i < current.length; ++i) m.Insert(pos + i);
        pos += current.length;
        current = m.Find(pos);
    }
    return tokens;
}

// The bits a code is sent as: canonical codes (shorter first, then by
// symbol), complemented, first bit first (the writer is LSB-first).
struct Code {
    uint16_t bits = 0;
    uint8_t length = 0;
};

// next[l] is the first canonical code of length l, counted from the number of shorter codes. For
// example, lengths {2,1,2} give codes 10, 0, 11, which are complemented to 01, 1, 00 and then
// bit-reversed so the first code bit is written first.
std::vector<Code> SentCodes(const std::vector<uint8_t>& lengths) {
    uint32_t count[kMaxCodeLength + 1] = {};
    for (uint8_t l : lengths) ++count[l];
    // Unused symbols (length 0) must not push the first code of length 1.
    count[0] = 0;
    uint32_t next[kMaxCodeLength + 1] = {};
    uint32_t code = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<Code> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        // The 32-bit complement is masked back down to l bits.
        const uint32_t c = ~next[l]++ & ((1u << l) - 1);
        uint32_t reversed = 0;
        for (int i = 0; i < l; ++i) reversed |= ((c >> i) & 1u) << (l - 1 - i);
        codes[s] = Code{static_cast<uint16_t>(reversed), static_cast<uint8_t>(l)};
    }
    return codes;
}

}  // namespace

// Bit 1 marks the 8K dictionary and bit 2 the literal tree, the same choices that set lowBits and
// minLength in Compress.
uint16_t EntryFlags(const Options& options) {
    return static_cast<uint16_t>((options.largeDictionary ? 2 : 0) | (options.literalTree ? 4 : 0));
}

// Package-merge: the optimal code with no length above maxLength. Every
// symbol takes part (frequency 0 included), so the code is always complete.
std::vector<uint8_t> CodeLengths(const std::vector<uint32_t>& freq, int maxLength) {
    // Each item carries per-symbol use counts. After maxLength-1 rounds of pairing the list and
    // merging the pairs with the leaves, the first 2n-2 items are kept, and a symbol's code length
    // is how many of them contain it. For example, frequencies {1,1,2} keep A, B, C, AB and give
    // lengths {2,2,1}.
    const std::size_t n = freq.size();
    struct Item {
        uint64_t weight;
        std::vector<uint8_t> uses;  // how often each symbol is inside this item
    };
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // A stable sort keeps equal frequencies in symbol order, so ties always break the same way.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return freq[a] < freq[b]; });
    std::vector<Item> leaves;
    for (std::size_t s : order) {
        Item it{freq[s], std::vector<uint8_t>(n, 0)};
        it.uses[s] = 1;
        leaves.push_back(std::move(it));
    }
    const std::size_t keep = 2 * n - 2;
    std::vector<Item> list = leaves;
    for (int level = 1; level < maxLength; ++level) {
        std::vector<Item> packages;
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            Item p{list[i].weight + list[i + 1].weight, list[i].uses};
            for (std::size_t s = 0; s < n; ++s) p.uses[s] = static_cast<uint8_t>(p.uses[s] + list[i + 1].uses[s]);
            packages.push_back(std::move(p));
        }
        std::vector<Item> merged;
        std::size_t a = 0, b = 0;
        // On equal weight a leaf goes before a package, and the merged list is cut at 2n-2 items.
        while (merged.size() < keep && (a < leaves.size() || b < packages.size())) {
            if (b >= packages.size() || (a < leaves.size() && leaves[a].weight <= packages[b].weight))
                merged.push_back(leaves[a++]);
            else
                merged.push_back(std::move(packages[b++]));
        }
        list = std::move(merged);
    }
    std::vector<uint8_t> lengths(n, 0);
    for (std::size_t i = 0; i < keep && i < list.size(); ++i)
        for (std::size_t s = 0; s < n; ++s) lengths[s] = static_cast<uint8_t>(lengths[s] + list[i].uses[s]);
    return lengths;
}

// One byte holds the number of groups minus one, then each group byte holds a run minus one (high
// 4 bits, runs of 1..16) and a code length minus one (low 4 bits). For example, 64 lengths all
// equal to 6 give 3 followed by 0xF5 four times.
std::vector<uint8_t> DescribeTree(const std::vector<uint8_t>& lengths) {
    std::vector<uint8_t> groups;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        groups.push_back(static_cast<uint8_t>((run - 1) << 4 | (lengths[i] - 1)));
        i += run;
    }
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(groups.size() - 1));
    out.insert(out.end(), groups.begin(), groups.end());
    return out;
}

std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, const Options& options) {
    const std::vector<uint32_t> tokens = Tokenize(data, size, options);
    // The low distance bits are sent raw. For example, distance 1000 with the 4K window gives 999
    // = 15*64+39: symbol 15 and raw bits 39.
    const int lowBits = options.largeDictionary ? 7 : 6;
    const int minLength = options.literalTree ? 3 : 2;

    std::vector<uint32_t> literalFreq(kLiteralSymbols, 0), lengthFreq(kLengthSymbols, 0),
        distanceFreq(kLengthSymbols, 0);
    for (uint32_t t : tokens) {
        if (!(t & kMatchBit)) {
            ++literalFreq[t];
            continue;
        }
        const int length = static_cast<int>(t & 0x1FF);
        const uint32_t distance = (t >> 9) & 0x1FFF;
        ++lengthFreq[std::min(length - minLength, kLongLengthSymbol)];
        ++distanceFreq[distance >> lowBits];
    }

    std::vector<uint8_t> out;
    out.reserve(size / 2 + 1024);
    std::vector<Code> literalCodes;
    // The literal tree, when present, comes first in the output, ahead of the length and distance
    // trees, and both the frequencies and the trees need every token counted first.
    if (options.literalTree) {
        const std::vector<uint8_t> lengths = CodeLengths(literalFreq, kMaxCodeLength);
        const std::vector<uint8_t> d = DescribeTree(lengths);
        out.insert(out.end(), d.begin(), d.end());
        literalCodes = SentCodes(lengths);
    }
    const std::vector<uint8_t> lengthLengths = CodeLengths(lengthFreq, kMaxCodeLength);
    const std::vector<uint8_t> distanceLengths = CodeLengths(distanceFreq, kMaxCodeLength);
    for (const auto* lengths : {&lengthLengths, &distanceLengths}) {
        const std::vector<uint8_t> d = DescribeTree(*lengths);
        out.insert(out.end(), d.begin(), d.end());
    }
    const std::vector<Code> lengthCodes = SentCodes(lengthLengths);
    const std::vector<Code> distanceCodes = SentCodes(distanceLengths);

    compress::BitWriter w(out);
    for (uint32_t t : tokens) {
        if (!(t & kMatchBit)) {
            // Each token starts with one flag bit: 1 for a literal, which is followed by its code
            // or 8 raw bits.
            w.Put(1, 1);
            if (options.literalTree)
                w.Put(literalCodes[t].bits, literalCodes[t].length);
            else
                w.Put(t, 8);
            continue;
        }
        const int length = static_cast<int>(t & 0x1FF);
        const uint32_t distance = (t >> 9) & 0x1FFF;
        const int lengthSymbol = std::min(length - minLength, kLongLengthSymbol);
        const Code& dc = distanceCodes[distance >> lowBits];
        const Code& lc = lengthCodes[static_cast<std::size_t>(lengthSymbol)];
        // Match layout: flag 0, the raw low distance bits, the distance code, the length code, and
        // for symbol 63 the extra length byte.
        w.Put(0, 1);
        w.Put(distance & ((1u << lowBits) - 1), lowBits);
        w.Put(dc.bits, dc.length);
        w.Put(lc.bits, lc.length);
        if (lengthSymbol == kLongLengthSymbol)
            w.Put(static_cast<uint32_t>(length - minLength - kLongLengthSymbol), 8);
    }
    // Pads the final byte with zero bits; without this the last partial byte would be lost.
    w.Finish();
    return out;
}

}  // namespace implode
