// UnzipEntry's outcomes: every way it fails and what each leaves behind, data
// descriptors, unsupported and encrypted entries, and the folder walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "engine/engine_state.h"
#include "tests/engine/entry_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

// Compares by filesystem identity rather than by text, so two spellings of one folder match; the
// error_code overload turns a failure, such as a missing path, into false instead of an exception.
bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// The engine's state once a call has returned: nothing held, nothing busy.
void ExpectEngineIdle() {
    // Checked after failures as well as successes, so any way out of the call that leaves a file
    // open, Slide set or the busy flag raised is caught here.
    EXPECT_FALSE(TheEngine().Busy);
    EXPECT_EQ(TheEngine().Slide, nullptr);
    EXPECT_FALSE(TheEngine().ArchiveFile.IsOpen());
    EXPECT_FALSE(TheEngine().OutputFile.IsOpen());
}

// One call of UnzipEntry as a failure case sets it up.
struct Call {
    std::string archive;
    std::string out;
    // 0x10 marks the entry as a directory, as the directory-entry cases below use it.
    uint16_t attributes = 0;
    // Signed so that the negative-offset case can be passed; it says where the entry starts in the
    // archive.
    int32_t offset = 0;
};

// One row of the failure table: prepare builds the archive and the call, Unzip must return want,
// and the temporary folder must then hold exactly tree.
struct FailureCase {
    const char* name;
    // Writes what the case needs into the folder and fills in the call.
    std::function<void(const TempDir&, Call&)> prepare;
    UnzipResult want;
    // Folders are listed with a trailing '/', as ListTree reports them; anything not listed here
    // must not exist afterwards.
    std::vector<std::string> tree;  // the folder's contents afterwards
    // True where the call gets as far as walking the output path's folders before it fails, as in
    // the cut-data and CRC cases that leave new/ and new/sub/ behind.
    bool walks;                     // false: the current directory must not move
};

// 1000 bytes, a count the cut-short case relies on.
const Bytes kContent = TextBytes(1000, 1);

// An archive holding one entry; `edit` adjusts the entry before writing.
void OneEntry(const TempDir& dir, Call& call, const std::function<void(zipw::Entry&)>& edit = {}) {
    // The 5-character name is counted by the cut-short case: 30 header bytes plus 5.
    zipw::Entry e = zipw::Stored("e.txt", kContent);
    if (edit) edit(e);
    call.archive = WriteArchive(dir, {e}).path;
    // Two folders that do not exist yet, so a case that gets past the checks shows it by leaving
    // new/ and new/sub/ behind.
    call.out = dir / "new/sub/out.txt";
}

zipw::Entry WithMethod(uint16_t method) {
    // The 300 random bytes only fill the entry; every case using this expects the method to be
    // refused before they would be decoded.
    return zipw::Compressed("e.bin", method, RandomBytes(300, 3), kContent);
}

