// The archive tests' own judgement of overlapping entries, independent of
// OverlapCheck: every pair of entries compared.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/ZipExtract.h"
#include "tests/support/testing.h"

// For each entry, in directory order, whether its local header, name, extra
// field or compressed data (sizes from the directory, lengths from the local
// header) overlap those of an entry before it: every pair compared.
inline std::vector<bool> OverlapsEarlier(const std::string& archive) {
    std::vector<ArchiveItem> items;
    ListArchive(archive.c_str(), items);
    testing_support::Bytes bytes;
    testing_support::ReadAll(archive, bytes);
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    for (const ArchiveItem& item : items) {
        const uint64_t start = static_cast<uint32_t>(item.headerOffset);
        uint64_t end = start + 30 + static_cast<uint32_t>(item.packedSize);
        if (start + 30 <= bytes.size() && bytes[start] == 'P' && bytes[start + 1] == 'K' &&
            bytes[start + 2] == 3 && bytes[start + 3] == 4)
            end += (bytes[start + 26] | bytes[start + 27] << 8) + (bytes[start + 28] | bytes[start + 29] << 8);
        extents.emplace_back(start, end);
    }
    std::vector<bool> overlaps(items.size(), false);
    for (size_t i = 0; i < extents.size(); ++i)
        for (size_t j = 0; j < i && !overlaps[i]; ++j)
            overlaps[i] = extents[i].first < extents[j].second && extents[j].first < extents[i].second;
    return overlaps;
}
