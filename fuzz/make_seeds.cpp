// Writes seed corpora for the fuzz harnesses: for each decoder, the
// compressed data of every fixture entry of its method (found through the
// local headers, so damaged fixtures contribute too), and for the archive
// harnesses the smaller fixture files whole. Our own compressors add what
// the fixtures hold little of: every explode variant, every reduce factor
// with and without follower sets, long shrink streams with partial clears,
// and archives mixing all of them.
//   fuzz_make_seeds FIXTURES_DIR OUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/compress/implode.h"
#include "tools/compress/reduce.h"
#include "tools/compress/shrink.h"
#include "tools/zipwriter.h"

namespace fs = std::filesystem;

namespace {

uint32_t Le16(const zipw::Bytes& b, size_t i) { return b[i] | b[i + 1] << 8; }
uint32_t Le32(const zipw::Bytes& b, size_t i) { return Le16(b, i) | Le16(b, i + 2) << 16; }

const char* HarnessFor(uint32_t method) {
    switch (method) {
    case 0: return "stored";
    case 1: return "unshrink";
    case 2: case 3: case 4: case 5: return "unreduce";
    case 6: return "explode";
    case 8: return "inflate";
    default: return nullptr;
    }
}

constexpr size_t kMaxSeed = 256 * 1024;

// variant byte, recorded size, then the data (see fuzz_support.h)
zipw::Bytes Seed(uint8_t variant, size_t usize, const zipw::Bytes& data) {
    zipw::Bytes seed = {variant, uint8_t(usize), uint8_t(usize >> 8), uint8_t(usize >> 16),
                        uint8_t(usize >> 24)};
    seed.insert(seed.end(), data.begin(), data.end());
    return seed;
}

// Deterministic contents: words and lines, bytes of a small alphabet
// (long matches), and noise (few matches).
std::vector<zipw::Bytes> Contents() {
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    const char* const words[] = {"quiz", "Velkor", "question", "answer", "module", "score", "the", "a"};
    zipw::Bytes text, runs, noise;
    while (text.size() < 20000) {
        for (const char* w = words[next() % 8]; *w; ++w) text.push_back(static_cast<uint8_t>(*w));
        text.push_back(next() % 9 == 0 ? '\n' : ' ');
    }
    for (int i = 0; i < 12000; ++i) runs.push_back(static_cast<uint8_t>('a' + next() % 3));
    for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<uint8_t>(next()));
    return {text, runs, noise, zipw::Bytes(text.begin(), text.begin() + 300)};
}

// Seeds from our compressors; returns how many were written.
int WriteCompressorSeeds(const fs::path& out) {
    int written = 0;
    auto put = [&](const char* harness, const std::string& name, const zipw::Bytes& seed) {
        zipw::WriteFile((out / harness / name).string(), seed);
        ++written;
    };
    std::vector<zipw::Entry> mixed;
    int n = 0;
    for (const zipw::Bytes& content : Contents()) {
        const std::string id = "kiv-" + std::to_string(n++);
        put("stored", id, Seed(0, content.size(), content));
        mixed.push_back(zipw::Stored(id + "/stored", content));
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
                put("explode", tag, Seed(static_cast<uint8_t>(flags & 0x06), content.size(), packed));
                mixed.push_back(zipw::Compressed(tag + "/imploded", 6, packed, content, flags));
            }
        }
    }
    // One archive of every method, and the same with data descriptors and a
    // folder entry, for the walk and the whole-archive extraction.
    mixed.push_back(zipw::Stored("folder/", {}));
    const zipw::Bytes archive = zipw::Build(mixed);
    for (zipw::Entry& e : mixed) e.descriptor = true;
    const zipw::Bytes described = zipw::Build(mixed);
    for (const char* h : {"walk", "extract"}) {
        put(h, "kiv-mixed", archive);
        put(h, "kiv-mixed-descriptors", described);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_make_seeds FIXTURES_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path out = argv[2];
    for (const char* h : {"walk", "extract", "stored", "unshrink", "unreduce", "explode", "inflate"})
        fs::create_directories(out / h);
    int written = 0;
    for (const auto& item : fs::recursive_directory_iterator(argv[1])) {
        if (!item.is_regular_file()) continue;
        const std::string ext = item.path().extension().string();
        if (ext != ".zip" && ext != ".ZIP" && ext != ".exe") continue;
        zipw::Bytes file;
        if (!zipw::ReadFile(item.path().string(), file)) continue;
        const std::string stem = item.path().stem().string();
        if (file.size() <= kMaxSeed) {
            zipw::WriteFile((out / "walk" / stem).string(), file);
            zipw::WriteFile((out / "extract" / stem).string(), file);
        }
        for (size_t i = 0; i + 30 <= file.size(); ++i) {
            if (Le32(file, i) != 0x04034B50u) continue;
            const uint32_t flags = Le16(file, i + 6), method = Le16(file, i + 8);
            const uint32_t csize = Le32(file, i + 18), usize = Le32(file, i + 22);
            const size_t start = i + 30 + Le16(file, i + 26) + Le16(file, i + 28);
            const char* harness = HarnessFor(method);
            if (!harness || start > file.size() || csize == 0 || csize > kMaxSeed) continue;
            const size_t end = std::min(file.size(), start + csize);
            uint8_t variant = static_cast<uint8_t>(flags & 0x06);
            if (method >= 2 && method <= 5) variant = static_cast<uint8_t>((method - 2) << 6);
            const zipw::Bytes data(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(end));
            zipw::WriteFile((out / harness / (stem + "-" + std::to_string(i))).string(),
                            Seed(variant, usize, data));
            ++written;
        }
    }
    written += WriteCompressorSeeds(out);
    std::printf("%d entry seeds written to %s\n", written, argv[2]);
    return 0;
}