const std::vector<FailureCase>& FailureCases() {
    // Built once on first use and kept for the whole run.
    static const std::vector<FailureCase> cases = {
        {"archive missing",
         [](const TempDir& d, Call& c) { c.archive = d / "none.zip"; c.out = d / "new/out.txt"; },
         urReadError, {}, false},
        {"archive is a folder",
         [](const TempDir& d, Call& c) {
             // A folder with an archive's name: opening it as the archive gives urReadError, and
             // the folder stays, listed as folder.zip/.
             std::filesystem::create_directory(d / "folder.zip");
             c.archive = d / "folder.zip";
             c.out = d / "new/out.txt";
         },
         urReadError, {"folder.zip/"}, false},
        {"offset past the end of the archive",
         [](const TempDir& d, Call& c) { OneEntry(d, c); c.offset = 100000; },
         urBadArchive, {"a.zip"}, false},
        {"negative offset",
         [](const TempDir& d, Call& c) { OneEntry(d, c); c.offset = -1; },
         urBadArchive, {"a.zip"}, false},
        {"fewer than 30 header bytes",
         [](const TempDir& d, Call& c) {
             OneEntry(d, c);
             Bytes all;
             ReadAll(c.archive, all);
             // 29 bytes, one short of the 30-byte fixed part of a local header, so the archive is
             // too small for even one header.
             all.resize(29);
             WriteAll(c.archive, all);
         },
         urBadArchive, {"a.zip"}, false},
        {"wrong signature at the offset",
         [](const TempDir& d, Call& c) { OneEntry(d, c); c.offset = 1; },
         urBadArchive, {"a.zip"}, false},
        {"method 7",
         [](const TempDir& d, Call& c) { OneEntry(d, c, [](zipw::Entry& e) { e = WithMethod(7); }); },
         urUnsupported, {"a.zip"}, false},
        {"method 9",
         [](const TempDir& d, Call& c) { OneEntry(d, c, [](zipw::Entry& e) { e = WithMethod(9); }); },
         urUnsupported, {"a.zip"}, false},
        {"method 40",
         [](const TempDir& d, Call& c) { OneEntry(d, c, [](zipw::Entry& e) { e = WithMethod(40); }); },
         urUnsupported, {"a.zip"}, false},
        {"method 9 as a directory entry",
         [](const TempDir& d, Call& c) {
             OneEntry(d, c, [](zipw::Entry& e) { e = WithMethod(9); });
             // The trailing separator makes this a directory entry; the method is still checked
             // first, so no folder is made.
             c.out = d / "new/sub/";
         },
         urUnsupported, {"a.zip"}, false},
        {"encrypted stored entry",
         [](const TempDir& d, Call& c) { OneEntry(d, c, [](zipw::Entry& e) { e.flags = 0x01; }); },
         urEncrypted, {"a.zip"}, false},
        {"encrypted entry of an unsupported method: the method is judged first",
         [](const TempDir& d, Call& c) {
             // Flag bit 0 is the encryption bit, set here on top of an unsupported method.
             OneEntry(d, c, [](zipw::Entry& e) { e = WithMethod(9); e.flags = 0x01; });
         },
         urUnsupported, {"a.zip"}, false},
        {"stored data cut short",
         [](const TempDir& d, Call& c) {
             OneEntry(d, c);
             Bytes all;
             ReadAll(c.archive, all);
             // 30 + 5 + 600 = 635 bytes: the header is whole, so the folders are made and the copy
             // begins, then the input runs out 400 bytes early; the case expects urReadError and
             // no out.txt.
             all.resize(30 + 5 + 600);  // header, name, 600 of the 1000 bytes
             WriteAll(c.archive, all);
         },
         urReadError, {"a.zip", "new/", "new/sub/"}, true},
        {"recorded CRC wrong",
         [](const TempDir& d, Call& c) {
             // Flipping the lowest bit makes the local header's CRC disagree with the data by one
             // bit, so all 1000 bytes are copied before the check fails, and out.txt must not be
             // left behind.
             OneEntry(d, c, [](zipw::Entry& e) { e.localCrc = e.crc ^ 1; });
         },
         urCrcError, {"a.zip", "new/", "new/sub/"}, true},
        {"output path names an existing folder",
         [](const TempDir& d, Call& c) {
             OneEntry(d, c);
             std::filesystem::create_directory(d / "existing");
             // No trailing separator, so the path is taken as a file to create; it names a folder
             // instead, which is left as it was.
             c.out = d / "existing";
         },
         urWriteError, {"a.zip", "existing/"}, false},
        {"a file stands where a folder is needed",
         [](const TempDir& d, Call& c) { OneEntry(d, c); c.out = d / "a.zip/out.txt"; },
         urWriteError, {"a.zip"}, true},
        {"empty output path",
         [](const TempDir& d, Call& c) { OneEntry(d, c); c.out = ""; },
         urWriteError, {"a.zip"}, false},
        {"output path of 260 characters",
         [](const TempDir& d, Call& c) {
             OneEntry(d, c);
             c.out = d / "long/";
             // Pads with 'x' to exactly 260 characters; the expected tree has no long/, so the
             // length is refused before any folder is made.
             c.out += std::string(260 - c.out.size(), 'x');
         },
         urWriteError, {"a.zip"}, false},
        {"directory entry of 259 characters: 260 with its separator",
         [](const TempDir& d, Call& c) {
             OneEntry(d, c);
             c.out = d / "long/";
             // 259 characters here; the separator added for a directory entry brings it to 260,
             // refused like the file path above.
             c.out += std::string(259 - c.out.size(), 'x');
             // 0x10 without a trailing separator makes this a directory entry.
             c.attributes = 0x10;
         },
         urWriteError, {"a.zip"}, false},
    };
    return cases;
}

TEST(UnzipEntryFailures, EachLeavesBehindWhatItShould) {
    for (const FailureCase& fc : FailureCases()) {
        // The case name tags every failure message from this iteration.
        SCOPED_TRACE(fc.name);
        HostDefaultsGuard hooks;
        TempDir dir;
        // Declared after dir, so it is destroyed first and the current directory is given back
        // before dir's destructor runs.
        CurrentDirGuard cwd;
        Call call;
        fc.prepare(dir, call);
        // Taken after prepare, so only Unzip's own change of directory is compared.
        const std::string before = CurrentDir();
        EXPECT_EQ(Unzip(call.archive, call.out, call.attributes, call.offset), fc.want);
        EXPECT_EQ(ListTree(dir.Path()), fc.tree);
        // Cases marked as walking are exempt from this check.
        if (!fc.walks) {
            EXPECT_EQ(CurrentDir(), before);
        }
        ExpectEngineIdle();
    }
}

