// Every host operation failing in turn while an entry of each method is
// extracted: the n-th open, create, read, seek, write, close, folder
// creation, directory change, time, attribute change and allocation. Each
// gives its documented result, frees the engine again and leaves no output
// file for a failed entry (asan and the leak checker watch the rest).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "tests/engine/entry_testing.h"
#include "tools/compress/implode.h"
#include "tools/compress/reduce.h"
#include "tools/compress/shrink.h"
#include "platform/host_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

using Results = std::set<int32_t>;

// One entry per decoder, 100,000 bytes of text: several input blocks,
// several windows, several writes.
struct MethodCase {
    const char* name;
    std::string archive;   // path
    int32_t offset = 0;
    Bytes content;
    // What a failing allocation after Slide's gives (empty: there is none;
    // inflate carves its tables from room of its own); explode answers 4 for
    // every failed build; unreduce refuses with urWriteError, as for Slide itself;
    // unshrink writes its output without its batch, each 767 bytes at once.
    Results tableAlloc;
    // What a failing read of compressed data gives: urReadError once the
    // decoder sees the input ended, or, with the stale block served in
    // between, an invalid code or a wrong CRC.
    Results dataRead;
};

std::vector<MethodCase> MakeCases(const TempDir& dir) {
    std::vector<MethodCase> cases;
    const Bytes text = TextBytes(100000, 81);
    const Results ended = {urReadError, urBadArchive, urCrcError};
    auto add = [&](const char* name, const zipw::Entry& e, Results tableAlloc) {
        Archive a = WriteArchive(dir, {e}, std::string(name) + ".zip");
        cases.push_back({name, a.path, 0, text, tableAlloc, ended});
    };
    add("stored", zipw::Stored("s", text), {});
    add("shrunk", zipw::Compressed("u", 1, shrink::Compress(text.data(), text.size()), text), {urOk});
    reduce::Options r;
    r.factor = 3;
    add("reduced", zipw::Compressed("r", reduce::Method(r), reduce::Compress(text.data(), text.size(), r), text),
        {urWriteError});
    implode::Options i;
    add("imploded", zipw::Compressed("i", 6, implode::Compress(text.data(), text.size(), i), text,
                                     implode::EntryFlags(i)),
        {urBadArchive});
    // Deflate data from another compressor: a shared fixture (dynamic blocks).
    MethodCase d{"deflated", FixturesDir() + host::kSep + "gen" + host::kSep + "hwzip" + host::kSep +
                                 "deflate_english.zip",
                 0, {}, {}, ended};
    cases.push_back(d);
    return cases;
}

// The calls to fail: the first few one by one, then a spread up to the last.
std::vector<int> CallsToFail(int calls) {
    std::vector<int> n;
    for (int k = 1; k <= calls; ++k)
        if (k <= 4 || k == calls || k % std::max(1, calls / 8) == 0) n.push_back(k);
    return n;
}

// The documented result of the n-th call of `op` failing. The engine's
// calls in order: Slide; the archive's open, seek and 30-byte read; the seek
// to the data; a create that finds no folder, the folder walk, the second
// create; the data's reads and writes; the archive's close, the time, the
// output's close and the attributes.
Results Expected(host::Op op, int n, const MethodCase& m) {
    const Results ok{urOk};
    const Results writeError{urWriteError};
    switch (op) {
    case host::Op::Open: return {urReadError};
    case host::Op::Create: return writeError;  // before or after the walk
    case host::Op::Seek:
        if (n == 1) return {urBadArchive};
        // The data is then read from the local header on: wrong data.
        return {urReadError, urBadArchive, urCrcError, urUnsupported};
    case host::Op::Read:
        if (n == 1) return {urBadArchive};
        return m.name == std::string("stored") ? Results{urReadError} : m.dataRead;
    case host::Op::Write: return writeError;
    case host::Op::Close: return n == 2 ? writeError : ok;  // the output's close may lose data
    case host::Op::CreateFolder: return writeError;
    // A change that fails where the folder is missing is answered by
    // creating it, and one that fails after the last folder was made still
    // leaves a path to create the file at; elsewhere the walk ends short
    // and the create fails.
    case host::Op::ChangeDirectory: return {urOk, urWriteError};
    case host::Op::SetTime: return ok;                   // best effort
    case host::Op::SetAttributes: return ok;             // best effort
    case host::Op::Alloc: return n == 1 ? writeError : m.tableAlloc;
    default: break;
    }
    ADD_FAILURE() << "no expectation for this operation";
    return ok;
}

