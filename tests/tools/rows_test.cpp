// kiv-unzip on archives as real writers make them, each made here from
// scratch with our own writer: folder names ending "//", empty archives,
// archives behind programs, "PK 5 6" in a comment, Zip64, stored entries with
// a descriptor, absolute names, Unix modes, times and links, and the words
// the tool prints. -t and -d must agree on each, and where Info-ZIP unzip is
// installed its -t verdict must agree too.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/crc32.h"
#include "tests/support/command.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool HaveUnzip() { return RunCommand("unzip -v >/dev/null").status == 0; }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A Unix entry (host 3) with a mode and, optionally, an extended time stamp.
zipw::Entry UnixEntry(const std::string& name, const Bytes& content, uint32_t mode,
                      int64_t mtime = -1) {
    zipw::Entry e = zipw::Stored(name, content);
    e.versionMadeBy = 3 << 8 | 30;
    e.externalAttributes = mode << 16;
    if (mtime >= 0) {
        for (zipw::Bytes* extra : {&e.localExtra, &e.centralExtra}) {
            const uint8_t t[] = {0x55, 0x54, 5, 0, 1, static_cast<uint8_t>(mtime),
                                 static_cast<uint8_t>(mtime >> 8), static_cast<uint8_t>(mtime >> 16),
                                 static_cast<uint8_t>(mtime >> 24)};
            extra->insert(extra->end(), t, t + sizeof t);
        }
    }
    return e;
}

// An end record whose directory offset is 0, for a comment.
std::string FakeEndRecord() {
    std::string r("PK\x05\x06", 4);
    return r + std::string(18, '\0');
}

