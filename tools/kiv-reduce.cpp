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
#include "tools/compress/cli.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kiv-reduce [-1|-2|-3|-4] [--no-followers] [--chain N] ARCHIVE FILE...\n");
    return 2;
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

    return compress::WriteArchive("kiv-reduce", paths, [&](const std::string& name, const zipw::Bytes& content) {
        const zipw::Bytes packed = reduce::Compress(content.data(), content.size(), options);
        return zipw::Compressed(name, reduce::Method(options), packed, content);
    });
}
