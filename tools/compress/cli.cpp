/*
 * Builds one archive from the command-line paths. Each input after the first is read, refused if
 * it is larger than 0x7FFFFFFF bytes, and turned into an entry by the caller's MakeEntry under a
 * cleaned name. The entry list is then built and written to paths[0]. The first failure prints a
 * message and returns 1, and nothing is written after a failed read.
 */
#include "tools/compress/cli.h"

#include <cstdio>

namespace compress {

namespace {

// Strips every leading "/" first, then every leading "./", so "/./a/b" becomes "a/b"; a "../"
// prefix is left as it is.
std::string EntryName(std::string path) {
    while (!path.empty() && path[0] == '/') path.erase(0, 1);
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
}

}  // namespace

int WriteArchive(const char* tool, const std::vector<std::string>& paths, const MakeEntry& make) {
    std::vector<zipw::Entry> entries;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        zipw::Bytes content;
        if (!zipw::ReadFile(paths[i], content)) {
            std::fprintf(stderr, "%s: cannot read %s\n", tool, paths[i].c_str());
            return 1;
        }
        if (content.size() > 0x7FFFFFFFu) {
            std::fprintf(stderr, "%s: %s is too large for a ZIP entry\n", tool, paths[i].c_str());
            return 1;
        }
        entries.push_back(make(EntryName(paths[i]), content));
    }
    if (!zipw::WriteFile(paths[0], zipw::Build(entries))) {
        std::fprintf(stderr, "%s: cannot write %s\n", tool, paths[0].c_str());
        return 1;
    }
    return 0;
}

}  // namespace compress
