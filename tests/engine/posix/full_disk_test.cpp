// A real full file system: a 64 KB tmpfs that an entry overflows. Linux
// only, and only where mounting is allowed (root with CAP_SYS_ADMIN).
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/engine/entry_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

class TinyTmpfs {
public:
    explicit TinyTmpfs(const std::string& where) : path_(where) {
        std::filesystem::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~TinyTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const char* Error() const { return std::strerror(error_); }

private:
    std::string path_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(FullDisk, OverflowingEntryFailsAndLeavesNoOutput) {
    TempDir dir;
    CurrentDirGuard cwd;
    const std::string mnt = dir / "mnt";
    TinyTmpfs fs(mnt);  // unmounted before the folder is removed
    if (!fs.Mounted())
        GTEST_SKIP() << "mounting a tmpfs was refused (" << fs.Error()
                     << "); the injected write failures cover this path";
    const Bytes small = TextBytes(20000, 1), big = RandomBytes(200000, 2);
    Archive a = WriteArchive(dir, {zipw::Stored("small", small), zipw::Stored("big", big)});

    EXPECT_EQ(Unzip(a.path, mnt + "/small.txt", 0, a.offsets[0]), urOk);
    std::filesystem::remove(mnt + "/small.txt");

    EXPECT_EQ(Unzip(a.path, mnt + "/sub/big.bin", 0, a.offsets[1]), urWriteError);
    EXPECT_EQ(ListTree(mnt), std::vector<std::string>{"sub/"});  // the folder stays

    // The partial output is gone, so its space is free again.
    const Bytes fits = RandomBytes(50000, 3);
    Archive b = WriteArchive(dir, {zipw::Stored("fits", fits)}, "b.zip");
    EXPECT_EQ(Unzip(b.path, mnt + "/fits.bin"), urOk);
    Bytes got;
    ASSERT_TRUE(ReadAll(mnt + "/fits.bin", got));
    EXPECT_EQ(got, fits);
}

}  // namespace