TEST(UnzipEntryFailures, NullOutputPathCreatesNothing) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    // The Unzip helper takes strings, so the null output path goes to UnzipEntry directly; it must
    // be refused before any folder is made.
    EXPECT_EQ(UnzipEntry(call.archive.c_str(), nullptr, 0, 0, 0, 0), urWriteError);
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"a.zip"});
    ExpectEngineIdle();
}

TEST(UnzipEntryFailures, ReadOnlyExistingFileIsRefusedWithoutWalk) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    const std::string out = dir / "locked.txt";
    const Bytes old = TextBytes(50, 9);
    // Later checks compare the file against this content.
    ASSERT_TRUE(WriteAll(out, old));
    // The attribute is what counts, also for root (whom the permission bits
    // alone would not stop) and under Wine.
    ASSERT_TRUE(host::SetAttributes(out.c_str(), 0x01));
    const std::string before = CurrentDir();
    EXPECT_EQ(Unzip(call.archive, out), urWriteError);
    // The refusal comes before any walk, so the current directory is not even moved and given
    // back.
    EXPECT_EQ(CurrentDir(), before);
    Bytes now;
    ASSERT_TRUE(ReadAll(out, now));
    // The file keeps its 50 bytes: nothing was truncated or overwritten.
    EXPECT_EQ(now, old);
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"a.zip", "locked.txt"}));
}

// ------------------------------------------------------------ folder walk

TEST(FolderWalk, CreatesMissingFoldersFromTheRootAndGivesTheCurrentFolderBack) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    // Start elsewhere: the walk must not depend on the current directory.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    const std::string before = CurrentDir();
    // An absolute output path under dir, two folders deep, neither of which exists yet.
    EXPECT_EQ(Unzip(call.archive, dir / "A/B/file.txt"), urOk);
    EXPECT_EQ(ListTree(dir.Path()),
              (std::vector<std::string>{"A/", "A/B/", "A/B/file.txt", "a.zip"}));
    // Exact text match: the walk must put back the very directory it found, the temporary folder
    // chosen above, not dir.
    EXPECT_EQ(CurrentDir(), before);
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "A/B/file.txt", got));
    EXPECT_EQ(got, kContent);
}

TEST(FolderWalk, ExistingFoldersOnTheWayAreEnteredNotRecreated) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    std::filesystem::create_directories(dir / "A");
    // A file inside A shows that the existing folder is entered as it is, not replaced.
    ASSERT_TRUE(WriteAll(dir / "A/keep.txt", kContent));
    const std::string cwdBefore = CurrentDir();
    EXPECT_EQ(Unzip(call.archive, dir / "A/B/C/file.txt"), urOk);
    EXPECT_EQ(ListTree(dir.Path()),
              (std::vector<std::string>{"A/", "A/B/", "A/B/C/", "A/B/C/file.txt", "A/keep.txt",
                                        "a.zip"}));
    // Compared as folders rather than as text.
    EXPECT_TRUE(SameFolder(CurrentDir(), cwdBefore));
}

TEST(FolderWalk, DirectoryEntriesMakeFoldersOnly) {
    struct Row {
        const char* name;
        const char* path;
        uint16_t attributes;
    };
    // The three ways a directory entry is marked: a trailing separator, attribute 0x10, or both;
    // each must give the same folders and nothing else.
    const Row rows[] = {
        {"trailing separator", "A/B/", 0},
        {"attribute 0x10 without separator", "A/B", 0x10},
        {"attribute 0x10 and a trailing separator", "A/B/", 0x10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostDefaultsGuard hooks;
        TempDir dir;
        CurrentDirGuard cwd;
        Call call;
        OneEntry(dir, call);
        int notifications = 0;
        host::RegisterProgressReceiver(
            7, [](void* n, int16_t, uint16_t*) { ++*static_cast<int*>(n); }, &notifications);
        // Handle 7 routes progress to the receiver above; a directory entry copies no data, so the
        // count must stay 0.
        EXPECT_EQ(Unzip(call.archive, dir / row.path, row.attributes, 0, 7, 1), urOk);
        // B is made as a folder in every row, never as a file named B.
        EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"A/", "A/B/", "a.zip"}));
        EXPECT_EQ(notifications, 0);
        ExpectEngineIdle();
    }
}

