// OverlapCheck: the extents of the entries seen so far, merged.
#include "archive/Overlaps.h"

#include <algorithm>
#include <iterator>

#include "archive/packdefs.h"

namespace {

constexpr int32_t kHeaderReadAhead = 4096;

// Sizes from a hostile directory must not wrap an extent round to a short one.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

OverlapCheck::OverlapCheck(const char* archivePath) : archive_(file_, kHeaderReadAhead) {
    open_ = archivePath && host::OpenForRead(archivePath, file_) == host::kErrNone;
}

bool OverlapCheck::Overlaps(uint64_t headerOffset, uint64_t packedSize) {
    if (!open_) return false;
    using packdefs::LocalHeader;
    const uint64_t start = headerOffset;
    uint64_t dataOffset = LocalHeader::kSize;
    uint8_t bytes[LocalHeader::kSize];
    if (archive_.Seek(static_cast<int64_t>(start)) &&
        archive_.Read(bytes, LocalHeader::kSize) == static_cast<int32_t>(LocalHeader::kSize)) {
        packdefs::LeCursor cursor(bytes);
        const LocalHeader header = LocalHeader::Read(cursor);
        if (header.signature == packdefs::kLocalHeaderSignature)
            dataOffset = header.DataOffset();
    }
    const uint64_t end = SaturatingAdd(SaturatingAdd(start, dataOffset), packedSize);
    if (seen_.empty()) {
        if (inOrder_.empty() || start > inOrder_.back().end) {
            inOrder_.push_back({start, end});
            return false;
        }
        if (start == inOrder_.back().end) {
            inOrder_.back().end = end;
            return false;
        }
        for (const Range& r : inOrder_) seen_.emplace_hint(seen_.end(), r.start, r.end);
        std::vector<Range>().swap(inOrder_);
    }
    return OverlapsOutOfOrder(start, end);
}

bool OverlapCheck::OverlapsOutOfOrder(uint64_t start, uint64_t end) {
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
