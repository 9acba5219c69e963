// Folder extraction: folders, the summary, the names that are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

// The third value is the length that the prefix length handed to CheckEntryName plus the name may
// reach: 9 + 250 = 259 is accepted, 260 is refused.
const PathRules kWindows{'\\', true, 259};
const PathRules kPosix{'/', false, 259};

zipw::Entry WithBadCrc(zipw::Entry e) {
    // Flipping one bit of the stored CRC leaves the data readable but makes the check fail, so the
    // entry is counted as failed and its output is removed.
    e.crc ^= 0x00010000;
    return e;
}

}  // namespace

TEST(CheckEntryName, WindowsAndPosixRules) {
    struct Case {
        std::string name;
        NameVerdict windows, posix;
    };
    const std::string longName(250, 'x');
    // "{}" stands for a separator, so each case is run once with '\\' and once with '/', and the
    // rule set decides which verdict column applies.
    const Case cases[] = {
        {"a.txt", nvSafe, nvSafe},
        {"", nvEmpty, nvEmpty},
        {"a..b.txt", nvSafe, nvSafe},
        {"..", nvParent, nvParent},
        {"..{}x.txt", nvParent, nvParent},
        {"a{}..{}..{}x.txt", nvParent, nvParent},
        {"a{}..", nvParent, nvParent},
        {"{}a.txt", nvSafe, nvSafe},  // a leading separator only follows the target folder
        {"a{}.{}b", nvSafe, nvSafe},
        {"...{}x", nvParent, nvSafe},  // Windows drops trailing dots: ".." again
        {".. {}x", nvParent, nvSafe},
        {"c:x.txt", nvColon, nvSafe},
        {"a.txt:stream", nvColon, nvSafe},
        {"CON", nvDevice, nvSafe},
        {"con.txt", nvDevice, nvSafe},
        {"Nul.tar.gz", nvDevice, nvSafe},
        {"a{}aux{}b.txt", nvDevice, nvSafe},
        {"com1", nvDevice, nvSafe},
        {"LPT9.log", nvDevice, nvSafe},
        {"prn .txt", nvDevice, nvSafe},
        {"COM\xB9", nvDevice, nvSafe},
        {"com10", nvSafe, nvSafe},
        {"console.txt", nvSafe, nvSafe},
        {"lpt", nvSafe, nvSafe},
        {"a{}nul", nvDevice, nvSafe},
        {longName, nvSafe, nvSafe},               // 9 + 250 = 259: still fits
        {longName + "y", nvTooLong, nvTooLong},   // 260: refused, never cut
    };
    for (const Case& c : cases) {
        for (const PathRules& rules : {kWindows, kPosix}) {
            std::string name = c.name;
            // Each "{}" becomes one separator character; the search starts over from the front
            // after each replacement, which is fine because the replacement never brings "{}"
            // back.
            for (size_t p; (p = name.find("{}")) != std::string::npos;)
                name.replace(p, 2, 1, rules.sep);
            SCOPED_TRACE(name + (rules.windows ? " (Windows)" : " (POSIX)"));
            // 9 is the length of the target prefix that the name would be appended to, which is
            // how the 259 limit is reached in the last two cases.
            EXPECT_EQ(CheckEntryName(name, 9, rules), rules.windows ? c.windows : c.posix);
        }
    }
}

TEST(ForceFolder, CreatesMissingParentsOnly) {
    TempDir dir;
    const std::string base = dir.Path() + host::kSep;
    // With a final separator, every missing folder along the path is made.
    ForceFolder((base + Native("a/b/c/")).c_str());
    EXPECT_TRUE(FolderExists((dir / "a/b/c").c_str()));

    // Without the final separator the last character goes all the same.
    ForceFolder((base + Native("x/yz")).c_str());
    EXPECT_TRUE(FolderExists((dir / "x/y").c_str()));
    EXPECT_FALSE(Exists(dir / "x/yz"));

    // A doubled separator at the end: nothing is created.
    ForceFolder((base + "d" + host::kSep + host::kSep).c_str());
    EXPECT_FALSE(Exists(dir / "d"));

    // An empty path and a null one are accepted without making anything.
    ForceFolder("");
    ForceFolder(nullptr);
    EXPECT_FALSE(FolderExists((dir / "none").c_str()));
    ASSERT_TRUE(WriteAll(dir / "file", {1}));
    // FolderExists is false for a plain file, so these checks cannot pass because of a file that
    // happens to have the same name.
    EXPECT_FALSE(FolderExists((dir / "file").c_str()));
}

