// ExtractArchive on a whole arbitrary archive: whatever the names say,
// nothing may appear outside the target folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>
#include <filesystem>
#include <unistd.h>

#include "archive/ZipExtract.h"
#include "archive/ZipRead.h"
#include "fuzz/fuzz_support.h"
#include "tools/zipwriter.h"

namespace fs = std::filesystem;

namespace {

// Everything directly inside `dir`, by name.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int FuzzExtract(const uint8_t* data, size_t size) {
    const fs::path root = fuzz::ScratchDir();
    const fs::path jail = root / "jail";
    const fs::path target = jail / "target";
    const fs::path archive = root / "whole.zip";
    std::error_code ec;
    fs::remove_all(jail, ec);
    fs::create_directories(jail, ec);
    zipw::WriteFile(archive.string(), zipw::Bytes(data, data + size));

    char cwd[4096];
    const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
    const std::string folder = target.string() + "/";
    ExtractSummary summary = ExtractArchive(archive.string().c_str(), folder.c_str());
    if (haveCwd && ::chdir(cwd) != 0) std::abort();

    if (Listing(jail) != std::vector<std::string>{"target"}) {
        std::fprintf(stderr, "something was written beside the target folder\n");
        std::abort();
    }
    const auto rootNames = Listing(root);
    for (const auto& name : rootNames) {
        if (name != "jail" && name != "whole.zip" && name != "entry.zip" && name != "walk.zip" && name != "out.bin") {
            std::fprintf(stderr, "something was written outside the target folder: %s\n", name.c_str());
            std::abort();
        }
    }
    if (summary.extracted + summary.failed + summary.skipped != summary.entries) {
        std::fprintf(stderr, "the summary does not add up\n");
        std::abort();
    }
    fs::remove_all(jail, ec);
    return 0;
}

// The directory walk over arbitrary bytes: every entry it reports must have
// a name that fits its buffer, and the walk must end.
int FuzzWalk(const uint8_t* data, size_t size) {
    const std::string path = fuzz::ScratchDir() + "/walk.zip";
    zipw::WriteFile(path, zipw::Bytes(data, data + size));
    LooksLikeZip(path.c_str());
    ZipSearchRec rec;
    int entries = 0;
    for (WalkResult r = ZipFindFirst(path.c_str(), rec); r == wrEntry; r = ZipFindNext(rec)) {
        if (std::memchr(rec.Name, 0, sizeof rec.Name) == nullptr) {
            std::fprintf(stderr, "a name ran past its buffer\n");
            std::abort();
        }
        // Each central header takes at least 46 bytes of the file.
        if (++entries > static_cast<int>(size / 46) + 1) {
            std::fprintf(stderr, "the walk reported more entries than the file can hold\n");
            std::abort();
        }
    }
    ZipFindClose(rec);
    return 0;
}
