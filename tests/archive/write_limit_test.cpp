// The host's cap on bytes written, as kiv-unzip installs it against zip
// bombs: the entry that reaches it fails like one on a full disk and its
// output goes; clearing the hooks lifts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"
#include "platform/host_testing.h"

using namespace testing_support;

namespace {

struct Reported {
    std::vector<int32_t> results;
};

void Record(void* context, const char*, int32_t result) {
    static_cast<Reported*>(context)->results.push_back(result);
}

TEST(WriteLimit, FailsTheEntryThatReachesIt) {
    HostDefaultsGuard hooks;
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes a = TextBytes(50000, 1), b = TextBytes(50000, 2), c = TextBytes(10, 3);
    ASSERT_TRUE(WriteAll(dir / "in.zip", zipw::Build({zipw::Stored("a.txt", a), zipw::Stored("b.txt", b),
                                                     zipw::Stored("c.txt", c)})));
    struct Case {
        const char* what;
        uint64_t cap;
        std::vector<int32_t> results;
        bool reached;
    };
    const Case cases[] = {
        {"no cap", 0, {urOk, urOk, urOk}, false},
        {"room for all", 100010, {urOk, urOk, urOk}, false},
        // What still fits after a refused write is written: the cap is on bytes, not entries.
        {"reached inside the second entry", 60000, {urOk, urWriteError, urOk}, true},
        {"reached at once", 1, {urWriteError, urWriteError, urWriteError}, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host::SetWriteLimit(k.cap);
        const std::string out = dir / ("out" + std::to_string(n++));
        Reported r;
        ExtractArchive((dir / "in.zip").c_str(), out.c_str(), Record, &r);
        EXPECT_EQ(r.results, k.results);
        EXPECT_EQ(host::WriteLimitReached(), k.reached);
        const char* names[] = {"a.txt", "b.txt", "c.txt"};
        const Bytes* contents[] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            Bytes got;
            const bool there = ReadAll(out + host::kSep + names[i], got);
            EXPECT_EQ(there, k.results[i] == urOk) << names[i];
            if (there) {
                EXPECT_TRUE(got == *contents[i]) << names[i];
            }
        }
    }
    // Clearing the hooks lifts the cap.
    host::SetWriteLimit(1);
    host::ResetHooks();
    EXPECT_FALSE(host::WriteLimitReached());
    EXPECT_EQ(UnzipEntry((dir / "in.zip").c_str(), (dir / "again.txt").c_str(), 0, 0, 0, 0), urOk);
}

}  // namespace