TEST(ListArchive, NamesAndOffsetsInDirectoryOrder) {
    TempDir dir;
    std::vector<uint32_t> offsets;
    // The third argument receives each entry's local header offset, in the order the entries are
    // built; these are compared against the listing below.
    auto bytes = zipw::Build({zipw::Stored("b.txt", TextBytes(100, 1)),
                              zipw::Stored("a/", {}), zipw::Stored("a/c.txt", TextBytes(5, 2)),
                              zipw::Stored("b.txt", TextBytes(3, 3))},
                             {}, &offsets);
    ASSERT_TRUE(WriteAll(dir / "l.zip", bytes));
    // The pre-filled item shows that ListArchive appends to the vector and keeps what was already
    // in it.
    std::vector<ArchiveItem> items(1);  // appended to, never cleared
    items[0].name = "kept";
    bool complete = false;
    EXPECT_TRUE(ListArchive((dir / "l.zip").c_str(), items, &complete));
    EXPECT_TRUE(complete);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].name, "kept");
    const char* names[] = {"b.txt", "a/", "a/c.txt", "b.txt"};
    for (size_t i = 0; i < 4; ++i) {
        // Names come back with the host's separator, and the duplicate "b.txt" is listed twice, in
        // directory order.
        EXPECT_EQ(items[i + 1].name, Native(names[i]));
        EXPECT_EQ(items[i + 1].headerOffset, static_cast<int32_t>(offsets[i]));
        // The two offsets are kept in different widths, and for an archive this small they must
        // agree.
        EXPECT_EQ(items[i + 1].directory.localHeaderOffset, static_cast<int64_t>(offsets[i]));
    }
    // A missing archive makes ListArchive return false and leaves the vector as it was.
    EXPECT_FALSE(ListArchive((dir / "missing.zip").c_str(), items));
    EXPECT_EQ(items.size(), 5u);

}

TEST(ExtractArchive, SummaryAndFiles) {
    const Bytes one = TextBytes(5000, 4), two = TextBytes(40000, 5), three = TextBytes(7, 6);
    // What a case expects on the host that runs it.
    const bool windows = host::kSep == '\\';
    struct Case {
        const char* what;
        std::vector<zipw::Entry> entries;
        int32_t extracted, failed, skipped;
        std::vector<std::string> present, absent;
    };
    // 300 characters goes past the 259 limit, so this name is skipped and never cut.
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"folder entry, then a file in it",
         {zipw::Stored("sub/", {}), zipw::Stored("sub/a.txt", one)}, 2, 0, 0, {"sub/a.txt"}, {}},
        {"file in a folder without an entry of its own",
         {zipw::Stored("sub2/deep/b.txt", two)}, 1, 0, 0, {"sub2/deep/b.txt"}, {}},
        {"a CRC failure does not stop the entries after it",
         {zipw::Stored("a.txt", one), WithBadCrc(zipw::Stored("bad.txt", two)),
          zipw::Stored("c.txt", three)},
         2, 1, 0, {"a.txt", "c.txt"}, {"bad.txt"}},
        {"parent components are skipped",
         {zipw::Stored("../x.txt", one), zipw::Stored("a/../../y.txt", one),
          zipw::Stored("..\\z.txt", one), zipw::Stored("a..b.txt", three)},
         1, 0, 3, {"a..b.txt"}, {"../x.txt", "../y.txt", "../z.txt"}},
        {"empty, too long and cut names are skipped",
         {zipw::Stored("", one), zipw::Stored(longName, one),
          zipw::Stored(std::string("ok.txt\0.exe", 11), two), zipw::Stored("ok.txt", three)},
         1, 0, 3, {"ok.txt"}, {}},
        {"names unsafe on Windows",
         {zipw::Stored("c:x.txt", one), zipw::Stored("con.txt", one), zipw::Stored("d/LPT1", one),
          zipw::Stored("f.txt", three)},
         windows ? 1 : 4, 0, windows ? 3 : 0, {"f.txt"}, {}},
        {"an unsupported method fails",
         {zipw::Compressed("m.bin", 11, one, one), zipw::Stored("e.txt", one),
          zipw::Stored("g.txt", three)},
         2, 1, 0, {"e.txt", "g.txt"}, {"m.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        CurrentDirGuard cwd;
        ASSERT_TRUE(WriteAll(dir / "in.zip", zipw::Build(c.entries)));
        const std::string target = dir / "out/";
        EntryReports seen;
        ExtractSummary s = ExtractArchive((dir / "in.zip").c_str(), target.c_str(), RecordEntry, &seen);
        EXPECT_TRUE(s.listed);
        EXPECT_TRUE(s.complete);
        // `entries` counts every name in the directory, skipped ones included, so it always equals
        // the number of entries built.
        EXPECT_EQ(s.entries, static_cast<int32_t>(c.entries.size()));
        EXPECT_EQ(s.extracted, c.extracted);
        EXPECT_EQ(s.failed, c.failed);
        EXPECT_EQ(s.skipped, c.skipped);
        ASSERT_EQ(seen.names.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(seen.names[i], Native(std::string(c.entries[i].name.c_str()).substr(0, 259)));
        for (const std::string& p : c.present) {
            Bytes got;
            EXPECT_TRUE(ReadAll(dir / ("out/" + p), got)) << p;
        }
        for (const std::string& p : c.absent) EXPECT_FALSE(Exists(dir / ("out/" + p))) << p;
        // A parent component that got through would have put x.txt or y.txt in `dir`, next to the
        // target folder.
        EXPECT_FALSE(Exists(dir / "x.txt"));
        EXPECT_FALSE(Exists(dir / "y.txt"));
    }
}

TEST(ExtractArchive, ContentAndResultsThroughTheCallback) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes one = TextBytes(70000, 7);
    zipw::Entry encrypted = zipw::Stored("enc.txt", one);
    // Bit 0 of the general-purpose flags marks an entry as encrypted, so the engine reports
    // urEncrypted for it and writes no file.
    encrypted.flags = 0x0001;
    ASSERT_TRUE(WriteAll(dir / "in.zip", zipw::Build({zipw::Stored("dir/", {}),
                                                      zipw::Stored("dir/one.txt", one), encrypted,
                                                      zipw::Stored("../up.txt", one)})));
    EntryReports seen;
    // A target without its final separator is accepted.
    ExtractSummary s = ExtractArchive((dir / "in.zip").c_str(), (dir / "t").c_str(), RecordEntry, &seen);
    // The results come in directory order: the folder, its file, the encrypted entry, then
    // "../up.txt", which is skipped.
    EXPECT_EQ(seen.results, (std::vector<int32_t>{urOk, urOk, urEncrypted, kEntrySkipped}));
    EXPECT_EQ(s.extracted, 2);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.skipped, 1);
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "t/dir/one.txt", got));
    EXPECT_EQ(got, one);
    EXPECT_TRUE(IsFolder(dir / "t/dir"));
}