TEST(FolderWalk, DirectoryEntryForAnExistingFolderIsOk) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    std::filesystem::create_directories(dir / "A/B");
    // An existing folder for a directory entry is success, and nothing more is created.
    EXPECT_EQ(Unzip(call.archive, dir / "A/B/"), urOk);
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"A/", "A/B/", "a.zip"}));
}

// A relative path walks from the current directory, and the walk gives that
// directory back, so the file is then created where the caller meant.
TEST(FolderWalk, RelativePathsResolveFromTheCallersFolder) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    // The relative paths below then resolve inside dir.
    std::filesystem::current_path(dir.Path());
    const std::string before = CurrentDir();
    EXPECT_EQ(Unzip(call.archive, Native("R/S/file.txt")), urOk);
    // A relative directory entry, made beside the S folder of the first call.
    EXPECT_EQ(Unzip(call.archive, Native("R/T/")), urOk);
    EXPECT_EQ(ListTree(dir.Path()),
              (std::vector<std::string>{"R/", "R/S/", "R/S/file.txt", "R/T/", "a.zip"}));
    EXPECT_EQ(CurrentDir(), before);
    // A relative archive path as well.
    EXPECT_EQ(Unzip("a.zip", Native("U/file.txt")), urOk);
    EXPECT_TRUE(Exists(dir / "U/file.txt"));
    EXPECT_EQ(CurrentDir(), before);
}

TEST(FolderWalk, PathsUpTo259CharactersAreServed) {
    TempDir dir;
    CurrentDirGuard cwd;
    Call call;
    OneEntry(dir, call);
    // Folder names stay short enough for every host's folder-path limit.
    std::string out = dir / "d/";
    // Pads to exactly 259 characters, the long part being the file name in the short folder d.
    out += std::string(259 - out.size(), 'f');
    ASSERT_EQ(out.size(), 259u);
    EXPECT_EQ(Unzip(call.archive, out), urOk);
    EXPECT_TRUE(Exists(out));

    std::string folder = dir / "e/";
    // 258 characters; with the separator added for a directory entry this is 259, one under the
    // 260 the failure table expects refused.
    folder += std::string(258 - folder.size(), 'g');
    EXPECT_EQ(Unzip(call.archive, folder, 0x10), urOk);
}

// ------------------------------------------------------------ data descriptors

struct DescriptorCase {
    const char* name;
    Bytes content;
    // Whether the descriptor begins with its signature.
    bool signature;
    std::optional<uint32_t> localCompressedSize;  // unset: 0, sizes left to the descriptor
    // When set, a bit of the CRC is flipped so that it disagrees with the data.
    bool wrongDescriptorCrc;
    UnzipResult want;
};

// Runs each case as an entry of `method` (0 or 8) followed by a second entry,
// so the bytes behind the descriptor are another header, as in real archives.
void RunDescriptorCases(uint16_t method, const std::vector<DescriptorCase>& cases) {
    for (const DescriptorCase& dc : cases) {
        SCOPED_TRACE(dc.name);
        TempDir dir;
        CurrentDirGuard cwd;
        // For method 8 the content is wrapped as deflate data by DeflateStored, so the descriptor
        // follows a known number of bytes.
        zipw::Entry e = method == 0 ? zipw::Stored("e.bin", dc.content)
                                    : zipw::Compressed("e.bin", 8, DeflateStored(dc.content), dc.content);
        e.descriptor = true;
        e.descriptorSignature = dc.signature;
        e.localCompressedSize = dc.localCompressedSize;
        // Bit 23 flipped: the recorded CRC then differs from the content's in one bit.
        if (dc.wrongDescriptorCrc) e.crc ^= 0x00800000;
        Archive a = WriteArchive(dir, {e, zipw::Stored("next.txt", kContent)});
        const std::string out = dir / "out.bin";
        EXPECT_EQ(Unzip(a.path, out), dc.want);
        // On success the output must equal the content; on any failure no output file may be left.
        if (dc.want == urOk) {
            Bytes got;
            ASSERT_TRUE(ReadAll(out, got));
            EXPECT_EQ(got, dc.content);
        } else {
            EXPECT_FALSE(Exists(out));
        }
    }
}

