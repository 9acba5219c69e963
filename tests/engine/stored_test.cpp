// Stored entries through UnzipEntry: content, position in the archive,
// attributes, replacing an existing file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/entry_testing.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

// Calls UnzipEntry directly rather than the Unzip helper, with zeros for the four remaining
// arguments. The output path names two folders that do not exist yet, so the test passes only if
// the engine creates sub and sub/deeper before writing a.txt.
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

// Sizes on either side of the 32 KB piece the stored copy moves at a time.
TEST(Stored, SizesAroundThePieceSize) {
    // 0 moves no piece at all; 32767 is one short of a piece, 32768 exactly one and 32769 one byte
    // into a second; 65536 + 5 leaves a third piece of 5 bytes; 3 * 32768 ends exactly on a piece
    // boundary. Each size also seeds its content, so every row differs.
    const size_t sizes[] = {0, 1, 32767, 32768, 32769, 65536 + 5, 3 * 32768};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        TempDir dir;
        CurrentDirGuard cwd;
        const Bytes content = RandomBytes(n, static_cast<uint32_t>(n));
        Archive a = WriteArchive(dir, {zipw::Stored("a.bin", content)});
        EXPECT_EQ(Unzip(a.path, dir / "a.bin"), urOk);
        Bytes got;
        ASSERT_TRUE(ReadAll(dir / "a.bin", got));
        EXPECT_EQ(got, content);
    }
}

// Later entries, a stub in front, names and extra fields of any length: the
// engine finds the data from the local header alone.
TEST(Stored, FindsTheDataFromTheLocalHeader) {
    TempDir dir;
    CurrentDirGuard cwd;
    // Three entries that differ in every way that moves the data: a plain name, a 200-byte name
    // with 77 extra bytes, and an empty name.
    const Bytes first = TextBytes(5000, 1), second = TextBytes(7000, 2), third = RandomBytes(300, 3);
    zipw::Entry e2 = zipw::Stored(std::string(200, 'n'), second);
    e2.localExtra = RandomBytes(77, 4);  // never interpreted
    zipw::Entry e3 = zipw::Stored("", third);
    zipw::Layout layout;
    layout.prefix = RandomBytes(4096, 5);  // as an executable stub would be
    Archive a = WriteArchive(dir, {zipw::Stored("one", first), e2, e3}, "a.zip", layout);
    const Bytes* want[] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string out = dir / ("out" + std::to_string(i));
        // The fourth argument is where entry i's local header starts, taken from the writer's
        // recorded offsets. These already include the 4096-byte prefix, so a correct result shows
        // the engine adds nothing of its own.
        EXPECT_EQ(Unzip(a.path, out, 0, static_cast<int32_t>(a.offsets[i])), urOk);
        Bytes got;
        ASSERT_TRUE(ReadAll(out, got));
        EXPECT_EQ(got, *want[i]);
    }
}

// The old file is 50000 bytes and the new one 100, so equality fails if the output is only
// overwritten from the start and its old tail kept.
TEST(Stored, ReplacesAnExistingLongerFile) {
    TempDir dir;
    CurrentDirGuard cwd;
    const Bytes content = TextBytes(100, 1);
    Archive a = WriteArchive(dir, {zipw::Stored("a.txt", content)});
    ASSERT_TRUE(WriteAll(dir / "a.txt", TextBytes(50000, 2)));
    EXPECT_EQ(Unzip(a.path, dir / "a.txt"), urOk);
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "a.txt", got));
    EXPECT_EQ(got, content);
}

TEST(Stored, GivesTheCallersAttributes) {
    namespace fs = std::filesystem;
    struct Row {
        uint16_t attributes;
        bool readOnly;
    };
    // Bit 0x01 is tried alone and together with 0x20, and 0x20 is also tried alone. Only rows with
    // 0x01 must end read-only.
    const Row rows[] = {{0x00, false}, {0x01, true}, {0x20, false}, {0x21, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes);
        TempDir dir;
        CurrentDirGuard cwd;
        Archive a = WriteArchive(dir, {zipw::Stored("a.txt", TextBytes(10, 1))});
        const std::string out = dir / "a.txt";
        ASSERT_EQ(Unzip(a.path, out, row.attributes), urOk);
        const fs::perms p = fs::status(out).permissions();
        // Read-only is judged by the owner write bit alone, with the same test as IsReadOnly in
        // the reinstall tests.
        EXPECT_EQ((p & fs::perms::owner_write) == fs::perms::none, row.readOnly);
    }
}

}  // namespace
