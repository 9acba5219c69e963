// kiv-shrink: writes a ZIP archive whose entries are shrunk (method 1) by our
// own compressor; for tests and benchmarks.
//   kiv-shrink [-v] ARCHIVE FILE...
// Each entry is named after its FILE argument, without leading "/" or "./".
// -v prints, per entry, the sizes, the widest code and the partial clears.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/compress/shrink.h"
#include "tools/zipwriter.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kiv-shrink [-v] ARCHIVE FILE...\n");
    return 2;
}

std::string EntryName(std::string path) {
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-v") {
            verbose = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() < 2) return Usage();

    std::vector<zipw::Entry> entries;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        zipw::Bytes content;
        if (!zipw::ReadFile(paths[i], content)) {
            std::fprintf(stderr, "kiv-shrink: cannot read %s\n", paths[i].c_str());
            return 1;
        }
        if (content.size() > 0x7FFFFFFFu) {
            std::fprintf(stderr, "kiv-shrink: %s is too large for a ZIP entry\n", paths[i].c_str());
            return 1;
        }
        shrink::Stats stats;
        const zipw::Bytes packed = shrink::Compress(content.data(), content.size(), &stats);
        if (verbose)
            std::printf("%s: %zu -> %zu bytes, codes up to %d bits, %d partial clears\n",
                        paths[i].c_str(), content.size(), packed.size(), stats.maxCodeSize,
                        stats.clears);
        entries.push_back(zipw::Compressed(EntryName(paths[i]), 1, packed, content));
    }
    if (!zipw::WriteFile(paths[0], zipw::Build(entries))) {
        std::fprintf(stderr, "kiv-shrink: cannot write %s\n", paths[0].c_str());
        return 1;
    }
    return 0;
}
