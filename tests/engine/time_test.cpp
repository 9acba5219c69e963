// The entry's MS-DOS time stamp becomes the output's last-write time, taken
// as local time. EntryTime.* also runs under TZ=Europe/Paris (see
// tests/CMakeLists.txt), where the winter and summer cases check the offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/engine/entry_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

// Extracts a small stored entry stamped `stamp`; false when it failed.
bool ExtractStamped(const TempDir& dir, uint32_t stamp, std::string& out) {
    zipw::Entry e = zipw::Stored("t.txt", TextBytes(20, 1));
    e.dosTime = stamp;
    Archive a = WriteArchive(dir, {e});
    out = dir / "t.txt";
    // A fresh archive is written into dir on each call. out is set before the result is known, so
    // the caller gets the path even when extraction fails.
    return Unzip(a.path, out) == urOk;
}

// Tests compare these strings rather than the fields one by one, so a failure prints both times
// whole. Only these six fields take part in the comparison.
std::string Show(const host::DateTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

TEST(EntryTime, ValidStampsRoundTripThroughLocalTime) {
    // Even seconds only, since the MS-DOS stamp keeps seconds in 2-second steps. The rows include
    // leap days in 2012 and 2000 (divisible by 400), 1980-01-02 near the low end of the range, and
    // 2107-12-31 23:59:58, the last time the stamp can hold. Mid-January and mid-July 2010 fall on
    // either side of daylight saving.
    const host::DateTime stamps[] = {
        {2010, 1, 15, 12, 30, 0},  {2010, 7, 15, 12, 30, 0},   {2012, 2, 29, 23, 59, 58},
        {2000, 2, 29, 6, 7, 8},    {1999, 12, 31, 23, 59, 58}, {1980, 1, 2, 0, 0, 0},
        {2107, 12, 31, 23, 59, 58}, {2024, 10, 31, 13, 0, 2},
    };
    for (const host::DateTime& want : stamps) {
        SCOPED_TRACE(Show(want));
        TempDir dir;
        CurrentDirGuard cwd;
        std::string out;
        ASSERT_TRUE(ExtractStamped(
            dir, DosStamp(want.year, want.month, want.day, want.hour, want.minute, want.second), out));
        host::DateTime got;
        int64_t utc = 0;
        ASSERT_TRUE(host::GetWriteTime(out.c_str(), got, utc));
        EXPECT_EQ(Show(got), Show(want));
    }
}

TEST(EntryTime, InvalidStampsLeaveTheTimeTheSystemSet) {
    struct Row {
        const char* name;
        int year, month, day, hour, minute, second;
    };
    // 2100 is divisible by 100 but not by 400, so it has no February 29. Seconds 60 and 62 are
    // even yet still out of range.
    const Row rows[] = {
        {"month 0", 2010, 0, 15, 12, 0, 0},     {"month 13", 2010, 13, 15, 12, 0, 0},
        {"day 0", 2010, 5, 0, 12, 0, 0},        {"February 30", 2010, 2, 30, 12, 0, 0},
        {"February 29, 2011", 2011, 2, 29, 12, 0, 0},
        {"February 29, 2100", 2100, 2, 29, 12, 0, 0},
        {"April 31", 2010, 4, 31, 12, 0, 0},    {"hour 24", 2010, 5, 5, 24, 0, 0},
        {"minute 60", 2010, 5, 5, 12, 60, 0},   {"second 60", 2010, 5, 5, 12, 0, 60},
        {"second 62", 2010, 5, 5, 12, 0, 62},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CurrentDirGuard cwd;
        std::string out;
        // before and after bracket the extraction on the same clock as utc, so a valid stamp
        // wrongly applied would fall far outside the window.
        const int64_t before = static_cast<int64_t>(std::time(nullptr));
        ASSERT_TRUE(ExtractStamped(
            dir, DosStamp(row.year, row.month, row.day, row.hour, row.minute, row.second), out));
        const int64_t after = static_cast<int64_t>(std::time(nullptr));
        host::DateTime got;
        int64_t utc = 0;
        ASSERT_TRUE(host::GetWriteTime(out.c_str(), got, utc));
        // Written just now (file systems may round to 2 s).
        EXPECT_GE(utc, before - 2);
        EXPECT_LE(utc, after + 2);
    }
}

// Paris is UTC+1 in winter and UTC+2 in summer.
TEST(EntryTime, WinterAndSummerStampsInParis) {
    // Skips unless TZ is exactly Europe/Paris, because the expected UTC values below hold only for
    // that zone.
    const char* tz = std::getenv("TZ");
    if (!tz || std::string(tz) != "Europe/Paris")
        GTEST_SKIP() << "runs under TZ=Europe/Paris (its own CTest entry)";
    struct Row {
        const char* name;
        uint32_t stamp;
        int64_t utc;
    };
    // Worked check: January 15 to July 15, 2010 is 181 days, or 15638400 s. 1263555000 + 15638400
    // = 1279193400, and one hour less gives 1279189800. That hour is what the summer offset adds.
    const Row rows[] = {
        {"2010-01-15 12:30 CET", DosStamp(2010, 1, 15, 12, 30, 0), 1263555000},   // 11:30 UTC
        {"2010-07-15 12:30 CEST", DosStamp(2010, 7, 15, 12, 30, 0), 1279189800},  // 10:30 UTC
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CurrentDirGuard cwd;
        std::string out;
        ASSERT_TRUE(ExtractStamped(dir, row.stamp, out));
        host::DateTime got;
        int64_t utc = 0;
        ASSERT_TRUE(host::GetWriteTime(out.c_str(), got, utc));
        // A zone with missing rules can fall back to UTC, which would give 12:30 UTC and miss by
        // one or two hours.
        EXPECT_EQ(utc, row.utc) << "is the tzdata package installed?";
    }
}

}  // namespace
