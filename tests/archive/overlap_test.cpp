// Entries whose local header or data overlap those of an earlier entry (the
// zip bomb made of one kernel that many directory entries point at) are not
// extracted; archives whose entries merely come in another order are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/Overlaps.h"
#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "tests/support/testing.h"
#include "tests/support/zip_pieces.h"
#include "tools/zipwriter.h"

using namespace testing_support;
using zip_pieces::Pieces;
using zip_pieces::Put32;

namespace {

// A local header and data of one stored entry, as bytes to hide inside
// another entry's data.
Bytes LocalEntryBytes(const std::string& name, const Bytes& content) {
    // Only the front of the built single-entry archive is kept; the directory records and anything
    // after them are dropped.
    Pieces p(zipw::Build({zipw::Stored(name, content)}));
    return p.front;
}

// Different sizes and seeds per constant, so an entry that picked up another entry's data would
// read back different bytes.
const Bytes kA = TextBytes(3000, 51), kB = TextBytes(2000, 52), kC = TextBytes(1000, 53);

struct Case {
    const char* what;
    // Built on demand, so every run writes the archive fresh into its own temporary folder.
    std::function<Bytes()> archive;
    std::vector<std::string> names;  // in directory order
    // Compared with the codes RecordEntry collects, one per directory record and in that order.
    std::vector<int32_t> results;    // ExtractArchive's, in directory order
    // Where the sizes from the directory give another result (empty: the same).
    std::vector<int32_t> fromDirectory = {};
};

std::vector<Case> Cases() {
    return {
        {"one kernel, many directory entries (the zip bomb)",
         [] {
             // The other 39 records are copies of record 0 under new names, so all 40 point at the
             // same local header and data.
             Pieces p(zipw::Build({zipw::Stored("k00", kA)}));
             for (int i = 1; i < 40; ++i) {
                 // Four bytes hold "k" and two digits plus the terminator; i stays below 40, so
                 // the name never needs more.
                 char name[4];
                 std::snprintf(name, sizeof name, "k%02d", i);
                 p.records.push_back(Pieces::Renamed(p.records[0], name));
             }
             return p.Join();
         },
         {}, {}},  // filled in below: the first extracted, 39 overlaps
        {"a record pointing at an earlier entry's header",
         [] {
             Pieces p(zipw::Build({zipw::Stored("a.txt", kA), zipw::Stored("b.txt", kB),
                                   zipw::Stored("c.txt", kC)}));
             // c.txt now shares a.txt's extent exactly, while b.txt in between is untouched and
             // still extracts.
             Pieces::SetOffset(p.records[2], Pieces::Offset(p.records[0]));
             return p.Join();
         },
         {"a.txt", "b.txt", "c.txt"}, {urOk, urOk, kEntryOverlaps}},
        {"a local header inside another entry's data, listed after it",
         [] {
             const Bytes inner = LocalEntryBytes("in.txt", kB);
             Bytes outer = kA;
             outer.insert(outer.begin() + 100, inner.begin(), inner.end());
             Pieces p(zipw::Build({zipw::Stored("outer.bin", outer), zipw::Stored("in.txt", kB)}));
             // 30 is the fixed local header, 9 the length of "outer.bin" and 100 the insert point,
             // so the record lands on the copied header; with outer.bin at offset 0 that is 139.
             // The header found there is genuine, so only the overlap check can reject it.
             Pieces::SetOffset(p.records[1], Pieces::Offset(p.records[0]) + 30 + 9 + 100);
             return p.Join();
         },
         {"outer.bin", "in.txt"}, {urOk, kEntryOverlaps}},
        {"a local header inside another entry's data, listed before it",
         [] {
             const Bytes inner = LocalEntryBytes("in.txt", kB);
             Bytes outer = kA;
             outer.insert(outer.begin() + 100, inner.begin(), inner.end());
             Pieces p(zipw::Build({zipw::Stored("outer.bin", outer), zipw::Stored("in.txt", kB)}));
             Pieces::SetOffset(p.records[1], Pieces::Offset(p.records[0]) + 30 + 9 + 100);
             // in.txt now comes first in the directory and has nothing earlier to collide with, so
             // it extracts and outer.bin is the one rejected: judgement follows directory order,
             // not file order.
             std::swap(p.records[0], p.records[1]);
             return p.Join();
         },
         {"in.txt", "outer.bin"}, {urOk, kEntryOverlaps}},
        {"data reaching into the next entry's header",
         [] {
             Pieces p(zipw::Build({zipw::Stored("a.txt", kA), zipw::Stored("b.txt", kB)}));
             // The directory claims one byte more data for a.txt than it has.
             Put32(p.records[0], 20, static_cast<uint32_t>(kA.size() + 1));
             return p.Join();
         },
         // The stored copy of a.txt reads the byte too when its size comes
         // from the directory.
         {"a.txt", "b.txt"}, {urOk, kEntryOverlaps}, {urCrcError, kEntryOverlaps}},
        {"an overlap reached through a shuffled directory",
         [] {
             Pieces p(zipw::Build({zipw::Stored("a.txt", kA), zipw::Stored("b.txt", kB),
                                   zipw::Stored("c.txt", kC), zipw::Stored("d.txt", kC)}));
             Pieces::SetOffset(p.records[1], Pieces::Offset(p.records[3]));  // b.txt -> d's header
             // Directory order becomes c, d, a, b. d.txt is already claimed when b.txt arrives
             // pointing at the same header, so b.txt is rejected, although in file order b's
             // header precedes d's.
             p.records = {p.records[2], p.records[3], p.records[0], p.records[1]};
             return p.Join();
         },
         {"c.txt", "d.txt", "a.txt", "b.txt"}, {urOk, urOk, urOk, kEntryOverlaps}},
        {"directory in reverse file order: no overlap",
         [] {
             Pieces p(zipw::Build({zipw::Stored("a.txt", kA), zipw::Stored("b.txt", kB),
                                   zipw::Stored("c.txt", kC)}));
             // The extents are disjoint, so a jump backwards in file position by itself must not
             // count as an overlap.
             p.records = {p.records[2], p.records[1], p.records[0]};
             return p.Join();
         },
         {"c.txt", "b.txt", "a.txt"}, {urOk, urOk, urOk}},
        {"data descriptors between the entries",
         [] {
             zipw::Entry a = zipw::Stored("a.txt", kA), b = zipw::Stored("b.txt", kB);
             // The descriptor bytes follow each entry's data and lie in gaps between extents,
             // which the check must not mistake for overlaps.
             a.descriptor = b.descriptor = true;
             a.localCompressedSize = static_cast<uint32_t>(kA.size());  // stored: sizes in the header
             b.localCompressedSize = static_cast<uint32_t>(kB.size());
             return zipw::Build({a, b, zipw::Stored("c.txt", kC)});
         },
         {"a.txt", "b.txt", "c.txt"}, {urOk, urOk, urOk}},
        {"behind a stub",
         [] {
             // An MS-DOS image of 3 pages with 100 bytes in the last: 1124 bytes.
             zipw::Layout stub;
             stub.prefix = RandomBytes(1124, 54);
             const uint8_t image[] = {'M', 'Z', 100, 0, 3, 0};
             // Only the first six bytes are set (signature, bytes in the last page, page count,
             // all little-endian); the rest of the prefix stays random.
             std::copy(std::begin(image), std::end(image), stub.prefix.begin());
             return zipw::Build({zipw::Stored("a.txt", kA), zipw::Stored("b.txt", kB)}, stub);
         },
         {"a.txt", "b.txt"}, {urOk, urOk}},
    };
}

TEST(Overlaps, JudgedFromTheDirectoryBeforeExtracting) {
    // The installer's extraction (offsets and sizes of 32 bits, local headers
    // read by the engine) and the tool's (full width from the directory).
    for (const bool fromDirectory : {false, true}) {
        // Taken by value because the bomb case fills in its names and results below.
        for (Case c : Cases()) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(fromDirectory ? "sizes from the directory" : "sizes from the local headers");
            // k00 is extracted and the 39 copies behind it are reported as overlaps.
            if (c.names.empty()) {  // the bomb
                for (int i = 0; i < 40; ++i) {
                    char name[4];
                    std::snprintf(name, sizeof name, "k%02d", i);
                    c.names.push_back(name);
                    c.results.push_back(i == 0 ? urOk : kEntryOverlaps);
                }
            }
            // Only the data-reaching case gives a different list when sizes come from the
            // directory.
            const std::vector<int32_t>& results =
                fromDirectory && !c.fromDirectory.empty() ? c.fromDirectory : c.results;
            TempDir dir;
            CurrentDirGuard cwd;
            ASSERT_TRUE(WriteAll(dir / "in.zip", c.archive()));
            EntryReports seen;
            ExtractOptions options;
            options.fromDirectory = fromDirectory;
            options.onEntry = RecordEntry;
            options.context = &seen;
            const ExtractSummary s =
                ExtractArchiveWith((dir / "in.zip").c_str(), (dir / "out/").c_str(), options);
            // A rejected entry does not stop the run: every case still completes.
            EXPECT_TRUE(s.complete);
            EXPECT_EQ(seen.names, c.names);
            EXPECT_EQ(seen.results, results);
            int extracted = 0;
            for (size_t i = 0; i < c.names.size(); ++i) {
                if (results[i] == kEntryOverlaps) {
                    // Not written at all (the one extracted under that name, if any, is another entry).
                    if (std::count(c.names.begin(), c.names.end(), c.names[i]) == 1) {
                        EXPECT_FALSE(Exists(dir / ("out/" + c.names[i]))) << c.names[i];
                    }
                } else if (results[i] == urOk) {
                    ++extracted;
                    EXPECT_TRUE(Exists(dir / ("out/" + c.names[i]))) << c.names[i];
                }
            }
            EXPECT_EQ(s.extracted, extracted);
            // Every result other than urOk is counted as failed here, overlaps and CRC errors
            // alike.
            EXPECT_EQ(s.failed, static_cast<int32_t>(c.names.size()) - extracted);
        }
    }
}

