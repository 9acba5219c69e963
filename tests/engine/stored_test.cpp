// Stored entries through UnzipEntry: content, time stamp, attributes.
#include <gtest/gtest.h>

#include "engine/unzip.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

TEST(Stored, ExtractsByteExact) {
    TempDir dir;
    CurrentDirGuard cwd;
    Bytes content = TextBytes(100000, 7);
    auto archive = zipw::Build({zipw::Stored("a.txt", content)});
    ASSERT_TRUE(WriteAll(dir / "a.zip", archive));
    std::string out = dir / "sub/deeper/a.txt";
    EXPECT_EQ(UnzipEntry((dir / "a.zip").c_str(), out.c_str(), 0, 0, 0, 0), urOk);
    Bytes got;
    ASSERT_TRUE(ReadAll(out, got));
    EXPECT_EQ(got, content);
}
