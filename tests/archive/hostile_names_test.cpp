// Hostile entry names through the whole extraction: each is extracted
// inside the target under exactly its own name, or skipped and reported;
// nothing lands beside the target, and no name is cut to a different one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

constexpr bool kWindows = host::kSep == '\\';

// "/" separators, components of at most 50 characters so that no single
// one passes a file system's component limit.
std::string LongName(size_t length, char first) {
    std::string name;
    while (name.size() < length)
        name += name.size() % 51 == 50 ? '/' : static_cast<char>(first + name.size() % 20);
    if (name.back() == '/') name.back() = 'z';
    return name;
}

enum class Want { Skipped, Inside };

struct NameCase {
    std::string name;    // as stored in the archive
    Want posix, windows;
    std::string inside;  // where it lands below the target when extracted ("/" separators)
};

TEST(HostileNames, ExtractedInsideOrSkipped) {
    TempDir dir;
    CurrentDirGuard cwd;
    const std::string target = dir / "t/";
    // Names around the 259-character limit of a whole output path.
    const size_t room = 259 - target.size();
    const std::string fits = LongName(room, 'a'), oneOver = LongName(room + 1, 'b');
    const NameCase cases[] = {
        {"../x", Want::Skipped, Want::Skipped, ""},
        {"..\\x", Want::Skipped, Want::Skipped, ""},
        {"a/../../x", Want::Skipped, Want::Skipped, ""},
        {"/x1", Want::Inside, Want::Inside, "x1"},    // a root only follows the target folder
        {"\\x2", Want::Inside, Want::Inside, "x2"},
        {"C:x", Want::Inside, Want::Skipped, "C:x"},  // drive-relative on Windows
        {"a/D:/x/y.txt", Want::Inside, Want::Skipped, "a/D:/x/y.txt"},
        {"x:stream", Want::Inside, Want::Skipped, "x:stream"},
        {"CON", Want::Inside, Want::Skipped, "CON"},
        {"nul.txt", Want::Inside, Want::Skipped, "nul.txt"},
        {"LPT1.jpg", Want::Inside, Want::Skipped, "LPT1.jpg"},
        {"a/AUX/b", Want::Inside, Want::Skipped, "a/AUX/b"},
        {fits, Want::Inside, Want::Inside, fits},
        {oneOver, Want::Skipped, Want::Skipped, ""},
        {LongName(250, 'c'), target.size() + 250 <= 259 ? Want::Inside : Want::Skipped,
         target.size() + 250 <= 259 ? Want::Inside : Want::Skipped, LongName(250, 'c')},
        {LongName(300, 'd'), Want::Skipped, Want::Skipped, ""},  // the directory reader keeps 259 of it
        {std::string("zero\0tail.txt", 13), Want::Skipped, Want::Skipped, ""},
        {"", Want::Skipped, Want::Skipped, ""},
    };
    std::vector<zipw::Entry> entries;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        entries.push_back(zipw::Stored(cases[i].name, TextBytes(40 + i, static_cast<uint32_t>(i))));
    ASSERT_TRUE(WriteAll(dir / "in.zip", zipw::Build(entries)));

    EntryReports r;
    const ExtractSummary s = ExtractArchive((dir / "in.zip").c_str(), target.c_str(), RecordEntry, &r);
    ASSERT_EQ(r.results.size(), entries.size());
    std::vector<std::string> expected = {"in.zip", "t/"};
    int inside = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const NameCase& c = cases[i];
        SCOPED_TRACE("entry " + std::to_string(i) + " \"" + c.name.substr(0, 40) + "\"");
        const Want want = kWindows ? c.windows : c.posix;
        if (want == Want::Skipped) {
            EXPECT_EQ(r.results[i], kEntrySkipped);
            continue;
        }
        ++inside;
        EXPECT_EQ(r.results[i], urOk);
        Bytes got;
        EXPECT_TRUE(ReadAll(dir / ("t/" + c.inside), got));
        EXPECT_EQ(got, entries[i].data);
        // The file and the folders on its way.
        for (size_t p = c.inside.find('/'); p != std::string::npos; p = c.inside.find('/', p + 1))
            expected.push_back("t/" + c.inside.substr(0, p + 1));
        expected.push_back("t/" + c.inside);
    }
    EXPECT_EQ(s.extracted, inside);
    EXPECT_EQ(s.skipped, static_cast<int32_t>(entries.size()) - inside);
    EXPECT_EQ(s.failed, 0);
    // Nothing else anywhere below the test folder: nothing beside the target,
    // no name cut short ("zero", a shortened long name).
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<std::string> tree = ListTree(dir.Path());
    if (kWindows)  // the file system folds letters: compare as it lists
        for (auto* v : {&tree, &expected})
            for (std::string& p : *v)
                for (char& ch : p) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::sort(tree.begin(), tree.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree, expected);
}

}  // namespace
