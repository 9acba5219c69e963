// OverlapCheck: the extents of the entries seen so far, merged.
#include "archive/Overlaps.h"

#include <algorithm>
#include <iterator>

#include "archive/packdefs.h"

OverlapCheck::OverlapCheck(const char* archivePath) : archive_(file_) {
    open_ = archivePath && host::OpenForRead(archivePath, file_) == host::kErrNone;
}

bool OverlapCheck::Overlaps(uint64_t headerOffset, uint64_t packedSize) {
    if (!open_) return false;
    using packdefs::LocalHeader;
    uint64_t start = headerOffset;
    uint64_t end = start + LocalHeader::kSize + packedSize;
    uint8_t bytes[LocalHeader::kSize];
    if (archive_.Seek(static_cast<int64_t>(start)) &&
        archive_.Read(bytes, LocalHeader::kSize) == static_cast<int32_t>(LocalHeader::kSize)) {
        packdefs::LeCursor cursor(bytes);
        const LocalHeader header = LocalHeader::Read(cursor);
        if (header.signature == packdefs::kLocalHeaderSignature)
            end = start + header.DataOffset() + packedSize;
    }
    // The first range that ends after the entry starts, if any, is the only
    // one that can begin before it and reach into it.
    auto it = seen_.upper_bound(start);
    if (it != seen_.begin() && std::prev(it)->second > start) --it;
    const bool overlaps = it != seen_.end() && it->first < end;
    // Merge the entry with every range it overlaps or touches.
    it = seen_.upper_bound(start);
    if (it != seen_.begin() && std::prev(it)->second >= start) --it;
    while (it != seen_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = seen_.erase(it);
    }
    seen_.emplace(start, end);
    return overlaps;
}
