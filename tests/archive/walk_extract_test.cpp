// Whole-archive extraction entry by entry as the directory walk reaches each
// one: what the callbacks learn before an entry, a stop in the middle, and the
// links that other entries use as folders, wherever those come in the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "platform/host.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using namespace testing_support;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stored entry made on Unix with this mode (type and permission bits).
zipw::Entry UnixEntry(const std::string& name, const std::string& content, uint32_t mode) {
    zipw::Entry e = zipw::Stored(name, Text(content));
    // The high byte 3 marks Unix as the system that made the entry, which is what lets the upper
    // half of the external attributes be read as a mode; the low byte 30 is the spec version.
    e.versionMadeBy = 3 << 8 | 30;
    // The Unix mode goes in the upper 16 bits of the external attributes, so for a link 0120777
    // becomes 0120777 << 16 and the low 16 bits stay zero.
    e.externalAttributes = mode << 16;
    return e;
}

zipw::Entry Link(const std::string& name, const std::string& text) {
    // 0120777 is the symbolic-link type bits 0120000 plus rwx for everyone; the entry's stored
    // content is the text of the link's target.
    return UnixEntry(name, text, 0120777);
}

// Filled in callback order: names and facts by Before, results by After, so index i in all three
// is the same entry as long as each entry reaches both callbacks.
struct Seen {
    std::vector<std::string> names;
    std::vector<EntryFacts> facts;
    std::vector<int32_t> results;
    int stopAfter = -1;  // entries reported before a stop is asked; -1 never
};

// The name is copied as a C string, so a name with a NUL in it arrives cut at the NUL, which is
// why the third entry below shows up as "cut".
void Before(void* context, const char* name, const EntryFacts& facts) {
    auto* seen = static_cast<Seen*>(context);
    seen->names.push_back(name);
    seen->facts.push_back(facts);
}

void After(void* context, const char*, int32_t result) {
    static_cast<Seen*>(context)->results.push_back(result);
}

// Asked between entries: with stopAfter 1 the first result makes it true before the second entry
// starts, and with stopAfter 0 it is true before any entry, so nothing is reported at all.
bool Stop(void* context) {
    const auto* seen = static_cast<const Seen*>(context);
    return seen->stopAfter >= 0 && static_cast<int>(seen->results.size()) >= seen->stopAfter;
}

// Only the callbacks and the flags below are set on the options; `seen` must outlive the
// extraction, since every callback reaches it through `context`.
ExtractOptions Options(Seen& seen, bool unixMetadata, bool testOnly) {
    ExtractOptions o;
    o.fromDirectory = true;
    o.testOnly = testOnly;
    o.unixMetadata = unixMetadata;
    o.beforeEntry = Before;
    o.onEntry = After;
    o.stopRequested = Stop;
    o.context = &seen;
    return o;
}

TEST(ExtractAsTheWalkGoes, FactsHandedOverBeforeEachEntry) {
    TempDir dir;
    CurrentDirGuard cwd;
    zipw::Entry bzip2 = zipw::Stored("b.bz2", Text("not really bzip2"));
    // Method 12 with bytes that were only stored; the table below expects the engine to report it
    // as urUnsupported, not to try to decode it.
    bzip2.method = 12;
    // The name is 12 bytes with a NUL after "cut"; the length argument is needed, or the string
    // would end at the NUL.
    ASSERT_TRUE(WriteAll(dir / "f.zip",
                         zipw::Build({zipw::Stored("plain.txt", Text("hello")), bzip2,
                                      zipw::Stored(std::string("cut\0tail.txt", 12), Text("x")),
                                      Link("lnk", "plain.txt")})));
    struct Want {
        uint16_t method;
        bool nameCut;
        bool linkWithMetadata;  // a link only when Unix metadata is asked for
        int32_t result;
    };
    // One row per entry, in the order the archive was built.
    const Want wants[] = {
        {0, false, false, urOk},
        {12, false, false, urUnsupported},
        {0, true, false, kEntrySkipped},
        {0, false, true, urOk},
    };
    // Test-only mode is used for both runs, so nothing has to be written for the results below to
    // come out.
    for (const bool unixMetadata : {false, true}) {
        SCOPED_TRACE(unixMetadata ? "with Unix metadata" : "without");
        Seen seen;
        const ExtractSummary s =
            ExtractArchiveWith((dir / "f.zip").c_str(), (dir / "out/").c_str(), Options(seen, unixMetadata, true));
        ASSERT_EQ(seen.facts.size(), 4u);
        ASSERT_EQ(seen.results.size(), 4u);
        EXPECT_EQ(seen.names[2], "cut");
        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(seen.names[i]);
            EXPECT_EQ(seen.facts[i].method, wants[i].method);
            EXPECT_EQ(seen.facts[i].nameCut, wants[i].nameCut);
            EXPECT_EQ(seen.facts[i].link, wants[i].linkWithMetadata && unixMetadata);
            EXPECT_EQ(seen.results[i], wants[i].result);
        }
        EXPECT_EQ(s.entries, 4);
        // The two urOk entries, plain.txt and lnk, count as extracted; the bzip2 entry is the one
        // failure, and the cut name is the one skip.
        EXPECT_EQ(s.extracted, 2);
        EXPECT_EQ(s.failed, 1);
        EXPECT_EQ(s.skipped, 1);
        EXPECT_TRUE(s.complete);
    }
}