TEST(ExtractArchive, NothingToListStillCreatesTheTarget) {
    TempDir dir;
    CurrentDirGuard cwd;
    ASSERT_TRUE(WriteAll(dir / "empty.zip", zipw::Build({})));
    // 500 bytes of text: a file with no archive structure in it.
    ASSERT_TRUE(WriteAll(dir / "text.zip", TextBytes(500, 8)));
    struct Case {
        const char* what;
        std::string archive;
        bool listed;
    };
    const Case cases[] = {
        {"missing archive", dir / "missing.zip", false},
        {"not an archive", dir / "text.zip", false},
        {"archive of no entries", dir / "empty.zip", false},  // it starts with no local header
        {"a folder", dir.Path(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target folder and its parents do not exist yet, and each case must create all of
        // them.
        const std::string target = dir / ("target" + std::to_string(n++) + "/a/b/");
        const std::string before = CurrentDir();
        ExtractSummary s = ExtractArchive(c.archive.c_str(), target.c_str());
        // Screening a folder's name may change the current folder; it has to be back where it was
        // once the call returns.
        EXPECT_EQ(CurrentDir(), before);  // also after screening a folder's name
        EXPECT_EQ(s.listed, c.listed);
        EXPECT_EQ(s.entries, 0);
        EXPECT_EQ(s.extracted + s.failed + s.skipped, 0);
        EXPECT_TRUE(IsFolder(target));
    }
}

TEST(ExtractArchive, DefectiveDirectoryIsNotComplete) {
    TempDir dir;
    CurrentDirGuard cwd;
    zipw::Bytes archive = zipw::Build({zipw::Stored("a.txt", TextBytes(100, 9)),
                                       zipw::Stored("b.txt", TextBytes(100, 10))});
    // Break the second central header's signature: the walk stops before it.
    const size_t second = archive.size() - 22 - (46 + 5);
    // Confirms that the offset landed on the signature's 'P' before changing anything.
    ASSERT_EQ(archive[second], 'P');
    // The third byte of "PK\1\2" is overwritten, so the walk no longer sees a central header here.
    archive[second + 2] = 9;
    ASSERT_TRUE(WriteAll(dir / "d.zip", archive));
    for (const bool fromDirectory : {false, true}) {
        SCOPED_TRACE(fromDirectory ? "sizes from the directory" : "sizes from the local headers");
        ExtractOptions options;
        options.fromDirectory = fromDirectory;
        const std::string out = dir / (fromDirectory ? "wide/" : "out/");
        ExtractSummary s = ExtractArchiveWith((dir / "d.zip").c_str(), out.c_str(), options);
        EXPECT_TRUE(s.listed);
        EXPECT_FALSE(s.complete);
        // Only the first entry is listed and extracted; `complete` reports that the walk ended
        // early.
        EXPECT_EQ(s.entries, 1);
        EXPECT_EQ(s.extracted, 1);
        EXPECT_TRUE(Exists(out + "a.txt"));
        EXPECT_FALSE(Exists(out + "b.txt"));
    }
}

// Relative archive and target paths keep their meaning from the first entry to
// the last, however deep the entries before reach; the caller's current
// folder is where it was afterwards.
TEST(ExtractArchive, RelativePaths) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes a = TextBytes(300, 11), b = TextBytes(400, 12), c = TextBytes(500, 13);
    ASSERT_TRUE(WriteAll(dir / "t.zip", zipw::Build({zipw::Stored("a.txt", a),
                                                     zipw::Stored("sub/deep/b.txt", b),
                                                     zipw::Stored("c.txt", c)})));
    // The archive and target names below are relative to this folder.
    ASSERT_TRUE(host::ChangeDirectory(dir.Path().c_str()));
    const std::string before = CurrentDir();
    EntryReports seen;
    const std::string target = std::string("out") + host::kSep;
    ExtractSummary s = ExtractArchive("t.zip", target.c_str(), RecordEntry, &seen);
    EXPECT_EQ(seen.results, (std::vector<int32_t>{urOk, urOk, urOk}));
    EXPECT_EQ(s.extracted, 3);
    EXPECT_EQ(CurrentDir(), before);
    // The tree is listed in sorted order with folders marked by a trailing '/', so the folders
    // made for sub/deep/b.txt show up as well.
    EXPECT_EQ(ListTree(dir / "out"),
              (std::vector<std::string>{"a.txt", "c.txt", "sub/", "sub/deep/", "sub/deep/b.txt"}));
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "out/sub/deep/b.txt", got));
    EXPECT_EQ(got, b);
}

