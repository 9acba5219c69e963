// What the compressor tools (kiv-implode, kiv-shrink, kiv-reduce) share:
// reading the files named on the command line and writing them as one archive.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/zipwriter.h"

namespace compress {

// Makes the entry of one file, given its entry name and its content.
using MakeEntry = std::function<zipw::Entry(const std::string& name, const zipw::Bytes& content)>;

// Writes the archive paths[0] with one entry per file paths[1..], each named
// after its argument without leading "/" or "./". Messages name `tool`.
// Returns the tool's exit status: 0, or 1 when a file cannot be read or written.
int WriteArchive(const char* tool, const std::vector<std::string>& paths, const MakeEntry& make);

}  // namespace compress
