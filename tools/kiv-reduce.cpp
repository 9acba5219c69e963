// kiv-reduce: writes a ZIP archive whose entries are reduced (methods 2 to 5)
// by our own compressor; for tests and benchmarks.
//   kiv-reduce [-1|-2|-3|-4] [--no-followers] [--chain N] ARCHIVE FILE...
// -1 to -4 pick the compression factor (default 4), --no-followers leaves all
// 256 follower sets empty, --chain sets the matcher's effort. Each entry is
// named after its FILE argument, without leading "/" or "./".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/compress/reduce.h"
#include "tools/zipwriter.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kiv-reduce [-1|-2|-3|-4] [--no-followers] [--chain N] ARCHIVE FILE...\n");
    return 2;
}

std::string EntryName(std::string path) {
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    reduce::Options options;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.size() == 2 && a[0] == '-' && a[1] >= '1' && a[1] <= '4') {
            options.factor = a[1] - '0';
        } else if (a == "--no-followers") {
            options.followerSets = false;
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
            std::fprintf(stderr, "kiv-reduce: cannot read %s\n", paths[i].c_str());
            return 1;
        }
        if (content.size() > 0x7FFFFFFFu) {
            std::fprintf(stderr, "kiv-reduce: %s is too large for a ZIP entry\n", paths[i].c_str());
            return 1;
        }
        const zipw::Bytes packed = reduce::Compress(content.data(), content.size(), options);
        entries.push_back(
            zipw::Compressed(EntryName(paths[i]), reduce::Method(options), packed, content));
    }
    if (!zipw::WriteFile(paths[0], zipw::Build(entries))) {
        std::fprintf(stderr, "kiv-reduce: cannot write %s\n", paths[0].c_str());
        return 1;
    }
    return 0;
}