// Bytes written at `position` of a new file, behind a hole (sparse where the
// file system allows: nothing is written there).
bool WriteAt(const std::string& path, uint64_t position, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

struct Row {
    const char* what;
    std::function<bool(const std::string& archive)> make;
    int status;                                    // of -t and of -d
    std::vector<std::pair<std::string, std::string>> files;  // extracted path, content
    std::vector<std::string> folders;              // extracted folders
    std::vector<std::string> says;                 // lines of -t's and -d's output
    bool unzipAgrees = true;                       // unzip -t gives the same verdict
};

const Bytes kHello = Text("hello, world\n");

std::vector<Row> Rows() {
    auto build = [](std::vector<zipw::Entry> entries, zipw::Layout layout = {}) {
        return [entries, layout](const std::string& path) {
            return WriteAll(path, zipw::Build(entries, layout));
        };
    };
    zipw::Layout elf;  // a program in front, offsets as a plain zip leaves them
    elf.prefix = Text("\x7f" "ELF");
    elf.prefix.resize(7000, 0x90);
    elf.adjustOffsets = false;
    zipw::Layout elfAdjusted = elf;  // zip -A
    elfAdjusted.adjustOffsets = true;
    zipw::Layout pe;  // "MZ" whose MS-DOS image ends inside the program
    pe.prefix = Text("MZ\x90\x00\x03\x00");
    pe.prefix.resize(3000, 0);
    pe.adjustOffsets = false;
    zipw::Layout comment;
    comment.comment = "see " + FakeEndRecord() + " and more";
    zipw::Layout zip64;
    zip64.zip64 = true;

    zipw::Entry piped = zipw::Stored("-", kHello);  // cat f | zip out.zip -
    piped.zip64Local = true;
    piped.descriptor = true;
    zipw::Entry storedDescriptor = zipw::Stored("s.txt", kHello);  // Python's zipfile on a pipe
    storedDescriptor.descriptor = true;
    storedDescriptor.localUncompressedSize = 0;

    zipw::Entry encrypted = zipw::Stored("secret.txt", kHello);
    encrypted.flags = 1;
    zipw::Entry bzip2 = zipw::Compressed("b.bz2", 12, Text("BZh9"), kHello);

    // 250 characters: read whole, but too long below any target folder.
    const std::string longName = std::string(120, 'n') + "/" + std::string(120, 'm') + "/" + "o.txt" +
                                 std::string(3, 'p');
    return {
        {"folder names ending //",
         build({zipw::Stored("d//", {}), zipw::Stored("d//f.txt", kHello), zipw::Stored("emptydir//", {})}),
         0, {{"d/f.txt", "hello, world\n"}}, {"emptydir"}, {"emptydir//: ok"}},
        {"an archive of no entries", build({}), 0, {}, {}, {}},
        {"behind a Linux program", build({zipw::Stored("a.txt", kHello)}, elf), 0,
         {{"a.txt", "hello, world\n"}}, {}, {"a.txt: ok"}},
        {"behind a Linux program, zip -A", build({zipw::Stored("a.txt", kHello)}, elfAdjusted), 0,
         {{"a.txt", "hello, world\n"}}, {}, {}},
        {"behind a Windows program", build({zipw::Stored("a.txt", kHello)}, pe), 0,
         {{"a.txt", "hello, world\n"}}, {}, {}},
        {"PK 5 6 inside the comment", build({zipw::Stored("a.txt", kHello)}, comment), 0,
         {{"a.txt", "hello, world\n"}}, {}, {}, false /* unzip takes the false record */},
        {"Zip64 directory", build({zipw::Stored("a.txt", kHello), zipw::Stored("b/", {})}, zip64), 0,
         {{"a.txt", "hello, world\n"}}, {"b"}, {}},
        {"Zip64 local header and 8-byte descriptor (a pipe)", build({piped}, zip64), 0,
         {{"-", "hello, world\n"}}, {}, {"-: ok"}},
        {"Zip64 offsets past 4 GiB",
         [](const std::string& path) {
             zipw::Layout far;
             far.zip64 = true;
             far.baseOffset = 5ull << 30;
             return WriteAt(path, far.baseOffset, zipw::Build({zipw::Stored("far.txt", kHello)}, far));
         },
         0, {{"far.txt", "hello, world\n"}}, {}, {}},
        {"stored, descriptor, sizes 0 in the local header", build({storedDescriptor}), 0,
         {{"s.txt", "hello, world\n"}}, {}, {"s.txt: ok"}},
        {"absolute names", build({zipw::Stored("/abs/x.txt", kHello)}), 0,
         {{"abs/x.txt", "hello, world\n"}}, {}, {}},
        {"encrypted and bzip2 entries", build({encrypted, bzip2, zipw::Stored("ok.txt", kHello)}), 1,
         {{"ok.txt", "hello, world\n"}}, {},
         {"secret.txt: encrypted", "b.bz2: unsupported method 12 (bzip2)"}, false},
        {"a name too long for the target", build({zipw::Stored(longName, kHello)}), 1, {}, {},
         {longName + ": skipped: name too long"}, false},
        {"Unix links inside and outside",
         build({UnixEntry("t.txt", kHello, 0100644), UnixEntry("in", Text("t.txt"), 0120777),
                UnixEntry("out", Text("../../etc/passwd"), 0120777),
                UnixEntry("abs", Text("/etc/passwd"), 0120777)}),
         1, {{"t.txt", "hello, world\n"}, {"in", "hello, world\n"}}, {},
         {"in: ok (link)", "out: skipped: link leads outside the target",
          "abs: skipped: link leads outside the target"},
         false},
    };
}

TEST(KivUnzipRows, EachRowAsAUserExpects) {
    const bool unzip = HaveUnzip();
    if (!unzip) std::printf("Info-ZIP unzip is not installed: no comparison with it\n");
    TempDir dir;
    int n = 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        const std::string archive = dir / ("archive" + std::to_string(n++));  // no "." in its name
        ASSERT_TRUE(row.make(archive));
        const CommandRun test = RunCommand(std::string(KIV_UNZIP) + " -t " + Quote(archive));
        const std::string out = dir / ("out" + std::to_string(n));
        const CommandRun extract = RunCommand(std::string(KIV_UNZIP) + " -d " + Quote(out) + " " + Quote(archive));
        EXPECT_EQ(test.status, row.status) << test.out;
        EXPECT_EQ(extract.status, row.status) << extract.out;
        for (const std::string& line : row.says) {
            EXPECT_NE(test.out.find(line + "\n"), std::string::npos) << test.out;
            EXPECT_NE(extract.out.find(line + "\n"), std::string::npos) << extract.out;
        }
        for (const auto& file : row.files) {
            Bytes got;
            EXPECT_TRUE(ReadAll(out + "/" + file.first, got)) << file.first;
            EXPECT_EQ(std::string(got.begin(), got.end()), file.second) << file.first;
        }
        for (const std::string& folder : row.folders) EXPECT_TRUE(IsFolder(out + "/" + folder)) << folder;
        // -t leaves nothing behind, -l lists what -d extracts.
        EXPECT_EQ(test.out.find("~kiv"), std::string::npos);
        if (unzip && row.unzipAgrees) {
            const CommandRun theirs = RunCommand("unzip -t " + Quote(archive));
            EXPECT_EQ(theirs.status <= 1, test.status == 0) << theirs.out;
        }
    }
}