// The check alone, entry by entry as a walk hands them over.
TEST(Overlaps, CheckedEntryByEntry) {
    TempDir dir;
    Pieces p(zipw::Build({zipw::Stored("a.txt", kA), zipw::Stored("b.txt", kB)}));
    // c.txt copies b.txt's record and d.txt copies a.txt's, so the two later records hit extents
    // already handed over, hence {false, false, true, true}.
    p.records.push_back(Pieces::Renamed(p.records[1], "c.txt"));
    p.records.push_back(Pieces::Renamed(p.records[0], "d.txt"));
    ASSERT_TRUE(WriteAll(dir / "in.zip", p.Join()));
    std::vector<ArchiveItem> items;
    ASSERT_TRUE(ListArchive((dir / "in.zip").c_str(), items));
    ASSERT_EQ(items.size(), 4u);
    // The check remembers each extent it is given, so calls must follow directory order as here.
    OverlapCheck check((dir / "in.zip").c_str());
    const bool expected[] = {false, false, true, true};
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(check.Overlaps(static_cast<uint64_t>(items[i].directory.localHeaderOffset),
                                 items[i].directory.compressedSize),
                  expected[i])
            << items[i].name;
}

// The check's extents alone, in a file without local headers: each entry
// counts its fixed 30 bytes and its data.
struct Extent {
    // Start of the local header and size of the data; an extent covers offset up to but not
    // including offset + 30 + packed.
    uint64_t offset, packed;
};

