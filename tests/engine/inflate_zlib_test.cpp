// Inflate against zlib as the reference compressor: raw deflate streams of
// many kinds and sizes, at every level and strategy, with flushes and
// parameter changes in mid-stream, in ZIP entries with and without data
// descriptors, extracted by UnzipEntry and compared byte for byte.
// Native only (zlib is a test dependency of the Linux build).
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/entry_testing.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

// Data that looks like a program: little-endian counters, pointer-like words,
// short repeated records, string tables and stretches of noise.
Bytes BinaryBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    uint32_t counter = rng();
    while (b.size() < n) {
        switch (rng() % 4) {
        case 0:
            for (int k = 0; k < 64; ++k, counter += 4)
                for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(counter >> s));
            break;
        case 1: {
            const uint8_t record[] = {0x55, 0x8B, 0xEC, 0x83, static_cast<uint8_t>(rng()), 0x00, 0xE8};
            for (int k = 0; k < 20; ++k) b.insert(b.end(), record, record + sizeof record);
            break;
        }
        case 2: {
            Bytes t = TextBytes(100 + rng() % 400, rng());
            b.insert(b.end(), t.begin(), t.end());
            b.push_back(0);
            break;
        }
        default:
            for (int k = 0, len = 50 + static_cast<int>(rng() % 300); k < len; ++k)
                b.push_back(static_cast<uint8_t>(rng() & 0x3F));
        }
    }
    b.resize(n);
    return b;
}

// Runs of one byte, of every length from 1 to a few thousand.
Bytes RunBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) b.insert(b.end(), 1 + rng() % (rng() % 4 == 0 ? 5000 : 20), static_cast<uint8_t>(rng()));
    b.resize(n);
    return b;
}

struct Kind {
    const char* name;
    Bytes (*make)(size_t, uint32_t);
};
const Kind kKinds[] = {
    {"text", TextBytes}, {"binary", BinaryBytes}, {"runs", RunBytes}, {"random", RandomBytes}};

struct Settings {
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    int windowBits = 15;
    int memLevel = 8;
};

