// The directory reader: end-record search, the sliding window, entry fields,
// and the recognition of archives behind an MS-DOS image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/ZipRead.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

struct Walk {
    int first = 0;
    std::vector<std::string> names;
    std::vector<int32_t> offsets;
};

// Walks a whole directory; the record must be empty afterwards.
Walk WalkAll(const std::string& path) {
    Walk w;
    ZipSearchRec rec;
    w.first = ZipFindFirst(path.c_str(), rec);
    int r = w.first;
    while (r == 0) {
        w.names.push_back(rec.Name);
        w.offsets.push_back(rec.HeaderOffset);
        r = ZipFindNext(rec);
    }
    EXPECT_EQ(rec.Buffer, nullptr);
    EXPECT_EQ(ZipFindNext(rec), -2);  // after the end: nothing, and harmless
    ZipFindClose(rec);
    return w;
}

// An end record whose directory offset is `offset`, as bytes of a comment.
std::string FakeEndRecord(uint32_t offset) {
    std::string r("PK\x05\x06", 4);
    r += std::string(12, '\0');
    for (int i = 0; i < 4; ++i) r += static_cast<char>((offset >> (8 * i)) & 0xFF);
    r += std::string(2, '\0');
    return r;
}

}  // namespace

TEST(ZipFindFirst, EndRecordSearch) {
    const std::vector<zipw::Entry> two = {zipw::Stored("a.txt", TextBytes(300, 1)),
                                          zipw::Stored("b.txt", TextBytes(200, 2))};
    struct Case {
        const char* what;
        zipw::Bytes bytes;
        int want;
        size_t entries;
    };
    zipw::Layout longComment;
    longComment.comment = std::string(6000, 'c');  // the record is outside the last 4 KB
    zipw::Layout fakeFar;  // a false record 30 bytes before the end: its comment does not reach the end
    fakeFar.comment = std::string(100, 'x') + FakeEndRecord(0) + std::string(8, 'y');
    zipw::Layout fakeNear;  // a false signature closer than 22 bytes to the end: ignored
    fakeNear.comment = std::string(100, 'x') + "PK\x05\x06" + std::string(10, 'y');
    zipw::Layout bigPrefix;  // a file larger than 4 KB, record in the last window
    bigPrefix.prefix = RandomBytes(9000, 3);

    zipw::Bytes onlyEnd = zipw::Build({});
    zipw::Bytes short21(onlyEnd.begin(), onlyEnd.begin() + 21);
    zipw::Bytes noEnd = zipw::Build(two);
    noEnd.resize(noEnd.size() - 22);
    zipw::Bytes endAt20 = TextBytes(20, 4);
    endAt20.insert(endAt20.end(), onlyEnd.begin(), onlyEnd.end());

    const Case cases[] = {
        {"plain", zipw::Build(two), 0, 2},
        {"record in an earlier window", zipw::Build(two, longComment), 0, 2},
        {"false record in the comment", zipw::Build(two, fakeFar), 0, 2},
        {"false signature in the last 21 bytes", zipw::Build(two, fakeNear), 0, 2},
        {"prefix larger than a window", zipw::Build(two, bigPrefix), 0, 2},
        {"only an end record (22 bytes)", onlyEnd, -2, 0},
        {"end record at position 20", endAt20, -2, 0},
        {"21 bytes", short21, -1, 0},
        {"empty file", {}, -1, 0},
        {"no end record", noEnd, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(WriteAll(dir / "t.zip", c.bytes));
        Walk w = WalkAll(dir / "t.zip");
        EXPECT_EQ(w.first, c.want);
        EXPECT_EQ(w.names.size(), c.entries);
    }
}

TEST(ZipFindFirst, MissingFileAndBadDirectoryOffsets) {
    TempDir dir;
    ZipSearchRec rec;
    EXPECT_EQ(ZipFindFirst((dir / "missing.zip").c_str(), rec), -1);
    EXPECT_EQ(rec.Buffer, nullptr);

    // Offsets that put the directory behind the end record or before the file.
    zipw::Bytes archive = zipw::Build({zipw::Stored("a.txt", TextBytes(100, 5))});
    for (uint32_t offset : {0x7FFFFFF0u, 0xFFFFFFFFu, static_cast<uint32_t>(archive.size())}) {
        SCOPED_TRACE(offset);
        zipw::Bytes bad = archive;
        for (int i = 0; i < 4; ++i)
            bad[bad.size() - 6 + i] = static_cast<uint8_t>((offset >> (8 * i)) & 0xFF);
        ASSERT_TRUE(WriteAll(dir / "bad.zip", bad));
        EXPECT_EQ(ZipFindFirst((dir / "bad.zip").c_str(), rec), 1);
        EXPECT_EQ(rec.Buffer, nullptr);
    }
    // An offset pointing at something that is not a central header, and a
    // directory size that does not lead to one either.
    zipw::Bytes bad = archive;
    bad[bad.size() - 6] = 1;
    bad[bad.size() - 5] = bad[bad.size() - 4] = bad[bad.size() - 3] = 0;
    bad[bad.size() - 10] = 5;
    ASSERT_TRUE(WriteAll(dir / "bad.zip", bad));
    EXPECT_EQ(ZipFindFirst((dir / "bad.zip").c_str(), rec), 1);
    EXPECT_EQ(rec.Buffer, nullptr);
}

TEST(ZipFindFirst, EntryFields) {
    TempDir dir;
    zipw::Entry dos = zipw::Stored("dir/sub/a.txt", TextBytes(1000, 6));
    dos.externalAttributes = 0x21;  // archive + read-only
    dos.centralExtra = RandomBytes(37, 7);
    dos.comment = "a comment with PK\x01\x02 inside";
    dos.dosTime = 0x3A6428C4;
    zipw::Entry unix = zipw::Stored("u.txt", TextBytes(10, 8));
    unix.versionMadeBy = 0x031E;  // Unix host
    unix.externalAttributes = 0x81A40021;
    zipw::Entry longName = zipw::Stored(std::string(150, 'L') + "/" + std::string(149, 'M'), {});
    zipw::Entry zero = zipw::Stored(std::string("abc\0def.txt", 11), TextBytes(5, 9));
    zipw::Entry deflated = zipw::Compressed("d.bin", 8, RandomBytes(40, 10), RandomBytes(90, 11), 0x0002);
    std::vector<uint32_t> offsets;
    ASSERT_TRUE(WriteAll(dir / "f.zip", zipw::Build({dos, unix, longName, zero, deflated}, {}, &offsets)));

    ZipSearchRec rec;
    ASSERT_EQ(ZipFindFirst((dir / "f.zip").c_str(), rec), 0);
    EXPECT_EQ(std::string(rec.Name), Native("dir/sub/a.txt"));
    EXPECT_EQ(rec.Attr, 0x21);
    EXPECT_EQ(rec.Time, 0x3A6428C4u);
    EXPECT_EQ(rec.Size, 1000);
    EXPECT_EQ(rec.PackedSize, 1000);
    EXPECT_EQ(rec.Crc, dos.crc);
    EXPECT_EQ(rec.Method, 0);
    EXPECT_EQ(rec.HeaderOffset, static_cast<int32_t>(offsets[0]));

    // The extra field and the comment were skipped whole.
    ASSERT_EQ(ZipFindNext(rec), 0);
    EXPECT_EQ(std::string(rec.Name), "u.txt");
    EXPECT_EQ(rec.Attr, 0);  // not an MS-DOS host: no attribute byte
    EXPECT_EQ(rec.HeaderOffset, static_cast<int32_t>(offsets[1]));

    ASSERT_EQ(ZipFindNext(rec), 0);
    EXPECT_EQ(std::string(rec.Name), Native(longName.name.substr(0, 259)));

    ASSERT_EQ(ZipFindNext(rec), 0);
    EXPECT_EQ(std::string(rec.Name), "abc");

    ASSERT_EQ(ZipFindNext(rec), 0);
    EXPECT_EQ(rec.Method, 8);
    EXPECT_EQ(rec.Flags, 0x0002);
    EXPECT_EQ(rec.PackedSize, 40);
    EXPECT_EQ(rec.Size, 90);
    EXPECT_EQ(rec.HeaderOffset, static_cast<int32_t>(offsets[4]));

    EXPECT_EQ(ZipFindNext(rec), 1);
    EXPECT_TRUE(rec.EndReached);
    EXPECT_EQ(rec.Buffer, nullptr);
}

TEST(ZipFindFirst, ForeignSeparatorsBecomeNative) {
    TempDir dir;
    ASSERT_TRUE(WriteAll(dir / "s.zip", zipw::Build({zipw::Stored("a\\b/c.txt", {})})));
    ZipSearchRec rec;
    ASSERT_EQ(ZipFindFirst((dir / "s.zip").c_str(), rec), 0);
    EXPECT_EQ(std::string(rec.Name), std::string("a") + host::kSep + "b" + host::kSep + "c.txt");
}

namespace {

// An archive of empty stored entries whose directory is exactly `dirBytes`
// long. Entries vary in size (names, extra fields, comments) so that some
// straddle the window's end; the last entry's comment takes up the rest.
std::vector<zipw::Entry> DirectoryOf(size_t dirBytes) {
    std::vector<zipw::Entry> entries;
    size_t used = 0;
    for (int i = 0;; ++i) {
        zipw::Entry e = zipw::Stored("f" + std::to_string(i) + std::string(i % 37, 'n') + ".txt", {});
        if (i % 5 == 1) e.centralExtra = RandomBytes(static_cast<size_t>(i % 23) * 4, i);
        if (i % 7 == 3) e.comment = std::string(static_cast<size_t>(i % 90), 'c');
        size_t len = 46 + e.name.size() + e.centralExtra.size() + e.comment.size();
        if (used + len + 46 + 20 > dirBytes) {
            zipw::Entry last = zipw::Stored("last-" + std::to_string(i) + ".txt", {});
            last.comment = std::string(dirBytes - used - 46 - last.name.size(), 'z');
            entries.push_back(last);
            return entries;
        }
        used += len;
        entries.push_back(e);
    }
}

// Open file descriptors of this process, where the system can tell them.
int OpenDescriptors() {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace

TEST(ZipFindNext, SlidingWindowYieldsEveryEntryOnceInOrder) {
    for (size_t dirBytes : {size_t{70000}, size_t{150000}, size_t{63996}, size_t{63995}}) {
        SCOPED_TRACE(dirBytes);
        TempDir dir;
        auto entries = DirectoryOf(dirBytes);
        std::vector<uint32_t> offsets;
        zipw::Bytes archive = zipw::Build(entries, {}, &offsets);
        ASSERT_TRUE(WriteAll(dir / "big.zip", archive));

        ZipSearchRec rec;
        ASSERT_EQ(ZipFindFirst((dir / "big.zip").c_str(), rec), 0);
        // Directory length + 4 of 64,000 or more: the window slides over the held file.
        EXPECT_EQ(rec.BufSize, dirBytes + 4 >= 64000 ? 64000 : dirBytes + 4);
        ZipFindClose(rec);

        Walk w = WalkAll(dir / "big.zip");
        ASSERT_EQ(w.names.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(w.names[i], entries[i].name) << "entry " << i;
            ASSERT_EQ(w.offsets[i], static_cast<int32_t>(offsets[i])) << "entry " << i;
        }
    }
}

TEST(ZipFindClose, ClosesTheHeldFile) {
    TempDir dir;
    ASSERT_TRUE(WriteAll(dir / "held.zip", zipw::Build(DirectoryOf(63996))));
    const std::string path = dir / "held.zip";
    const int before = OpenDescriptors();
    ZipSearchRec rec;
    ASSERT_EQ(ZipFindFirst(path.c_str(), rec), 0);
    ASSERT_EQ(rec.BufSize, 64000);
    host::File rewrite;
    if (host::kSep == '\\') {
        // Held open: Windows refuses an open that shares nothing until it is closed.
        EXPECT_NE(host::kErrNone, host::CreateForWrite(path.c_str(), rewrite));
    } else {
        EXPECT_EQ(OpenDescriptors(), before + 1);
    }
    ZipFindClose(rec);
    EXPECT_EQ(rec.Buffer, nullptr);
    ZipFindClose(rec);  // harmless on an empty record
    if (host::kSep == '\\') {
        EXPECT_EQ(host::kErrNone, host::CreateForWrite(path.c_str(), rewrite));
    } else {
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(ZipFindNext, CutOffDirectoryEndsTheWalk) {
    // The end record claims a directory that the file no longer holds whole:
    // the sliding window meets zeros, and the walk stops without a fault.
    TempDir dir;
    auto entries = DirectoryOf(150000);
    zipw::Bytes archive = zipw::Build(entries);
    const size_t dirStart = archive.size() - 22 - 150000;
    // Overwrite an entry in the middle with zeros: the walk ends there.
    std::fill(archive.begin() + static_cast<long>(dirStart + 100000),
              archive.begin() + static_cast<long>(dirStart + 100046), 0);
    ASSERT_TRUE(WriteAll(dir / "cut.zip", archive));
    ZipSearchRec rec;
    int r = ZipFindFirst((dir / "cut.zip").c_str(), rec);
    size_t n = 0;
    while (r == 0) {
        ++n;
        r = ZipFindNext(rec);
    }
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(rec.EndReached);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, entries.size());
}

TEST(LooksLikeZip, Cases) {
    // An MS-DOS header: "MZ", bytes in the last page, number of pages.
    auto stub = [](uint16_t lastPage, uint16_t pages, size_t total) {
        zipw::Bytes b = RandomBytes(total, 12);
        b[0] = 'M';
        b[1] = 'Z';
        b[2] = static_cast<uint8_t>(lastPage);
        b[3] = static_cast<uint8_t>(lastPage >> 8);
        b[4] = static_cast<uint8_t>(pages);
        b[5] = static_cast<uint8_t>(pages >> 8);
        return b;
    };
    auto behind = [](zipw::Bytes prefix) {
        zipw::Layout l;
        l.prefix = std::move(prefix);
        return zipw::Build({zipw::Stored("a.txt", TextBytes(50, 13))}, l);
    };
    zipw::Bytes plain = zipw::Build({zipw::Stored("a.txt", TextBytes(50, 13))});
    zipw::Bytes nine(plain.begin(), plain.begin() + 9);
    zipw::Bytes other = stub(100, 3, 1124);
    zipw::Bytes tail = RandomBytes(2000, 14);
    other.insert(other.end(), tail.begin(), tail.end());

    struct Case {
        const char* what;
        const char* file;
        zipw::Bytes bytes;
        bool want;
    };
    const Case cases[] = {
        {"archive", "a.zip", plain, true},
        {"fewer than 10 bytes", "nine.zip", nine, false},
        {"right behind the image (3 pages, 100 bytes)", "sfx.exe", behind(stub(100, 3, 1124)), true},
        {"one byte behind (3 full pages)", "plus1.exe", behind(stub(0, 3, 1537)), true},
        {"8 bytes behind", "gap.exe", behind(stub(16, 2, 536)), false},
        {"something else behind", "other.exe", other, false},
        {"no pages", "zero.exe", behind(stub(0, 0, 64)), false},
        {"MZ only", "mz.exe", zipw::Bytes{'M', 'Z', 0}, false},
        {"text", "t.txt", TextBytes(100, 15), false},
        {"no dot in the path", "archive", plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(WriteAll(dir / c.file, c.bytes));
        EXPECT_EQ(LooksLikeZip((dir / c.file).c_str()), c.want);
    }
}

TEST(LooksLikeZip, FolderIsNoArchiveAndBecomesCurrent) {
    CurrentDirGuard cwd;
    TempDir dir;
    const std::string folder = dir / "folder.zip";
    ASSERT_TRUE(host::CreateFolder(folder.c_str()));
    EXPECT_FALSE(LooksLikeZip((folder + host::kSep).c_str()));
    EXPECT_EQ(std::filesystem::equivalent(std::filesystem::current_path(), folder), true);
    EXPECT_FALSE(LooksLikeZip((dir / "missing.zip").c_str()));
    EXPECT_FALSE(LooksLikeZip((std::string(300, 'a') + ".zip").c_str()));  // no room: no archive
}

TEST(ZipFindNext, WhatEndsAWholeDirectory) {
    // Records that may follow the last central header, inserted in front of
    // the end record: only the known ones count as a directory's end.
    struct Case {
        const char* what;
        std::string record;
        bool endReached;
    };
    const Case cases[] = {
        {"end record", "", true},
        {"Zip64 end record", std::string("PK\x06\x06", 4) + std::string(52, '\0'), true},
        {"digital signature", std::string("PK\x05\x05\0\0", 6), true},
        {"something else", std::string("PK\x07\x07", 4) + std::string(52, '\0'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        zipw::Bytes archive = zipw::Build({zipw::Stored("a.txt", TextBytes(30, 1))});
        archive.insert(archive.end() - 22, c.record.begin(), c.record.end());
        ASSERT_TRUE(WriteAll(dir / "r.zip", archive));
        ZipSearchRec rec;
        ASSERT_EQ(ZipFindFirst((dir / "r.zip").c_str(), rec), 0);
        EXPECT_EQ(ZipFindNext(rec), 1);
        EXPECT_EQ(rec.EndReached, c.endReached);
    }
}