std::vector<bool> CheckAll(const std::string& file, const std::vector<Extent>& entries) {
    // A fresh check per list, so extents from one row never leak into the next.
    OverlapCheck check(file.c_str());
    std::vector<bool> got;
    for (const Extent& e : entries) got.push_back(check.Overlaps(e.offset, e.packed));
    return got;
}

// Worked rows: {0,10} covers 0..40, so {40,0} only touches it; {50,100} covers 50..180 and {60,1}
// starts inside it; in reverse order {100,71} ends at 201, one byte into {200,0}; {540,0} covers
// 540..570, so {545,0} overlaps.
TEST(Overlaps, ExtentsInAndOutOfFileOrder) {
    struct Row {
        const char* what;
        std::vector<Extent> entries;
        std::vector<bool> overlaps;
    };
    const Row rows[] = {
        {"in file order, touching", {{0, 10}, {40, 0}, {70, 5}}, {false, false, false}},
        {"in file order, gaps between (data descriptors)", {{0, 10}, {56, 10}, {112, 10}},
         {false, false, false}},
        {"in order, then one inside the last", {{0, 10}, {50, 100}, {60, 1}}, {false, false, true}},
        {"in order, then one inside the first", {{0, 100}, {200, 10}, {300, 10}, {20, 1}},
         {false, false, false, true}},
        {"in order, then one in a gap, then one across it", {{0, 10}, {100, 10}, {50, 5}, {80, 30}},
         {false, false, false, true}},
        {"reverse order, touching", {{200, 0}, {140, 30}, {0, 110}}, {false, false, false}},
        {"reverse order, reaching into the one after", {{200, 0}, {100, 71}}, {false, true}},
        {"the same entry twice", {{0, 10}, {100, 10}, {100, 10}}, {false, false, true}},
        {"out of order, then in order again past everything",
         {{100, 10}, {0, 10}, {500, 10}, {540, 0}, {545, 0}},
         {false, false, false, false, true}},
        {"a size that would wrap past 2^64 covers the rest of the file",
         {{100, UINT64_MAX}, {200, 10}},
         {false, true}},
        {"a size that would wrap, out of order", {{1000, 10}, {100, UINT64_MAX - 50}, {5000, 1}},
         {false, true, true}},
    };
    TempDir dir;
    // An empty file offers no local headers, so each extent is only the fixed 30 bytes plus
    // packed.
    ASSERT_TRUE(WriteAll(dir / "empty", Bytes{}));
    for (const Row& row : rows)
        EXPECT_EQ(CheckAll(dir / "empty", row.entries), row.overlaps) << row.what;
}