// What the end record and the first central header tell before any entry
// is extracted: an empty archive, a file that holds none, a directory that
// fails at once. None of them creates the -d folder.
TEST(KivUnzipRows, BeforeTheFirstEntry) {
    zipw::Bytes brokenFirst = zipw::Build({zipw::Stored("a.txt", kHello)});
    const size_t central = brokenFirst.size() - 22 - (46 + 5);
    brokenFirst[central + 2] = 9;  // "PK\1\2" no more
    struct Case {
        const char* what;
        Bytes archive;  // none: no file at all
        bool exists;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"no entries", zipw::Build({}), true, 0, "an empty archive, nothing to do"},
        {"not an archive", Text("just some text, no end record here\n"), true, 2, "is not a ZIP archive"},
        {"the first central header defective", brokenFirst, true, 2, "is not a ZIP archive"},
        {"no file", {}, false, 2, "cannot open"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir / ("a" + std::to_string(n) + ".zip");
        const std::string out = dir / ("out" + std::to_string(n++));
        if (c.exists) {
            ASSERT_TRUE(WriteAll(archive, c.archive));
        }
        const CommandRun test = RunCommand(std::string(KIV_UNZIP) + " -t " + Quote(archive));
        const CommandRun extract =
            RunCommand(std::string(KIV_UNZIP) + " -d " + Quote(out) + " " + Quote(archive));
        for (const CommandRun* run : {&test, &extract}) {
            EXPECT_EQ(run->status, c.status) << run->out;
            EXPECT_NE(run->out.find(c.says), std::string::npos) << run->out;
        }
        EXPECT_FALSE(Exists(out));
    }
}