TEST(DataDescriptor, StoredEntries) {
    const Bytes text = TextBytes(100000, 5);
    const Bytes small = TextBytes(46, 6);
    // The case names give the reasons: without a signature the field taken as the CRC is the size,
    // hence urCrcError; and with sizes 0 a stored entry copies no bytes, so a non-empty content
    // cannot match.
    RunDescriptorCases(0, {
        {"sizes in the header, signature", text, true, uint32_t(text.size()), false, urOk},
        {"sizes in the header, no signature: the size is taken as the CRC", text, false,
         uint32_t(text.size()), false, urCrcError},
        {"sizes in the header, descriptor CRC wrong", small, true, uint32_t(small.size()), true,
         urCrcError},
        {"sizes 0, empty data", {}, true, std::nullopt, false, urOk},
        {"sizes 0 with data: nothing is copied", small, true, std::nullopt, false, urCrcError},
    });
}

TEST(DataDescriptor, DeflatedEntriesWithSizesZero) {
    const Bytes text = TextBytes(100000, 5);
    const Bytes small = TextBytes(46, 6);
    // Data of 5 + 2030 = 2035 bytes puts the descriptor's start 13 bytes before the first block's
    // end; 2041 and 2046 bytes put it 7 and 2 bytes before.
    RunDescriptorCases(8, {
        {"signature", text, true, std::nullopt, false, urOk},
        {"no signature: the compressed size is taken as the CRC", text, false, std::nullopt, false,
         urCrcError},
        {"descriptor CRC wrong", small, true, std::nullopt, true, urCrcError},
        // The data starts a 2048-byte block; 5 bytes of block header, then the
        // content, so these descriptors straddle the first block's end.
        {"descriptor across a block boundary (1)", TextBytes(2030, 7), true, std::nullopt, false, urOk},
        {"descriptor across a block boundary (2)", TextBytes(2036, 7), true, std::nullopt, false, urOk},
        {"descriptor across a block boundary (3)", TextBytes(2041, 7), true, std::nullopt, false, urOk},
    });
}

// ------------------------------------------------------------ fixtures

// Entries written by other ZIP tools; the hashes are the originals' SHA-256.
TEST(UnzipEntryFixtures, DescriptorsAndEncryptionFromOtherTools) {
    struct Row {
        const char* fixture;
        int32_t offset;
        UnzipResult want;
        const char* sha256;
    };
    // Rows with a hash must extract to content with that SHA-256; rows without one must leave the
    // folder empty.
    const Row rows[] = {
        // Info-ZIP streaming: stored, sizes in the header, CRC 0 there, descriptor with signature.
        {"gen/infozip/iz-dd-stream-stored.zip", 0, urOk,
         "47b05f5fe1eee72a585b7742ce269db146a70ad6858a517c4b797d758de91b93"},
        {"gen/infozip/iz-dd-stream-stored.zip", 129, urOk,
         "e8159fb6bc855a644c153de122310edf666e01343559cbdbfb7f8b60de103a37"},
        {"gen/infozip/iz-dd-stream-stored.zip", 8408, urOk,
         "559aead08264d5795d3909718cdd05abd49572e84fe55590eef31a88a08fdffd"},
        // Stored with sizes 0 in the local header: only the central directory
        // knows the size, and the engine never reads it.
        {"real/Zip.none.datadescriptors.zip", 0, urCrcError, nullptr},
        {"gen/infozip/iz-encrypted.zip", 0, urEncrypted, nullptr},
        // Deflated and encrypted.
        {"gen/infozip/iz-encrypted.zip", 141, urEncrypted, nullptr},
        {"gen/infozip/iz-encrypted.zip", 3603, urOk,
         "559aead08264d5795d3909718cdd05abd49572e84fe55590eef31a88a08fdffd"},
        {"gen/infozip/iz-dd-stream-deflate.zip", 0, urOk,
         "0683083ca3c5bcf1d25efdfc3b70039c81b6622172b37ed651efed4f6ac7c4f1"},
        {"gen/infozip/iz-dd-stream-deflate.zip", 31848, urOk,
         "559aead08264d5795d3909718cdd05abd49572e84fe55590eef31a88a08fdffd"},
    };
    const std::string fixtures = FixturesDir();
    for (const Row& row : rows) {
        // Fixture and offset together name the entry in failure messages, as one fixture file
        // serves several rows.
        SCOPED_TRACE(std::string(row.fixture) + " @" + std::to_string(row.offset));
        TempDir dir;
        CurrentDirGuard cwd;
        const std::string out = dir / "out.bin";
        // The archive is read where it lies in the fixtures folder, its relative name joined with
        // the host separator.
        EXPECT_EQ(Unzip(fixtures + host::kSep + Native(row.fixture), out, 0, row.offset), row.want);
        Bytes got;
        if (row.sha256) {
            ASSERT_TRUE(ReadAll(out, got));
            EXPECT_EQ(Sha256Hex(got), row.sha256);
        } else {
            // Every row without a hash expects a failure, and none may leave output behind.
            EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{});
        }
    }
}

}  // namespace