const char* OpName(host::Op op) {
    static const char* const kNames[] = {"Open",  "Create", "Read",         "Write",
                                         "Seek",  "Close",  "Delete",       "CreateFolder",
                                         "ChangeDirectory", "SetTime", "SetAttributes", "Alloc"};
    return kNames[static_cast<int>(op)];
}

TEST(FaultsEveryMethod, EachOperationFailingInTurn) {
    HostDefaultsGuard hooks;
    TempDir dir;
    CurrentDirGuard cwd;
    const std::vector<MethodCase> cases = MakeCases(dir);
    // The walk starts from the root; a current directory of our own shows
    // any folder a failing walk would make relative to it instead.
    const std::string here = dir / "cwd";
    ASSERT_TRUE(host::CreateFolder(here.c_str()));
    const std::string outFolder = dir / "o";
    const std::string out = dir / "o/sub/out.bin";
    const host::Op ops[] = {host::Op::Open,  host::Op::Create, host::Op::Read,
                            host::Op::Seek,  host::Op::Write,  host::Op::Close,
                            host::Op::CreateFolder, host::Op::ChangeDirectory,
                            host::Op::SetTime, host::Op::SetAttributes, host::Op::Alloc};
    auto reset = [&] {
        ASSERT_TRUE(host::ChangeDirectory(here.c_str()));
        std::error_code ec;
        std::filesystem::remove_all(outFolder, ec);
        ASSERT_FALSE(ec);
    };
    for (const MethodCase& base : cases) {
        SCOPED_TRACE(base.name);
        MethodCase m = base;
        reset();
        ASSERT_EQ(Unzip(m.archive, out), urOk);
        if (m.content.empty()) ASSERT_TRUE(ReadAll(out, m.content));
        else {
            Bytes got;
            ASSERT_TRUE(ReadAll(out, got));
            ASSERT_EQ(got, m.content);
        }
        for (host::Op op : ops) {
            // How many calls of this operation one extraction makes.
            reset();
            host::FailNth(op, INT_MAX);
            ASSERT_EQ(Unzip(m.archive, out), urOk);
            const int calls = host::CallsSinceArmed(op);
            host::ClearFaults();
            ASSERT_GT(calls, 0) << OpName(op);
            for (int n : CallsToFail(calls)) {
                SCOPED_TRACE(std::string(OpName(op)) + " call " + std::to_string(n) + " of " +
                             std::to_string(calls));
                reset();
                host::FailNth(op, n);
                const UnzipResult r = Unzip(m.archive, out);
                host::ClearFaults();
                const Results want = Expected(op, n, m);
                EXPECT_TRUE(want.count(r)) << "got " << ResultName(r);
                EXPECT_FALSE(TheEngine().Busy);
                EXPECT_EQ(TheEngine().Slide, nullptr);
                // Only the test's own things, the folders on the way, and the
                // output when the entry succeeded.
                std::vector<std::string> allowed = {"cwd/", "o/", "o/sub/"};
                for (const char* zip : {"stored.zip", "shrunk.zip", "reduced.zip", "imploded.zip"})
                    allowed.push_back(zip);
                if (r == urOk) allowed.push_back("o/sub/out.bin");
                for (const std::string& p : ListTree(dir.Path()))
                    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), p) != allowed.end())
                        << "left behind: " << p;
                if (r == urOk) {
                    Bytes got;
                    EXPECT_TRUE(ReadAll(out, got));
                    EXPECT_TRUE(got == m.content) << "content differs";
                }
            }
        }
    }
}

}  // namespace
