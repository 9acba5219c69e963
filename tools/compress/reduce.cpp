// The reduce compressor: greedy matching over hash chains, then follower sets
// picked from the byte pairs of the command stream by their cost in bits.
#include "tools/compress/bitwriter.h"
#include "tools/compress/reduce.h"

#include <algorithm>
#include <array>
#include <memory>

namespace reduce {

namespace {

constexpr uint8_t kDle = 144;
constexpr int kMinMatch = 4;  // a 3-byte copy costs as many stream bytes as it saves
constexpr int kHashBits = 15;
constexpr uint32_t kMaxWindow = 4096;  // the largest distance of any factor

struct Factor {
    uint32_t lengthMask, shift, maxDistance, maxLength;
};
Factor FactorOf(int factor) {
    // The low V bits hold length - 3 and the high bits hold (distance - 1) >> 8. For factor 4 that
    // gives mask 0x0F, shift 4, distances up to 4096 and lengths up to 15 + 255 + 3 = 273.
    const uint32_t lengthMask = 0xFFu >> factor;  // 0x7F, 0x3F, 0x1F, 0x0F
    return {lengthMask, 8u - static_cast<uint32_t>(factor), 256u << factor, lengthMask + 255 + 3};
}

uint32_t Hash3(const uint8_t* p) {
    // Multiplies the next three bytes, read as a 24-bit value, and keeps the top kHashBits bits of
    // the 32-bit product, so it reads three bytes at p.
    return ((p[0] << 16 | p[1] << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

// The first layer: literals and copies as the DLE byte stream.
std::vector<uint8_t> CommandStream(const uint8_t* data, std::size_t size, const Factor& f,
                                   int maxChain) {
    std::vector<uint8_t> out;
    out.reserve(size + size / 16 + 16);
    std::vector<int64_t> head(std::size_t{1} << kHashBits, -1);
    // head holds the newest position for each hash. prev links each position to the previous one
    // with the same hash, so chains run from newest to oldest.
    std::vector<int64_t> prev(kMaxWindow, -1);  // ring: older positions fall out of every window
    auto insert = [&](std::size_t p) {
        // Positions with fewer than three bytes left are never hashed, because Hash3 would read
        // past the end.
        if (p + 3 > size) return;
        const uint32_t h = Hash3(data + p);
        prev[p % kMaxWindow] = head[h];
        head[h] = static_cast<int64_t>(p);
    };

    std::size_t p = 0;
    while (p < size) {
        uint32_t bestLength = 0, bestDistance = 0;
        if (p + kMinMatch <= size) {
            const uint32_t limit =
                static_cast<uint32_t>(std::min<std::size_t>(f.maxLength, size - p));
            int64_t candidate = head[Hash3(data + p)];
            for (int chain = maxChain; candidate >= 0 && chain > 0; --chain) {
                const std::size_t distance = p - static_cast<std::size_t>(candidate);
                // Distances only grow along a chain, so once one is out of range every later one
                // is too. Ring slots that are that old may also have been overwritten.
                if (distance > f.maxDistance) break;
                const uint8_t* a = data + candidate;
                const uint8_t* b = data + p;
                uint32_t length = 0;
                while (length < limit && a[length] == b[length]) ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = static_cast<uint32_t>(distance);
                    if (length == limit) break;
                }
                candidate = prev[static_cast<std::size_t>(candidate) % kMaxWindow];
            }
        }
        // Because kMinMatch is 4, len is at least 1, so the V byte is never 0 (DLE 0 is the
        // literal 144). Example with factor 4, length 20 and distance 300: len 17, V = 1 << 4 | 15
        // = 0x1F, E = 2, D = 43.
        if (bestLength >= kMinMatch) {
            const uint32_t len = bestLength - 3;
            const uint32_t high = (bestDistance - 1) >> 8;
            out.push_back(kDle);
            out.push_back(static_cast<uint8_t>(high << f.shift | std::min(len, f.lengthMask)));
            // An E byte follows whenever the low bits are all ones, even when it is 0.
            if (len >= f.lengthMask) out.push_back(static_cast<uint8_t>(len - f.lengthMask));
            out.push_back(static_cast<uint8_t>((bestDistance - 1) & 0xFF));
            // Every copied position is hashed, so later matches can start inside this copy.
            for (uint32_t i = 0; i < bestLength; ++i) insert(p + i);
            p += bestLength;
        } else {
            out.push_back(data[p]);
            // A literal 144 is escaped as DLE 0.
            if (data[p] == kDle) out.push_back(0);
            insert(p);
            ++p;
        }
    }
    return out;
}

// Index bits for a set of n members (n >= 1).
int IndexBits(int n) {
    // A set of one member still takes one index bit. Five members take three bits.
    int bits = 1;
    while ((1 << bits) < n) ++bits;
    return bits;
}

struct FollowerSets {
    std::array<std::vector<uint8_t>, 256> members;
    std::array<std::array<int8_t, 256>, 256> index;  // -1: not a member
};

// For each preceding byte, the most frequent followers, as many as make the
// total (set description included) smallest.
std::unique_ptr<FollowerSets> ChooseSets(const std::vector<uint8_t>& stream, bool enabled) {
    auto sets = std::make_unique<FollowerSets>();
    for (auto& row : sets->index) row.fill(-1);
    if (!enabled) return sets;
    std::vector<std::array<uint32_t, 256>> pairs(256);
    for (auto& row : pairs) row.fill(0);
    // Starts with the same preceding byte, 0, that Compress uses, so the pair counts match the
    // bits that are actually sent.
    uint8_t last = 0;
    for (uint8_t c : stream) {
        ++pairs[last][c];
        last = c;
    }
    for (int s = 0; s < 256; ++s) {
        std::array<uint8_t, 256> order;
        for (int c = 0; c < 256; ++c) order[c] = static_cast<uint8_t>(c);
        const auto& count = pairs[s];
        std::stable_sort(order.begin(), order.end(),
                         [&](uint8_t a, uint8_t b) { return count[a] > count[b]; });
        uint64_t total = 0;
        for (uint32_t n : count) total += n;
        // The baseline is an empty set, which sends 8 bits per byte. The 6-bit count is sent for
        // every set, so it is left out of both costs. Example: with 100 bytes where the top
        // follower covers 90, one member costs 8 + 90·2 + 10·9 = 278, which is less than 800.
        uint64_t bestCost = 8 * total, covered = 0;
        int best = 0;
        // The 6-bit count allows at most 63 members. Followers that never occur are never worth a
        // place in the set.
        for (int n = 1; n < 64 && count[order[n - 1]] > 0; ++n) {
            covered += count[order[n - 1]];
            const uint64_t cost = 8u * n + covered * (1u + IndexBits(n)) + (total - covered) * 9;
            if (cost < bestCost) {
                bestCost = cost;
                best = n;
            }
        }
        for (int i = 0; i < best; ++i) {
            sets->members[s].push_back(order[i]);
            sets->index[s][order[i]] = static_cast<int8_t>(i);
        }
    }
    return sets;
}

}  // namespace

std::vector<uint8_t> Compress(const uint8_t* data, std::size_t size, const Options& options) {
    const Factor f = FactorOf(options.factor);
    const std::vector<uint8_t> stream = CommandStream(data, size, f, options.maxChain);
    const auto sets = ChooseSets(stream, options.followerSets);

    std::vector<uint8_t> packed;
    packed.reserve(stream.size() + 256);
    compress::BitWriter out(packed);
    // The set descriptions are written for bytes 255 down to 0, the order the header gives for the
    // decoder.
    for (int s = 255; s >= 0; --s) {
        out.Put(static_cast<uint32_t>(sets->members[s].size()), 6);
        for (uint8_t m : sets->members[s]) out.Put(m, 8);
    }
    uint8_t last = 0;
    for (uint8_t c : stream) {
        const auto& members = sets->members[last];
        // An empty set sends no flag bit, just the 8 raw bits.
        if (members.empty()) {
            out.Put(c, 8);
        } else if (sets->index[last][c] >= 0) {
            out.Put(0, 1);
            out.Put(static_cast<uint32_t>(sets->index[last][c]),
                    IndexBits(static_cast<int>(members.size())));
        } else {
            out.Put(1, 1);
            out.Put(c, 8);
        }
        last = c;
    }
    out.Finish();
    return packed;
}

}  // namespace reduce
