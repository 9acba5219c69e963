// Extracting over a file that is already there (a reinstallation): the new
// file replaces the old one only once it is known good; until then, and after
// any failure, the old file stays exactly as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>

#include "engine/engine_state.h"
#include "engine/pending_output.h"
#include "tests/engine/entry_testing.h"
#include "platform/host_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

namespace fs = std::filesystem;

const Bytes kOld = TextBytes(5000, 40);
const Bytes kNew = TextBytes(70000, 41);  // three 32 KB pieces of a stored copy
constexpr uint32_t kStamp = DosStamp(2004, 5, 6, 7, 8, 10);
constexpr uint16_t kWindow = 9;

// A folder holding an archive of one entry and an older "old.txt" with a
// time stamp of its own, where the entry is to go.
struct Reinstall {
    TempDir dir;
    std::string archive;
    std::string out = dir / "old.txt";
    fs::file_time_type oldTime;

    explicit Reinstall(const std::function<void(zipw::Entry&)>& edit = {}) {
        zipw::Entry e = zipw::Stored("old.txt", kNew);
        e.dosTime = kStamp;
        if (edit) edit(e);
        archive = WriteArchive(dir, {e}).path;
        EXPECT_TRUE(WriteAll(out, kOld));
        fs::last_write_time(out, fs::last_write_time(out) - std::chrono::hours(5000));
        oldTime = fs::last_write_time(out);
    }

    void ExpectOldIntact() const {
        Bytes now;
        ASSERT_TRUE(ReadAll(out, now));
        EXPECT_EQ(now, kOld);
        EXPECT_EQ(fs::last_write_time(out), oldTime);
    }
    void ExpectNew() const {
        Bytes now;
        ASSERT_TRUE(ReadAll(out, now));
        EXPECT_EQ(now, kNew);
    }
    std::vector<std::string> Tree() const { return ListTree(dir.Path()); }
};

const std::vector<std::string> kUntouched = {"a.zip", "old.txt"};

