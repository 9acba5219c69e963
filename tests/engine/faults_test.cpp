// Failing host operations during UnzipEntry: which result each gives and
// what it leaves behind. The failures come from the host layer's injection
// (host::FailNth); tests/engine/posix adds a real full file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "engine/engine_state.h"
#include "tests/engine/entry_testing.h"
#include "platform/host_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

using Fault = std::pair<host::Op, int>;

struct FaultCase {
    const char* name;
    std::vector<Fault> faults;
    UnzipResult want;
    std::vector<std::string> tree;  // besides the archive
};

// The test's current folder "cwd/" is always there: stray folders would show in it.
const std::vector<std::string> kNothing = {};
const std::vector<std::string> kFolder = {"out/"};
const std::vector<std::string> kFile = {"out/", "out/a.txt"};

const std::vector<std::string> kTemporary = {"out/", "out/~kiv0000.tmp"};

// A 100,000-byte stored entry into a folder the walk must create. In order,
// the host sees: the Slide allocation; the archive's open, seek and 30-byte
// read; the seek to the data; the look at the final name, a create of the
// temporary file that finds no folder, the walk, the second create; four
// 32 KB reads and writes; the archive's close, the time, the output's close,
// the rename to the final name and the attributes.
TEST(Faults, EachFailingOperation) {
    const FaultCase cases[] = {
        {"first write (disk full at once)", {{host::Op::Write, 1}}, urWriteError, kFolder},
        {"third write (disk full later)", {{host::Op::Write, 3}}, urWriteError, kFolder},
        // Under its temporary name: never a damaged file under the final one.
        {"failed write whose output cannot be deleted", {{host::Op::Write, 2}, {host::Op::Delete, 1}},
         urWriteError, kTemporary},
        {"Slide allocation", {{host::Op::Alloc, 1}}, urWriteError, kNothing},
        {"archive open", {{host::Op::Open, 1}}, urReadError, kNothing},
        {"seek to the local header", {{host::Op::Seek, 1}}, urBadArchive, kNothing},
        {"reading the local header", {{host::Op::Read, 1}}, urBadArchive, kNothing},
        // The data is then read from behind the fixed header, name included.
        {"seek to the data: caught by the CRC", {{host::Op::Seek, 2}}, urCrcError, kFolder},
        {"reading the data", {{host::Op::Read, 3}}, urReadError, kFolder},
        {"looking at the final name", {{host::Op::Inspect, 1}}, urWriteError, kNothing},
        {"create refused (no folder walk)", {{host::Op::Create, 1}}, urWriteError, kNothing},
        {"create after the walk", {{host::Op::Create, 2}}, urWriteError, kFolder},
        {"folder creation", {{host::Op::CreateFolder, 1}}, urWriteError, kNothing},
        // Walking on from the current folder would build the path there.
        {"changing to the root", {{host::Op::ChangeDirectory, 1}}, urWriteError, kNothing},
        {"closing the archive: ignored", {{host::Op::Close, 1}}, urOk, kFile},
        {"closing the output: data may be lost", {{host::Op::Close, 2}}, urWriteError, kFolder},
        {"setting the time: ignored", {{host::Op::SetTime, 1}}, urOk, kFile},
        {"renaming to the final name", {{host::Op::Replace, 1}}, urWriteError, kFolder},
        {"failed rename whose temporary file cannot be deleted",
         {{host::Op::Replace, 1}, {host::Op::Delete, 1}}, urWriteError, kTemporary},
        {"setting the attributes: ignored", {{host::Op::SetAttributes, 1}}, urOk, kFile},
    };
    const Bytes content = TextBytes(100000, 21);
    for (const FaultCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        HostDefaultsGuard hooks;
        TempDir dir;
        CurrentDirGuard cwd;
        Archive a = WriteArchive(dir, {zipw::Stored("a.txt", content)});
        ASSERT_TRUE(host::CreateFolder((dir / "cwd").c_str()));
        ASSERT_TRUE(host::ChangeDirectory((dir / "cwd").c_str()));
        const std::string before = CurrentDir();
        for (const Fault& f : fc.faults) host::FailNth(f.first, f.second);
        EXPECT_EQ(Unzip(a.path, dir / "out/a.txt", 0x01), fc.want);
        host::ClearFaults();
        // Whatever the walk did, the caller's current folder is given back.
        EXPECT_EQ(CurrentDir(), before);
        std::vector<std::string> want = fc.tree;
        want.insert(want.begin(), {"a.zip", "cwd/"});
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ListTree(dir.Path()), want);
        if (fc.want == urOk) {
            Bytes got;
            ASSERT_TRUE(ReadAll(dir / "out/a.txt", got));
            EXPECT_EQ(got, content);
        }
        // Whatever failed, the engine is free again and works.
        EXPECT_FALSE(TheEngine().Busy);
        EXPECT_EQ(TheEngine().Slide, nullptr);
        EXPECT_EQ(Unzip(a.path, dir / "again.txt"), urOk);
    }
}

// A failing flush inside a decoder other than the stored copy.
TEST(Faults, WriteFailureInsideInflate) {
    HostDefaultsGuard hooks;
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = TextBytes(100000, 22);
    Archive a = WriteArchive(dir, {zipw::Compressed("d", 8, DeflateStored(content), content)});
    host::FailNth(host::Op::Write, 2);
    EXPECT_EQ(Unzip(a.path, dir / "d.txt"), urWriteError);
    EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"a.zip"});
}

}  // namespace
