/*
 * Builds the seed inputs that fuzz_make_seeds writes for the harnesses. Four fixed contents are
 * each compressed by zlib and by the shrink, reduce and implode compressors under every option
 * tried. Each compressed stream becomes one decoder seed and one entry of a shared list.
 * CompressorSeeds then adds truncated copies flagged oversized, and finally two whole archives
 * built from that list for the walk and extract harnesses.
 */
#include "fuzz/seeds.h"

#include "fuzz/fuzz_support.h"

#include <algorithm>

#include <zlib.h>

#include "tools/compress/implode.h"
#include "tools/compress/reduce.h"
#include "tools/compress/shrink.h"

namespace fuzz {

zipw::Bytes Seed(uint8_t variant, size_t usize, const zipw::Bytes& data) {
    zipw::Bytes seed(5 + data.size());
    seed[0] = variant;
    // The size goes in little-endian after the variant byte, the layout DecodeAsEntry reads; it
    // keeps only the low 20 bits, which the contents here (at most about 20000 bytes) never
    // exceed.
    for (int i = 0; i < 4; ++i) seed[1 + i] = static_cast<uint8_t>(usize >> (8 * i));
    std::copy(data.begin(), data.end(), seed.begin() + 5);
    return seed;
}

namespace {

// Deterministic contents: words and lines, bytes of a small alphabet
// (long matches), and noise (few matches).
std::vector<zipw::Bytes> Contents() {
    uint32_t state = 12345;
    // A fixed linear congruential generator, so the corpus comes out byte for byte the same on
    // every run.
    auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    const char* const words[] = {"quiz", "Velkor", "question", "answer", "module", "score", "the", "a"};
    zipw::Bytes text, runs, noise;
    while (text.size() < 20000) {
        for (const char* w = words[next() % 8]; *w; ++w) text.push_back(static_cast<uint8_t>(*w));
        text.push_back(next() % 9 == 0 ? '\n' : ' ');
    }
    for (int i = 0; i < 12000; ++i) runs.push_back(static_cast<uint8_t>('a' + next() % 3));
    for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<uint8_t>(next()));
    // The fourth content, the text's first 300 bytes, gives each method a short entry.
    return {text, runs, noise, zipw::Bytes(text.begin(), text.begin() + 300)};
}

// zlib's raw deflate of `content`.
zipw::Bytes Deflate(const zipw::Bytes& content, int level, int strategy) {
    z_stream z{};
    // Window bits of -15 ask zlib for raw deflate with no header or trailer, the form a method 8
    // entry holds.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound gives enough room for the whole stream, so the single Z_FINISH call can
    // complete it.
    zipw::Bytes out(deflateBound(&z, static_cast<uLong>(content.size())));
    z.next_in = const_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::vector<SeedInput> CompressorSeeds() {
    std::vector<SeedInput> seeds;
    auto put = [&](const char* harness, const std::string& name, const zipw::Bytes& seed) {
        seeds.push_back(SeedInput{harness, name, seed});
    };
    std::vector<zipw::Entry> mixed;
    int n = 0;
    for (const zipw::Bytes& content : Contents()) {
        const std::string id = std::to_string(n++);
        put("stored", id, Seed(0, content.size(), content));
        mixed.push_back(zipw::Stored(id + "/stored", content));
        const struct { const char* tag; int level, strategy; } deflates[] = {
            {"-l1", 1, Z_DEFAULT_STRATEGY}, {"-l9", 9, Z_DEFAULT_STRATEGY},
            {"-fixed", 6, Z_FIXED}, {"-huffman", 6, Z_HUFFMAN_ONLY}, {"-stored", 0, Z_DEFAULT_STRATEGY},
        };
        for (const auto& d : deflates) {
            const zipw::Bytes packed = Deflate(content, d.level, d.strategy);
            // Variant 0: no data descriptor, no oversized size.
            put("inflate", id + d.tag, Seed(0, content.size(), packed));
            mixed.push_back(zipw::Compressed(id + d.tag + "/deflated", 8, packed, content));
        }
        const zipw::Bytes shrunk = shrink::Compress(content.data(), content.size());
        put("unshrink", id, Seed(0, content.size(), shrunk));
        mixed.push_back(zipw::Compressed(id + "/shrunk", 1, shrunk, content));
        for (int factor = 1; factor <= 4; ++factor) {
            for (bool followers : {true, false}) {
                reduce::Options o;
                o.factor = factor;
                o.followerSets = followers;
                const zipw::Bytes packed = reduce::Compress(content.data(), content.size(), o);
                const std::string tag = id + "-f" + std::to_string(factor) + (followers ? "" : "-raw");
                // The factor minus one goes in the top two bits; FuzzUnreduce maps them back to
                // methods 2 to 5, so factor 3 becomes 0x80 and then method 4.
                put("unreduce", tag, Seed(static_cast<uint8_t>((factor - 1) << 6), content.size(), packed));
                mixed.push_back(zipw::Compressed(tag + "/reduced", reduce::Method(o), packed, content));
            }
        }
        for (bool large : {true, false}) {
            for (bool literals : {true, false}) {
                implode::Options o;
                o.largeDictionary = large;
                o.literalTree = literals;
                const zipw::Bytes packed = implode::Compress(content.data(), content.size(), o);
                const uint16_t flags = implode::EntryFlags(o);
                const std::string tag = id + (large ? "-8k" : "-4k") + (literals ? "-lit" : "-raw");
                // Only bits 1 and 2 count, because DecodeAsEntry copies variant & 0x06 into the
                // entry's flags.
                put("explode", tag, Seed(static_cast<uint8_t>(flags & 0x06), content.size(), packed));
                mixed.push_back(zipw::Compressed(tag + "/imploded", 6, packed, content, flags));
            }
        }
    }
    // Recorded compressed sizes beyond the data: every decoder harness gets
    // the first half of a stream, recorded far beyond the file and just past
    // its block, so the fuzzer starts out inside that class of input.
    std::vector<SeedInput> oversized;
    for (const SeedInput& s : seeds) {
        if (s.harness == std::string("walk") || s.harness == std::string("extract")) continue;
        // Ids run from "0" to "3", so only content 1, the small-alphabet runs, gets oversized
        // copies.
        if (s.name.rfind("1", 0) != 0) continue;   // one content is enough
        // Keeps the 5-byte prefix and half the data: a 105-byte seed keeps 5 + 50 = 55 bytes.
        zipw::Bytes half(s.bytes.begin(), s.bytes.begin() + static_cast<long>(5 + (s.bytes.size() - 5) / 2));
        for (uint8_t how : {0, 1}) {
            // The original variant bits stay; `how` 1 records the data size plus 3000, and 0
            // records a size far past the file.
            half[0] = static_cast<uint8_t>(s.bytes[0] | kOversized | how);
            oversized.push_back(SeedInput{s.harness, s.name + "-oversized" + std::to_string(how), half});
        }
    }
    // The copies are gathered apart and appended only here, because inserting into `seeds` inside
    // the loop above would invalidate its iteration.
    seeds.insert(seeds.end(), oversized.begin(), oversized.end());
    // One archive of every method, and the same with data descriptors and a
    // folder entry, for the walk and the whole-archive extraction.
    mixed.push_back(zipw::Stored("folder/", {}));
    const zipw::Bytes archive = zipw::Build(mixed);
    // Set only after the first Build, so `archive` has no descriptors and `described` has them on
    // every entry.
    for (zipw::Entry& e : mixed) e.descriptor = true;
    const zipw::Bytes described = zipw::Build(mixed);
    for (const char* h : {"walk", "extract"}) {
        put(h, "mixed", archive);
        put(h, "mixed-descriptors", described);
    }
    return seeds;
}

}  // namespace fuzz