bool IsReadOnly(const std::string& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

TEST(Reinstall, FailingEntryLeavesTheOldFileAsItWas) {
    struct Row {
        const char* name;
        std::function<void(zipw::Entry&)> edit;
        std::function<void()> arm;  // faults or receivers, after the folder is made
        UnzipResult want;
    };
    const Row rows[] = {
        {"CRC mismatch", [](zipw::Entry& e) { e.crc ^= 1; }, {}, urCrcError},
        {"data cut short", [](zipw::Entry& e) { e.localCompressedSize = 900000; }, {}, urReadError},
        {"write failure", {}, [] { host::FailNth(host::Op::Write, 2); }, urWriteError},
        {"close of the output fails", {}, [] { host::FailNth(host::Op::Close, 2); }, urWriteError},
        {"unsupported method", [](zipw::Entry& e) { e.method = 9; }, {}, urUnsupported},
        {"stopped at the 100 % notification", {},
         [] {
             host::RegisterProgressReceiver(
                 kWindow, [](void*, int16_t, uint16_t* word) { if (*word == 100) *word = 0xFFFF; },
                 nullptr);
         },
         urUserAbort},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostDefaultsGuard hooks;
        CurrentDirGuard cwd;
        Reinstall r(row.edit);
        if (row.arm) row.arm();
        EXPECT_EQ(Unzip(r.archive, r.out, 0, 0, kWindow, 1), row.want);
        host::ClearFaults();
        r.ExpectOldIntact();
        EXPECT_EQ(r.Tree(), kUntouched);
    }
}

TEST(Reinstall, ReplacedFileTakesTheEntrysTimeAndAttributes) {
    struct Row {
        const char* name;
        uint16_t attributes;
        bool readOnly;
    };
    const Row rows[] = {{"plain", 0x00, false}, {"archive bit", 0x20, false}, {"read-only", 0x01, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CurrentDirGuard cwd;
        Reinstall r;
        EXPECT_EQ(Unzip(r.archive, r.out, row.attributes), urOk);
        r.ExpectNew();
        host::DateTime local;
        int64_t utc = 0;
        ASSERT_TRUE(host::GetWriteTime(r.out.c_str(), local, utc));
        EXPECT_EQ(local.year, 2004);
        EXPECT_EQ(local.month, 5);
        EXPECT_EQ(local.day, 6);
        EXPECT_EQ(local.hour, 7);
        EXPECT_EQ(local.minute, 8);
        EXPECT_EQ(local.second, 10);
        EXPECT_EQ(IsReadOnly(r.out), row.readOnly);
        EXPECT_EQ(r.Tree(), kUntouched);
        host::SetAttributes(r.out.c_str(), 0);  // so that the folder can go
    }
}

// While the entry is being written the final name still holds the old file:
// a process killed at this point would leave it, and a stray temporary file.
TEST(Reinstall, FinalNameHoldsTheOldFileUntilTheNewOneIsGood) {
    HostDefaultsGuard hooks;
    CurrentDirGuard cwd;
    Reinstall r;
    struct Seen {
        const Reinstall* r;
        int checks = 0;
    } seen{&r};
    host::RegisterProgressReceiver(
        kWindow,
        [](void* context, int16_t, uint16_t* word) {
            auto* s = static_cast<Seen*>(context);
            if (*word == 0 || *word == 100) return;
            ++s->checks;
            s->r->ExpectOldIntact();
            EXPECT_EQ(s->r->Tree(),
                      (std::vector<std::string>{"a.zip", "old.txt",
                                                std::string(kTemporaryPrefix) + "0000" + kTemporarySuffix}));
        },
        &seen);
    EXPECT_EQ(Unzip(r.archive, r.out, 0, 0, kWindow, 1), urOk);
    EXPECT_GT(seen.checks, 0);
    r.ExpectNew();
    EXPECT_EQ(r.Tree(), kUntouched);
}

// Whether the final name was taken is looked at when the entry begins; another
// program may free it or take it while the entry is written. The new file
// still ends up under the name, with nothing else left behind.
TEST(Reinstall, FinalNameFreedOrTakenWhileWriting) {
    struct Row {
        const char* name;
        bool oldAtStart;
        bool oldAtEnd;  // what the final name holds by the time the entry is committed
    };
    const Row rows[] = {{"freed while writing", true, false},
                        {"taken while writing", false, true},
                        {"replaced while writing", true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostDefaultsGuard hooks;
        CurrentDirGuard cwd;
        Reinstall r;
        if (!row.oldAtStart) {
            ASSERT_TRUE(fs::remove(r.out));
        }
        struct Change {
            const Reinstall* r;
            const Row* row;
            bool done = false;
        } change{&r, &row};
        host::RegisterProgressReceiver(
            kWindow,
            [](void* context, int16_t, uint16_t* word) {
                auto* c = static_cast<Change*>(context);
                if (c->done || *word == 0 || *word == 100) return;
                c->done = true;
                fs::remove(c->r->out);
                if (c->row->oldAtEnd) {
                    EXPECT_TRUE(WriteAll(c->r->out, kOld));
                }
            },
            &change);
        EXPECT_EQ(Unzip(r.archive, r.out, 0, 0, kWindow, 1), urOk);
        EXPECT_TRUE(change.done);
        r.ExpectNew();
        EXPECT_EQ(r.Tree(), kUntouched);
    }
}

// Temporary files left by a killed run keep their names; the next free name is used.
TEST(Reinstall, StrayTemporaryFilesAreLeftAlone) {
    CurrentDirGuard cwd;
    Reinstall r;
    const std::string stray = std::string(kTemporaryPrefix) + "0000" + kTemporarySuffix;
    ASSERT_TRUE(WriteAll(r.dir / stray, kOld));
    EXPECT_EQ(Unzip(r.archive, r.out), urOk);
    r.ExpectNew();
    EXPECT_EQ(r.Tree(), (std::vector<std::string>{"a.zip", "old.txt", stray}));
    Bytes kept;
    ASSERT_TRUE(ReadAll(r.dir / stray, kept));
    EXPECT_EQ(kept, kOld);
}

// A folder name that leaves less room than a whole temporary name still works.
TEST(Reinstall, ShortNameAtTheLongestPath) {
    CurrentDirGuard cwd;
    Reinstall r;
    std::string folder = r.dir / "";
    folder += std::string(257 - folder.size(), 'f');
    ASSERT_TRUE(host::CreateFolder(folder.c_str()));
    const std::string out = folder + host::kSep + "x";
    ASSERT_EQ(out.size(), 259u);
    ASSERT_TRUE(WriteAll(out, kOld));
    EXPECT_EQ(Unzip(r.archive, out), urOk);
    Bytes now;
    ASSERT_TRUE(ReadAll(out, now));
    EXPECT_EQ(now, kNew);
    EXPECT_EQ(ListTree(folder), std::vector<std::string>{"x"});
}

// Every host operation of an extraction over an existing file, made to fail
// in turn at each of its calls: the entry either succeeds with the new file
// in place or fails with the old one as it was, and leaves nothing else.
TEST(Reinstall, FaultAtEveryStep) {
    const host::Op ops[] = {host::Op::Open,    host::Op::Create,  host::Op::Read,
                            host::Op::Write,   host::Op::Seek,    host::Op::Close,
                            host::Op::Delete,  host::Op::SetTime, host::Op::SetAttributes,
                            host::Op::Alloc,   host::Op::Inspect, host::Op::Replace,
                            host::Op::CreateFolder, host::Op::ChangeDirectory};
    for (host::Op op : ops) {
        int calls;
        {
            HostDefaultsGuard hooks;
            CurrentDirGuard cwd;
            Reinstall r;
            host::FailNth(op, INT_MAX);  // counts without failing
            ASSERT_EQ(Unzip(r.archive, r.out), urOk);
            calls = host::CallsSinceArmed(op);
        }
        // The replacement's own steps: one look, one create, one rename.
        if (op == host::Op::Inspect || op == host::Op::Create || op == host::Op::Replace) {
            EXPECT_EQ(calls, 1);
        }
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + ", call " +
                         std::to_string(n));
            HostDefaultsGuard hooks;
            CurrentDirGuard cwd;
            Reinstall r;
            const std::string before = CurrentDir();
            host::FailNth(op, n);
            const UnzipResult got = Unzip(r.archive, r.out);
            host::ClearFaults();
            if (got == urOk) {
                r.ExpectNew();
            } else {
                r.ExpectOldIntact();
            }
            EXPECT_EQ(r.Tree(), kUntouched);
            EXPECT_EQ(CurrentDir(), before);
            EXPECT_FALSE(TheEngine().Busy);
        }
    }
}

}  // namespace
