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
#include "tools/zipwriter.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kiv-implode [-4|-8] [--raw-literals] [--chain N] ARCHIVE FILE...\n");
    return 2;
}

std::string EntryName(std::string path) {
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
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

    std::vector<zipw::Entry> entries;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        zipw::Bytes content;
        if (!zipw::ReadFile(paths[i], content)) {
            std::fprintf(stderr, "kiv-implode: cannot read %s\n", paths[i].c_str());
            return 1;
        }
        if (content.size() > 0x7FFFFFFFu) {
            std::fprintf(stderr, "kiv-implode: %s is too large for a ZIP entry\n", paths[i].c_str());
            return 1;
        }
        const zipw::Bytes packed = implode::Compress(content.data(), content.size(), options);
        entries.push_back(zipw::Compressed(EntryName(paths[i]), 6, packed, content,
                                           implode::EntryFlags(options)));
    }
    if (!zipw::WriteFile(paths[0], zipw::Build(entries))) {
        std::fprintf(stderr, "kiv-implode: cannot write %s\n", paths[0].c_str());
        return 1;
    }
    return 0;
}