// Raw deflate of `in`, in pieces of `chunk` bytes with `flushes[k % size]`
// after piece k, and the level switched to `levels[k % size]` before it when
// given (which makes zlib end a block there).
Bytes RawDeflate(const Bytes& in, const Settings& st, size_t chunk = 0,
                 const std::vector<int>& flushes = {}, const std::vector<int>& levels = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, st.level, Z_DEFLATED, -st.windowBits, st.memLevel, st.strategy), Z_OK);
    Bytes out(deflateBound(&z, in.size()) + 64 + (chunk ? in.size() / chunk * 16 : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    for (size_t k = 0;; ++k) {
        const size_t n = chunk == 0 ? in.size() : std::min(chunk, in.size() - pos);
        if (!levels.empty()) deflateParams(&z, levels[k % levels.size()], st.strategy);
        z.next_in = const_cast<Bytef*>(in.data() + pos);
        z.avail_in = static_cast<uInt>(n);
        pos += n;
        const bool end = pos == in.size();
        const int flush = end ? Z_FINISH : flushes.empty() ? Z_NO_FLUSH : flushes[k % flushes.size()];
        int r;
        do {
            r = deflate(&z, flush);
            if (z.avail_out < 64) {   // deflateParams may emit a block first
                const size_t used = out.size() - z.avail_out;
                out.resize(out.size() * 2);
                z.next_out = out.data() + used;
                z.avail_out = static_cast<uInt>(out.size() - used);
            }
        } while (end ? r != Z_STREAM_END : z.avail_in != 0 || z.avail_out == 0);
        if (end) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Extracts every entry of one archive and counts those that differ.
class Batch {
public:
    void Add(const std::string& label, const Bytes& content, const Bytes& compressed) {
        zipw::Entry e = zipw::Compressed("e" + std::to_string(entries_.size()), 8, compressed, content);
        // Every other entry with a data descriptor (the engine takes its
        // signature as present): the CRC is then read through the bit reader
        // right behind the stream.
        e.descriptor = entries_.size() % 2 == 1;
        entries_.push_back(std::move(e));
        labels_.push_back(label);
        contents_.push_back(content);
    }
    // Returns the labels of the entries that did not come out byte for byte.
    std::vector<std::string> Run() {
        TempDir dir;
        CurrentDirGuard cwd;
        auto archive = entry_testing::WriteArchive(dir, entries_);
        std::vector<std::string> bad;
        const std::string out = dir / "out.bin";
        for (size_t k = 0; k < entries_.size(); ++k) {
            const auto r = entry_testing::Unzip(archive.path, out, 0, static_cast<int32_t>(archive.offsets[k]));
            Bytes got;
            if (r != urOk || !ReadAll(out, got) || got != contents_[k])
                bad.push_back(labels_[k] + ": " + ResultName(r));
            ++extracted;
        }
        entries_.clear();
        labels_.clear();
        contents_.clear();
        return bad;
    }
    int extracted = 0;

private:
    std::vector<zipw::Entry> entries_;
    std::vector<std::string> labels_;
    std::vector<Bytes> contents_;
};

const struct {
    const char* name;
    int value;
} kStrategies[] = {{"default", Z_DEFAULT_STRATEGY},
                   {"filtered", Z_FILTERED},
                   {"huffman-only", Z_HUFFMAN_ONLY},
                   {"rle", Z_RLE},
                   {"fixed", Z_FIXED}};

// Every kind, sizes on both sides of the input block (2048) and the window
// (32768) and their multiples, every level 0-9 with every strategy.
TEST(InflateZlib, EveryLevelAndStrategy) {
    const size_t sizes[] = {0, 1, 3, 100, 2047, 2048, 2049, 4096, 6143, 32767, 32768, 32769, 65536, 98305};
    Batch batch;
    std::vector<std::string> bad;
    uint32_t seed = 1;
    for (const Kind& kind : kKinds) {
        for (size_t size : sizes) {
            const Bytes content = kind.make(size, seed++);
            for (int level = 0; level <= 9; ++level) {
                for (const auto& strategy : kStrategies) {
                    // The largest sizes at a sample of the combinations.
                    if (size > 40000 && (level + static_cast<int>(&strategy - kStrategies)) % 4 != 0) continue;
                    Settings st;
                    st.level = level;
                    st.strategy = strategy.value;
                    batch.Add(std::string(kind.name) + " " + std::to_string(size) + " level " +
                                  std::to_string(level) + " " + strategy.name,
                              content, RawDeflate(content, st));
                }
            }
            auto b = batch.Run();
            bad.insert(bad.end(), b.begin(), b.end());
        }
    }
    EXPECT_GT(batch.extracted, 2000);
    EXPECT_TRUE(bad.empty()) << bad.size() << " entries differ, first: " << bad.front();
}

// Several megabytes: many windows, long-distance matches across flushes.
TEST(InflateZlib, LargeEntries) {
    Batch batch;
    const struct {
        int kind;
        size_t size;
        int level, strategy;
    } cases[] = {{0, 3u << 20, 6, Z_DEFAULT_STRATEGY}, {1, 4u << 20, 9, Z_DEFAULT_STRATEGY},
                 {2, 2u << 20, 6, Z_RLE},              {3, 2u << 20, 1, Z_DEFAULT_STRATEGY},
                 {0, 1u << 20, 6, Z_HUFFMAN_ONLY},     {1, 1u << 20, 0, Z_DEFAULT_STRATEGY},
                 {1, 1u << 20, 4, Z_FIXED}};
    uint32_t seed = 100;
    for (const auto& c : cases) {
        const Kind& kind = kKinds[c.kind];
        const Bytes content = kind.make(c.size, seed++);
        Settings st;
        st.level = c.level;
        st.strategy = c.strategy;
        batch.Add(std::string(kind.name) + " " + std::to_string(c.size) + " level " +
                      std::to_string(c.level) + " strategy " + std::to_string(c.strategy),
                  content, RawDeflate(content, st));
    }
    auto bad = batch.Run();
    EXPECT_TRUE(bad.empty()) << bad.size() << " entries differ, first: " << bad.front();
}

// Flushes (empty stored and fixed blocks, byte alignment) and level changes
// in mid-stream give chains of blocks of every type referring to each other;
// smaller windows and memory levels give other block shapes.
TEST(InflateZlib, BlockChainsAndWindowSizes) {
    Batch batch;
    std::mt19937 rng(7);
    const int flushKinds[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
    for (int k = 0; k < 300; ++k) {
        const Kind& kind = kKinds[k % 4];
        const Bytes content = kind.make(1000 + rng() % 120000, rng());
        Settings st;
        st.level = static_cast<int>(rng() % 10);
        st.strategy = kStrategies[rng() % 5].value;
        st.windowBits = 9 + static_cast<int>(rng() % 7);
        st.memLevel = 1 + static_cast<int>(rng() % 9);
        std::vector<int> flushes, levels;
        for (int f = 0; f < 4; ++f) flushes.push_back(flushKinds[rng() % 5]);
        if (k % 3 == 0)
            for (int l = 0; l < 3; ++l) levels.push_back(static_cast<int>(rng() % 10));
        const size_t chunk = 1 + rng() % 20000;
        batch.Add(std::string(kind.name) + " case " + std::to_string(k), content,
                  RawDeflate(content, st, chunk, flushes, levels));
    }
    auto bad = batch.Run();
    EXPECT_TRUE(bad.empty()) << bad.size() << " entries differ, first: " << bad.front();
}

}  // namespace
