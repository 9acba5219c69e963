// The fuzz harnesses run as ordinary code over the inputs that once made one
// fail (fuzz/regressions/HARNESS/) and over our compressors' seeds. A harness
// aborts the process when its checks fail (something written outside the
// target, output left for a failed entry, a walk that does not end, inflate
// disagreeing with zlib), and the asan build adds the sanitizers' checks.
#include <algorithm>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/unzip.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/seeds.h"
#include "tests/support/testing.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr int kWholeArchive = -1;
constexpr int kReduceByVariant = -2;  // methods 2 to 5, from the variant byte

struct Harness {
    const char* name;  // its folder under fuzz/regressions/
    int (*run)(const uint8_t* data, size_t size);
    int method;        // of a decoder harness's entry
};

const Harness kHarnesses[] = {
    {"walk", FuzzWalk, kWholeArchive},    {"extract", FuzzExtract, kWholeArchive},
    {"stored", FuzzStored, 0},            {"inflate", FuzzInflate, 8},
    {"explode", FuzzExplode, 6},          {"unshrink", FuzzUnshrink, 1},
    {"unreduce", FuzzUnreduce, kReduceByVariant},
};

const Harness* Find(const std::string& name) {
    for (const Harness& h : kHarnesses)
        if (name == h.name) return &h;
    return nullptr;
}

std::vector<fs::path> SortedFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// A folder that names no harness would be skipped without a word.
TEST(FuzzRegressions, EveryFolderNamesAHarness) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(KIV_FUZZ_REGRESSIONS, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        EXPECT_TRUE(Find(name) && it->is_directory()) << it->path() << " is not a harness's folder";
    }
}

TEST(FuzzRegressions, EveryInputPassesItsHarness) {
    CurrentDirGuard cwd;
    for (const Harness& h : kHarnesses) {
        for (const fs::path& file : SortedFiles(fs::path(KIV_FUZZ_REGRESSIONS) / h.name)) {
            SCOPED_TRACE(file.string());
            Bytes input;
            ASSERT_TRUE(ReadAll(file.string(), input));
            EXPECT_EQ(h.run(input.data(), input.size()), 0);
        }
    }
}

// Our compressors' streams are valid: each decodes to its end (urCrcError here
// only because the harness leaves the CRC field 0) and passes its harness.
TEST(FuzzSeeds, EveryHarnessTakesOurCompressorsOutput) {
    CurrentDirGuard cwd;
    std::set<std::string> covered;
    for (const fuzz::SeedInput& seed : fuzz::CompressorSeeds()) {
        SCOPED_TRACE(seed.harness + " " + seed.name);
        const Harness* h = Find(seed.harness);
        ASSERT_NE(h, nullptr);
        covered.insert(h->name);
        EXPECT_EQ(h->run(seed.bytes.data(), seed.bytes.size()), 0);
        if (h->method == kWholeArchive) continue;
        const int method = h->method == kReduceByVariant ? 2 + (seed.bytes[0] >> 6) : h->method;
        const int32_t r = fuzz::DecodeAsEntry(seed.bytes.data(), seed.bytes.size(), static_cast<uint16_t>(method));
        if (seed.bytes[0] & fuzz::kOversized)  // half a stream: the input ends first
            EXPECT_TRUE(r == urReadError || r == urBadArchive || r == urCrcError) << "result " << r;
        else
            EXPECT_TRUE(r == urOk || r == urCrcError) << "result " << r;
    }
    EXPECT_EQ(covered.size(), std::size(kHarnesses));
}
