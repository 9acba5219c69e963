// ReadAhead: the same bytes as reading the file directly, for every pattern
// of seeks and reads an extraction makes, and the file's failures passed on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/read_ahead.h"
#include "tests/support/testing.h"
#include "platform/host_testing.h"

namespace {

using testing_support::Bytes;
using testing_support::HostDefaultsGuard;
using testing_support::TempDir;

constexpr int32_t kBuffer = 32768;
// Longer than two buffers and not a multiple of one.
constexpr int64_t kFileSize = 2 * kBuffer + 5000;

Bytes Pattern() {
    Bytes b(static_cast<size_t>(kFileSize));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return b;
}

struct Step {
    int64_t seek;  // -1: read on from where the last read ended
    int32_t length;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"small reads one after the other", {{0, 30}, {-1, 2048}, {-1, 2048}, {-1, 17}}},
    {"a read across the buffer's end", {{kBuffer - 10, 30}, {-1, 100}}},
    {"headers and data of entries in file order", {{100, 30}, {130, 2048}, {5000, 30}, {5030, 2048}}},
    {"back to an earlier place in the buffer", {{4000, 100}, {10, 40}, {3990, 20}}},
    {"back before the buffer", {{kBuffer + 100, 50}, {20, 50}}},
    {"a read longer than the buffer", {{3, kBuffer + 7}, {-1, 10}}},
    {"a long read from inside the buffer", {{0, 10}, {10, kBuffer * 2}}},
    {"a read past the end of the file", {{kFileSize - 20, 100}, {-1, 10}}},
    {"a seek past the end of the file", {{kFileSize + 5, 10}}},
    {"the whole file in window-sized reads", {{0, 32768}, {-1, 32768}, {-1, 32768}, {-1, 32768}, {-1, 32768}}},
};

TEST(ReadAhead, GivesTheFilesBytes) {
    HostDefaultsGuard defaults;
    TempDir dir;
    const Bytes data = Pattern();
    const std::string path = dir / "data.bin";
    ASSERT_TRUE(testing_support::WriteAll(path, data));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        host::File buffered, direct;
        ASSERT_EQ(host::OpenForRead(path.c_str(), buffered), host::kErrNone);
        ASSERT_EQ(host::OpenForRead(path.c_str(), direct), host::kErrNone);
        ReadAhead ahead(buffered, kBuffer);
        for (const Step& step : c.steps) {
            if (step.seek >= 0) {
                ASSERT_TRUE(ahead.Seek(step.seek));
                ASSERT_TRUE(direct.Seek(step.seek));
            }
            std::vector<uint8_t> got(static_cast<size_t>(step.length)),
                want(static_cast<size_t>(step.length));
            const int32_t n = ahead.Read(got.data(), step.length);
            ASSERT_EQ(n, direct.Read(want.data(), step.length)) << "at " << step.seek;
            EXPECT_EQ(0, std::memcmp(got.data(), want.data(), static_cast<size_t>(n > 0 ? n : 0)));
        }
    }
}

TEST(ReadAhead, RefusesANegativePosition) {
    host::File file;
    ReadAhead ahead(file, kBuffer);
    EXPECT_FALSE(ahead.Seek(-1));
}

// One read of the file per buffer: twenty small entries cost one read call.
TEST(ReadAhead, ReadsTheFileOncePerBuffer) {
    HostDefaultsGuard defaults;
    TempDir dir;
    const std::string path = dir / "data.bin";
    ASSERT_TRUE(testing_support::WriteAll(path, Pattern()));
    host::File file;
    ASSERT_EQ(host::OpenForRead(path.c_str(), file), host::kErrNone);
    ReadAhead ahead(file, kBuffer);
    host::FailNth(host::Op::Read, 1000000);  // arms the count only
    uint8_t bytes[200];
    for (int entry = 0; entry < 20; ++entry) {
        ASSERT_TRUE(ahead.Seek(entry * 300));
        ASSERT_EQ(ahead.Read(bytes, 30), 30);
        ASSERT_EQ(ahead.Read(bytes, 200), 200);
    }
    EXPECT_EQ(host::CallsSinceArmed(host::Op::Read), 1);
}

// A failing read of the file: -1 when nothing came, else the bytes that did.
TEST(ReadAhead, PassesOnAFailedRead) {
    HostDefaultsGuard defaults;
    TempDir dir;
    const std::string path = dir / "data.bin";
    const Bytes data = Pattern();
    ASSERT_TRUE(testing_support::WriteAll(path, data));
    host::File file;
    ASSERT_EQ(host::OpenForRead(path.c_str(), file), host::kErrNone);
    ReadAhead ahead(file, kBuffer);
    std::vector<uint8_t> bytes(200);
    host::FailNth(host::Op::Read, 1);
    ASSERT_TRUE(ahead.Seek(0));
    EXPECT_EQ(ahead.Read(bytes.data(), 200), -1);
    // The next read of the file succeeds again, and fills the buffer.
    ASSERT_TRUE(ahead.Seek(kBuffer - 100));
    ASSERT_EQ(ahead.Read(bytes.data(), 100), 100);
    // A read that runs past the buffer into a failing read gives what the buffer held.
    host::FailNth(host::Op::Read, 1);
    ASSERT_TRUE(ahead.Seek(2 * kBuffer - 150));
    ASSERT_EQ(ahead.Read(bytes.data(), 200), 50);
    EXPECT_EQ(0, std::memcmp(bytes.data(), data.data() + 2 * kBuffer - 150, 50));
}

}  // namespace