TEST(KivUnzipRows, UnixModesAndTimes) {
    TempDir dir;
    const int64_t when = 1500000000;  // 2017-07-14, UTC
    ASSERT_TRUE(WriteAll(dir / "m.zip",
                         zipw::Build({UnixEntry("run.sh", kHello, 0100755, when),
                                      UnixEntry("private", kHello, 0100600),
                                      UnixEntry("setuid", kHello, 0104755),
                                      zipw::Stored("dos.txt", kHello),
                                      // Folders: their modes and times hold once
                                      // their files are written, even a folder
                                      // that refuses writes.
                                      UnixEntry("bin/", {}, 040700, when),
                                      UnixEntry("bin/tool", kHello, 0100755),
                                      UnixEntry("ro/", {}, 040555),
                                      UnixEntry("ro/file", kHello, 0100644)})));
    const CommandRun r = RunCommand(std::string(KIV_UNZIP) + " -q -d " + Quote(dir / "o") + " " + Quote(dir / "m.zip"));
    const mode_t mask = umask(0);
    umask(mask);
    struct Want {
        const char* name;
        mode_t mode;
    } wants[] = {{"run.sh", 0755}, {"private", 0600}, {"setuid", 0755}, {"dos.txt", 0666},
                 {"bin", 0700},    {"bin/tool", 0755}, {"ro", 0555},    {"ro/file", 0644}};
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        struct stat st;
        ASSERT_EQ(stat((dir / (std::string("o/") + w.name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, w.mode & ~mask);
    }
    for (const char* name : {"run.sh", "bin"}) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(stat((dir / (std::string("o/") + name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, when);
    }
    // The folder's own mode would keep the scratch folder from being removed.
    chmod((dir / "o/ro").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(KivUnzipRows, NoEntryIsWrittenThroughALink) {
    TempDir dir;
    // "sub" as a link to a folder inside the target, and "sub/x" after it:
    // the folder is made, the link is not, and nothing lands in "real".
    ASSERT_TRUE(WriteAll(dir / "l.zip",
                         zipw::Build({zipw::Stored("real/", {}), UnixEntry("sub", Text("real"), 0120777),
                                      zipw::Stored("sub/x", kHello)})));
    const CommandRun first =
        RunCommand(std::string(KIV_UNZIP) + " -d " + Quote(dir / "o") + " " + Quote(dir / "l.zip"));
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_NE(first.out.find("sub: skipped: unsafe name"), std::string::npos) << first.out;
    EXPECT_TRUE(Exists(dir / "o/sub/x"));
    EXPECT_FALSE(Exists(dir / "o/real/x"));
    // A link already in the target (a first run of another archive) is not followed either.
    ASSERT_TRUE(WriteAll(dir / "m.zip", zipw::Build({zipw::Stored("lnk/y", kHello)})));
    ASSERT_EQ(symlink("real", (dir / "o/lnk").c_str()), 0);
    const CommandRun second =
        RunCommand(std::string(KIV_UNZIP) + " -d " + Quote(dir / "o") + " " + Quote(dir / "m.zip"));
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_NE(second.out.find("lnk/y: skipped: unsafe name"), std::string::npos) << second.out;
    EXPECT_FALSE(Exists(dir / "o/real/y"));
}

// Archives that other writers make, where they are installed.
TEST(KivUnzipRows, PeersArchives) {
    TempDir dir;
    ASSERT_TRUE(WriteAll(dir / "f.txt", kHello));
    struct Maker {
        const char* tool;
        std::string command;
    } makers[] = {
        {"zip", "cat " + Quote(dir / "f.txt") + " | zip -q " + Quote(dir / "pipe.zip") + " -"},
        {"zip", "cd " + Quote(dir.Path()) + " && zip -q -fz " + Quote(dir / "fz.zip") + " f.txt"},
        {"python3",
         "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.stdout.buffer,'w'); "
         "z.writestr('s.txt', 'hello'); z.writestr(zipfile.ZipInfo('big'), 'x', "
         "compress_type=zipfile.ZIP_STORED); z.close()\" > " + Quote(dir / "py.zip")},
        {"python3",
         "python3 -c \"import zipfile; z=zipfile.ZipFile('" + dir / "f64.zip" +
             "','w'); f=z.open('a.txt','w',force_zip64=True); f.write(b'hello'); f.close(); z.close()\""},
        {"bsdtar", "cd " + Quote(dir.Path()) + " && bsdtar --format zip --options zip:zip64 -cf " +
                       Quote(dir / "bsd.zip") + " f.txt"},
    };
    int made = 0;
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.command);
        if (RunCommand(std::string("command -v ") + m.tool).status != 0) {
            std::printf("%s is not installed: skipping %s\n", m.tool, m.command.c_str());
            continue;
        }
        ASSERT_EQ(RunCommand(m.command).status, 0);
        ++made;
    }
    for (const char* name : {"pipe.zip", "fz.zip", "py.zip", "f64.zip", "bsd.zip"}) {
        if (!Exists(dir / name)) continue;
        SCOPED_TRACE(name);
        const CommandRun t = RunCommand(std::string(KIV_UNZIP) + " -t " + Quote(dir / name));
        EXPECT_EQ(t.status, 0) << t.out;
        const CommandRun l = RunCommand(std::string(KIV_UNZIP) + " -l " + Quote(dir / name));
        EXPECT_EQ(l.out.find("4294967295"), std::string::npos) << l.out;
    }
    std::printf("%d peer archives checked\n", made);
}

}  // namespace
