// Tells, entry by entry, whether an entry's bytes in the archive overlap
// those of an entry listed before it: a zip bomb's way of making one piece of
// data count many times.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/read_ahead.h"
#include "platform/host.h"

// Entries are handed over in directory order, each judged against those
// before it, so an extraction can judge each one as its walk reaches it. An
// entry's extent is its local header, name, extra field and compressed data
// (a data descriptor is not counted); the lengths of name and extra field
// come from the local header (30 bytes read per entry), and an entry whose
// header cannot be read counts its fixed 30 bytes and its data.
class OverlapCheck {
public:
    // An archive that cannot be opened has no overlaps to tell.
    explicit OverlapCheck(const char* archivePath);
    OverlapCheck(const OverlapCheck&) = delete;
    OverlapCheck& operator=(const OverlapCheck&) = delete;

    // True when the entry at `headerOffset` with `packedSize` bytes of data
    // overlaps an entry handed over before; it joins them either way.
    bool Overlaps(uint64_t headerOffset, uint64_t packedSize);

private:
    struct Range {
        uint64_t start, end;
    };
    // Judges and joins an extent once the ranges are in the tree.
    bool OverlapsOutOfOrder(uint64_t start, uint64_t end);

    host::File file_;
    bool open_ = false;
    // Local headers come mostly in file order, 30 bytes each: a small buffer
    // serves dozens of small entries per read.
    ReadAhead archive_;
    // The union of the extents seen so far, as disjoint ranges that do not
    // touch. While every entry starts at or after the end of those before it
    // (nearly every archive, gaps for data descriptors included), the ranges
    // sit in `inOrder_`, sorted by construction: an entry is judged against
    // the last one and joined to it or appended, without a search or an
    // allocation per entry. The first entry that starts earlier moves them
    // into `seen_` (start -> end), which takes over for good: the list is in
    // use while the tree is empty.
    std::vector<Range> inOrder_;
    std::map<uint64_t, uint64_t> seen_;
};
