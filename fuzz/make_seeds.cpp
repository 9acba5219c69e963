// Writes seed corpora for the fuzz harnesses: for each decoder, the
// compressed data of every fixture entry of its method (found through the
// local headers, so damaged fixtures contribute too), and for the archive
// harnesses the smaller fixture files whole; then the inputs of our own
// compressors (see seeds.h), which add what the fixtures hold little of.
//   fuzz_make_seeds FIXTURES_DIR OUT_DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/seeds.h"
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
                            fuzz::Seed(variant, usize, data));
            ++written;
        }
    }
    for (const fuzz::SeedInput& seed : fuzz::CompressorSeeds()) {
        zipw::WriteFile((out / seed.harness / ("kiv-" + seed.name)).string(), seed.bytes);
        ++written;
    }
    std::printf("%d entry seeds written to %s\n", written, argv[2]);
    return 0;
}