// A stop ends the extraction at once, while the summary still counts the
// whole directory and says whether it was whole.
TEST(ExtractAsTheWalkGoes, StopLeavesLaterEntriesAlone) {
    TempDir dir;
    CurrentDirGuard cwd;
    std::vector<zipw::Entry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back(zipw::Stored("f" + std::to_string(i), Text("data")));
    ASSERT_TRUE(WriteAll(dir / "s.zip", zipw::Build(entries)));
    // 6 equals the number of entries, so that stop can only come after the last one, and the run
    // is the same as one with no stop at all.
    for (const int stopAfter : {0, 1, 5, 6}) {
        SCOPED_TRACE(stopAfter);
        Seen seen;
        seen.stopAfter = stopAfter;
        // Each run gets its own folder, so files left by an earlier run cannot pass for this run's
        // output.
        const std::string out = dir / ("out" + std::to_string(stopAfter) + "/");
        const ExtractSummary s =
            ExtractArchiveWith((dir / "s.zip").c_str(), out.c_str(), Options(seen, false, false));
        EXPECT_EQ(s.entries, 6);
        // The directory was read whole before the walk began, so a stop changes the counts of
        // extracted entries, not `complete`.
        EXPECT_TRUE(s.complete);
        // Before is not called for the entries that come after the stop, so the names it recorded
        // also number stopAfter.
        EXPECT_EQ(s.extracted, stopAfter);
        EXPECT_EQ(static_cast<int>(seen.names.size()), stopAfter);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Exists(out + "f" + std::to_string(i)), i < stopAfter) << i;
    }
}

// A link that another entry's name (cleaned) passes through as a folder is
// not made, whether that entry comes before or after it; the folder wins.
TEST(ExtractAsTheWalkGoes, LinksThatOtherEntriesUseAsFolders) {
    if (host::kSep != '/') GTEST_SKIP() << "symbolic links are made on POSIX hosts";
    struct Case {
        const char* what;
        std::vector<zipw::Entry> entries;
        std::vector<int32_t> results;
        std::vector<std::string> links;  // made
        std::vector<std::string> files;  // ordinary files or folders
    };
    const Case cases[] = {
        {"the folder's user after the link",
         {zipw::Stored("t.txt", Text("t")), Link("sub", "t.txt"), zipw::Stored("sub/x", Text("x"))},
         {urOk, kEntrySkipped, urOk}, {}, {"t.txt", "sub/x"}},
        {"the folder's user before the link",
         {zipw::Stored("sub/x", Text("x")), zipw::Stored("t.txt", Text("t")), Link("sub", "t.txt")},
         {urOk, urOk, kEntrySkipped}, {}, {"t.txt", "sub/x"}},
        {"a user whose name needs cleaning",
         {zipw::Stored("//sub//deep/x", Text("x")), Link("sub", "t.txt"), zipw::Stored("t.txt", Text("t"))},
         {urOk, kEntrySkipped, urOk}, {}, {"t.txt", "sub/deep/x"}},
        {"names that only start like the link",
         {Link("su", "t.txt"), zipw::Stored("sub/x", Text("x")), zipw::Stored("su.txt", Text("s")),
          zipw::Stored("t.txt", Text("t"))},
         {urOk, urOk, urOk, urOk}, {"su"}, {"sub/x", "su.txt", "t.txt"}},
        {"two links, one of them used",
         {Link("a", "t.txt"), Link("b", "t.txt"), zipw::Stored("b/y", Text("y")),
          zipw::Stored("t.txt", Text("t"))},
         {urOk, kEntrySkipped, urOk, urOk}, {"a"}, {"b/y", "t.txt"}},
        {"a link inside a folder, used below it",
         {zipw::Stored("d/t.txt", Text("t")), Link("d/l", "t.txt"), zipw::Stored("d/l/z", Text("z"))},
         {urOk, kEntrySkipped, urOk}, {}, {"d/t.txt", "d/l/z"}},
    };
    TempDir dir;
    CurrentDirGuard cwd;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir / ("l" + std::to_string(n) + ".zip");
        const std::string out = dir / ("out" + std::to_string(n++) + "/");
        ASSERT_TRUE(WriteAll(archive, zipw::Build(c.entries)));
        Seen seen;
        // Unix metadata is turned on here, since links are made only when it is.
        const ExtractSummary s = ExtractArchiveWith(archive.c_str(), out.c_str(), Options(seen, true, false));
        EXPECT_EQ(seen.results, c.results);
        for (const std::string& link : c.links) EXPECT_TRUE(host::IsSymlink((out + link).c_str())) << link;
        for (const std::string& file : c.files) {
            EXPECT_TRUE(Exists(out + file)) << file;
            EXPECT_FALSE(host::IsSymlink((out + file).c_str())) << file;
        }
        // Each entry that is neither a made link nor a listed file is counted as a skip: in the
        // first case, 3 entries - 0 links - 2 files = 1.
        EXPECT_EQ(s.skipped, static_cast<int32_t>(c.entries.size() - c.links.size() - c.files.size()));
    }
}

}  // namespace
