// UnzipSession: one session for all the entries of an archive, taken in any
// order, gives each entry what a session of its own gives it (the archive
// opened for that entry alone), over every fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "engine/unzip.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

constexpr int32_t kRoom = 256;  // the first bytes of each entry, compared too

struct Outcome {
    int32_t result = 0;
    std::string start;  // the entry's first bytes as decoded
    bool operator==(const Outcome& o) const { return result == o.result && start == o.start; }
};

Outcome Decode(UnzipSession& session, const DirectoryEntry& entry) {
    uint8_t bytes[kRoom];
    int32_t got = 0;
    Outcome o;
    o.result = session.ExtractToMemory(entry, bytes, kRoom, &got);
    o.start.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(got));
    return o;
}

TEST(UnzipSession, AnyOrderGivesEachEntryItsOwnResult) {
    std::set<std::string> archives;
    for (const auto& row : FixtureTable("MANIFEST.tsv"))
        if (row.size() > 1 && row[1] != "-") archives.insert(row[0]);
    ASSERT_FALSE(archives.empty());
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const std::string path = FixturesDir() + "/" + name;
        std::vector<ArchiveItem> items;
        ForEachArchiveItem(path.c_str(), [&items](const ArchiveItem& item) { items.push_back(item); });
        std::vector<Outcome> alone;
        for (const ArchiveItem& item : items) {
            UnzipSession own(path.c_str());
            alone.push_back(Decode(own, item.directory));
        }
        UnzipSession forward(path.c_str());
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_TRUE(Decode(forward, items[i].directory) == alone[i]) << items[i].name;
        UnzipSession backward(path.c_str());
        for (size_t i = items.size(); i-- > 0;)
            EXPECT_TRUE(Decode(backward, items[i].directory) == alone[i]) << items[i].name;
    }
}

// An archive that cannot be opened fails each entry (the session tries to
// open it again each time) with urReadError, as UnzipEntry does.
TEST(UnzipSession, MissingArchiveIsAReadErrorForEachEntry) {
    TempDir dir;
    UnzipSession session((dir / "missing.zip").c_str());
    DirectoryEntry entry;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session.Extract(nullptr, 0, entry, 0, 0), urReadError);
    EXPECT_EQ(UnzipEntry((dir / "missing.zip").c_str(), (dir / "out").c_str(), 0, 0, 0, 0),
              urReadError);
}

}  // namespace