// Runs in file order broken up by jumps back, against every pair compared.
TEST(Overlaps, ExtentsAgainstEveryPairCompared) {
    TempDir dir;
    ASSERT_TRUE(WriteAll(dir / "empty", Bytes{}));
    // A fixed seed keeps every round reproducible, and the failing round number is printed.
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        std::vector<Extent> entries;
        uint64_t at = random() % 1000;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            // About one entry in six jumps to a new place, often behind earlier extents.
            if (random() % 6 == 0) at = random() % 4000;  // a jump, often backwards
            const uint64_t packed = random() % 3 == 0 ? 0 : random() % 120;
            entries.push_back({at, packed});
            // The next entry starts where this extent ends, plus a gap of up to 39 bytes a third
            // of the time left at 0, so only jumps can make overlaps.
            at += 30 + packed + (random() % 3 == 0 ? 0 : random() % 40);
        }
        std::vector<bool> expected;
        for (size_t i = 0; i < entries.size(); ++i) {
            bool overlaps = false;
            // The same half-open comparison against every earlier entry, independent of
            // OverlapCheck.
            const uint64_t start = entries[i].offset, end = start + 30 + entries[i].packed;
            for (size_t j = 0; j < i; ++j)
                overlaps |=
                    start < entries[j].offset + 30 + entries[j].packed && entries[j].offset < end;
            expected.push_back(overlaps);
        }
        ASSERT_EQ(CheckAll(dir / "empty", entries), expected) << "round " << round;
    }
}

}  // namespace
