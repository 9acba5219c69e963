// host::TempFile on POSIX, where links can be made by anyone: a link at the
// name is removed itself and never followed, and the deletion touches only
// the file that was created.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/host.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

TEST(TempFileLinks, ALinkAtTheNameGoesItsTargetStays) {
    struct Case {
        const char* name;
        const char* target;  // relative to the test folder; "" when dangling
        bool targetIsFolder;
    };
    const Case cases[] = {
        {"a link to a file", "secret.txt", false},
        {"a link to a folder", "dossier", true},
        {"a dangling link", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir / (*c.target ? c.target : "absent");
        if (c.targetIsFolder) {
            ASSERT_TRUE(host::CreateFolder(target.c_str()));
        } else if (*c.target) {
            ASSERT_TRUE(WriteAll(target, Bytes(10, 'x')));
        }
        const std::string path = dir / "Zip.dat";
        ASSERT_TRUE(host::MakeSymlink(target.c_str(), path.c_str()));

        host::TempFile copy;
        ASSERT_EQ(host::kErrNone, copy.Create(path.c_str()));
        EXPECT_FALSE(host::IsSymlink(path.c_str()));
        EXPECT_EQ(3, copy.Write("new", 3));
        EXPECT_TRUE(copy.Delete());

        // The target as it was; nothing written into or beside it.
        std::vector<std::string> want;
        if (c.targetIsFolder) want = {"dossier/"};
        if (!c.targetIsFolder && *c.target) want = {"secret.txt"};
        EXPECT_EQ(want, ListTree(dir.Path()));
        if (!c.targetIsFolder && *c.target) {
            Bytes got;
            EXPECT_TRUE(ReadAll(target, got));
            EXPECT_EQ(Bytes(10, 'x'), got);
        }
    }
}

// Deletion by name deletes only the file created under it: what took the
// name since is left alone.
TEST(TempFileLinks, ANameTakenSinceIsLeftAlone) {
    TempDir dir;
    const std::string path = dir / "Zip.dat";
    const std::string moved = dir / "ailleurs";
    host::TempFile copy;
    ASSERT_EQ(host::kErrNone, copy.Create(path.c_str()));
    ASSERT_EQ(0, std::rename(path.c_str(), moved.c_str()));
    ASSERT_TRUE(WriteAll(path, Bytes(4, 'z')));
    EXPECT_TRUE(copy.Delete());
    EXPECT_EQ((std::vector<std::string>{"Zip.dat", "ailleurs"}), ListTree(dir.Path()));
}

// A file another holder keeps locked is in use: not removed, not changed.
TEST(TempFileLinks, AFileInUseIsRefused) {
    TempDir dir;
    const std::string path = dir / "Zip.dat";
    ASSERT_TRUE(WriteAll(path, Bytes(6, 'o')));
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, ::flock(other, LOCK_EX));
    host::TempFile copy;
    EXPECT_EQ(host::kErrAccessDenied, copy.Create(path.c_str()));
    ::close(other);
    Bytes got;
    EXPECT_TRUE(ReadAll(path, got));
    EXPECT_EQ(Bytes(6, 'o'), got);
    // Once let go, the name is free to take.
    EXPECT_EQ(host::kErrNone, copy.Create(path.c_str()));
}

}  // namespace
