// kiv-shrink: writes a ZIP archive whose entries are shrunk (method 1) by our
// own compressor; for tests and benchmarks.
//   kiv-shrink [-v] ARCHIVE FILE...
// Each entry is named after its FILE argument, without leading "/" or "./".
// -v prints, per entry, the sizes, the widest code and the partial clears.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/compress/shrink.h"
#include "tools/compress/cli.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kiv-shrink [-v] ARCHIVE FILE...\n");
    return 2;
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

    return compress::WriteArchive("kiv-shrink", paths, [&](const std::string& name, const zipw::Bytes& content) {
        shrink::Stats stats;
        const zipw::Bytes packed = shrink::Compress(content.data(), content.size(), &stats);
        if (verbose)
            std::printf("%s: %zu -> %zu bytes, codes up to %d bits, %d partial clears\n",
                        name.c_str(), content.size(), packed.size(), stats.maxCodeSize,
                        stats.clears);
        return zipw::Compressed(name, 1, packed, content);
    });
}