// The end record's total against what the walk listed: a directory that lists
// fewer entries than announced has lost some, even when its headers run
// straight into the end record.
TEST(ExtractArchive, DirectoryListingFewerEntriesThanAnnouncedIsNotComplete) {
    struct Case {
        const char* what;
        uint16_t total;  // written into the end record
        bool complete;
    };
    // A total below the listed count, or 0xFFFF, is not treated as missing entries; only a total
    // above the number the walk listed clears `complete`.
    const Case cases[] = {
        {"as many as announced", 3, true},
        {"one more announced", 4, false},
        {"many more announced", 60000, false},
        {"fewer announced than listed", 2, true},
        {"the Zip64 mark says nothing", 0xFFFF, true},
    };
    TempDir dir;
    CurrentDirGuard cwd;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zipw::Bytes archive = zipw::Build({zipw::Stored("a.txt", TextBytes(100, 1)),
                                           zipw::Stored("b.txt", TextBytes(100, 2)),
                                           zipw::Stored("c.txt", TextBytes(100, 3))});
        const size_t end = archive.size() - 22;
        // The end record starts 22 bytes from the end, and its fourth signature byte is 6.
        ASSERT_EQ(archive[end + 3], 6);  // "PK\5\6"
        // Offsets 8 and 10 of the end record hold this disk's entry count and the total, each as
        // 16 bits little-endian, and both get the same value.
        for (size_t at : {end + 8, end + 10}) {  // this disk's count and the total
            archive[at] = static_cast<uint8_t>(c.total & 0xFF);
            archive[at + 1] = static_cast<uint8_t>(c.total >> 8);
        }
        const std::string path = dir / ("t" + std::to_string(n++) + ".zip");
        ASSERT_TRUE(WriteAll(path, archive));

        for (const bool fromDirectory : {false, true}) {
            ExtractOptions options;
            options.fromDirectory = fromDirectory;
            // `n` was already incremented for this case, so each case and each mode still gets a
            // folder of its own.
            const std::string out = dir / ("out" + std::to_string(n) + (fromDirectory ? "w/" : "/"));
            ExtractSummary s = ExtractArchiveWith(path.c_str(), out.c_str(), options);
            EXPECT_TRUE(s.listed);
            EXPECT_EQ(s.entries, 3);
            EXPECT_EQ(s.extracted, 3);
            EXPECT_EQ(s.complete, c.complete);
        }
        std::vector<ArchiveItem> items;
        // The flag starts out opposite to the expected value, so the check only passes if
        // ListArchive sets it.
        bool complete = !c.complete;
        EXPECT_TRUE(ListArchive(path.c_str(), items, &complete));
        EXPECT_EQ(complete, c.complete);
    }
}
