// host::AbsolutePath: a path against the current directory, "." and ".."
// resolved from the text, as Windows resolves them.
#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

TEST(AbsolutePath, ResolvedFromTheText) {
    TempDir dir;
    CurrentDirGuard cwdGuard;
    ASSERT_TRUE(host::ChangeDirectory(dir.Path().c_str()));
    const std::string cwd = CurrentDir();
    // The parent is cwd up to its last separator, which the ".." case expects.
    const std::string parent = cwd.substr(0, cwd.rfind(host::kSep));
#ifdef _WIN32
    // The drive keeps the root-relative cases on the current drive; elsewhere root stays empty, so
    // "/abs" is already absolute.
    const std::string root = cwd.substr(0, 2);  // the drive
#else
    const std::string root;
#endif
    struct Case {
        std::string path, expected;
    };
    const Case cases[] = {
        {"x", cwd + "/x"},
        {"a/./b/../c", cwd + "/a/c"},
        {"a//b", cwd + "/a/b"},
        {"out/", cwd + "/out/"},
        {".", cwd},
        {"../sibling", parent + "/sibling"},
        {root + "/abs/./y/../z", root + "/abs/z"},
        {root + "/../x", root + "/x"},
        {root + "/", root + "/"},
    };
    // Expected values are spelled with '/' and passed through Native like the inputs.
    for (const Case& c : cases)
        EXPECT_EQ(host::AbsolutePath(Native(c.path).c_str()), Native(c.expected)) << c.path;
}

}  // namespace
