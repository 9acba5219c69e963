// kiv-implode: writes a ZIP archive whose entries are imploded (method 6)
// by our own compressor; for tests and benchmarks.
//   kiv-implode [-4|-8] [--raw-literals] [--chain N] ARCHIVE FILE...
// -4/-8 pick the 4 KB or 8 KB dictionary (default 8), --raw-literals leaves
// out the literal tree, --chain sets the matcher's effort. Each entry is
// named after its FILE argument, without leading "/" or "./".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/compress/implode.h"
#include "tools/compress/cli.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kiv-implode [-4|-8] [--raw-literals] [--chain N] ARCHIVE FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    implode::Options options;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-4") {
            options.largeDictionary = false;
        } else if (a == "-8") {
            options.largeDictionary = true;
        } else if (a == "--raw-literals") {
            options.literalTree = false;
        } else if (a == "--chain" && i + 1 < argc) {
            options.maxChain = std::atoi(argv[++i]);
            if (options.maxChain < 1) return Usage();
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() < 2) return Usage();

    return compress::WriteArchive("kiv-implode", paths, [&](const std::string& name, const zipw::Bytes& content) {
        const zipw::Bytes packed = implode::Compress(content.data(), content.size(), options);
        return zipw::Compressed(name, 6, packed, content, implode::EntryFlags(options));
    });
}
