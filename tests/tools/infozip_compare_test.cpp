// kiv-unzip -l and -t beside Info-ZIP's unzip -l and -t on the shared
// fixtures that both read: the same entries, sizes, stamps and names, and the
// same verdict for every entry both can decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/testing.h"

using namespace testing_support;

namespace {

struct Output {
    int status = -1;
    std::vector<std::string> lines;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a command line; stamps in UTC so that both tools read them alike.
Output RunCommand(const std::string& command) {
    Output out;
    FILE* pipe = popen(("TZ=UTC LC_ALL=C " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            out.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) out.lines.push_back(line);
    int raw = pclose(pipe);
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

struct Listed {
    unsigned long long length = 0;
    std::string date, time, name;
};

bool Ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// "   102400  2011-03-04 05:06   english.txt"
std::vector<Listed> ParseInfoZipList(const Output& o) {
    std::vector<Listed> v;
    int dashes = 0;
    for (const std::string& l : o.lines) {
        if (l.rfind("---------", 0) == 0) {
            ++dashes;
            continue;
        }
        if (dashes != 1) continue;
        Listed e;
        char date[16], time[16];
        int pos = 0;
        if (std::sscanf(l.c_str(), "%llu %15s %15s%n", &e.length, date, time, &pos) != 3) continue;
        e.date = date;
        e.time = time;
        e.name = l.size() > static_cast<size_t>(pos) + 3 ? l.substr(static_cast<size_t>(pos) + 3) : "";
        v.push_back(e);
    }
    return v;
}

// "deflated     28183    102400  6373a7b8  2011-03-04 05:06  english.txt"
std::vector<Listed> ParseOurList(const Output& o) {
    std::vector<Listed> v;
    int dashes = 0;
    for (const std::string& l : o.lines) {
        if (l.rfind("--------", 0) == 0) {
            ++dashes;
            continue;
        }
        if (dashes != 1) continue;
        Listed e;
        char method[16], date[16], time[16];
        unsigned long long packed = 0;
        unsigned crc = 0;
        int pos = 0;
        if (std::sscanf(l.c_str(), "%15s %llu %llu %x %15s %15s%n", method, &packed, &e.length, &crc,
                        date, time, &pos) != 6)
            continue;
        e.date = date;
        e.time = time;
        e.name = l.size() > static_cast<size_t>(pos) + 2 ? l.substr(static_cast<size_t>(pos) + 2) : "";
        v.push_back(e);
    }
    return v;
}

std::vector<std::string> Fixtures(const std::string& dir) {
    std::vector<std::string> v;
    std::ifstream in(dir + "/ARCHIVE-VERDICTS.tsv");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') v.push_back(line.substr(0, line.find('\t')));
    return v;
}

// Where our defined result differs from unzip -t's, and why.
const struct {
    const char* fixture;
    bool weSucceed;  // unzip fails and we extract, or the other way round
    const char* reason;
} kTestDifferences[] = {
    {"real/Zip.badlocalextra.zip", true,
     "the local extra field is skipped by its length; its inner records are not parsed"},
};

const auto* KnownDifference(const std::string& fixture) {
    for (const auto& d : kTestDifferences)
        if (fixture == d.fixture) return &d;
    return static_cast<decltype(&kTestDifferences[0])>(nullptr);
}

}  // namespace

TEST(InfoZip, ListingsAgree) {
    const std::string dir = FixturesDir();
    if (!IsFolder(dir)) return;  // FixturesDir has failed the test with the reason
    int compared = 0;
    for (const std::string& f : Fixtures(dir)) {
        SCOPED_TRACE(f);
        const std::string path = dir + "/" + f;
        Output theirs = RunCommand("unzip -l " + Quote(path));
        Output ours = RunCommand(std::string(KIV_UNZIP) + " -l " + Quote(path));
        if (theirs.status != 0 || ours.status != 0) continue;  // not read by both
        ++compared;
        auto a = ParseInfoZipList(theirs), b = ParseOurList(ours);
        ASSERT_EQ(a.size(), b.size());
        // The real archives were made in other time zones and carry Unix
        // times in extra fields, which unzip shows; we show the MS-DOS stamp.
        const bool sameStamps = f.rfind("gen/", 0) == 0;
        const bool sameNames = f != "real/COMPRESS-479.zip";  // unzip shows the Unicode path field
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(b[i].name);
            // 0xFFFFFFFF defers to a Zip64 extra field, which we do not read.
            if (b[i].length != 0xFFFFFFFFull) {
                EXPECT_EQ(a[i].length, b[i].length);
            }
            if (sameStamps) {
                EXPECT_EQ(a[i].date + " " + a[i].time, b[i].date + " " + b[i].time);
            }
            // We give names the host's separator and cut them at 259
            // characters; unzip turns other code pages into the terminal's.
            std::string theirName = a[i].name;
            for (char& c : theirName)
                if (c == '\\') c = '/';
            if (sameNames && Ascii(theirName) && Ascii(b[i].name)) {
                EXPECT_EQ(theirName.substr(0, 259), b[i].name);
            }
        }
    }
    std::printf("listings compared on %d fixtures\n", compared);
    EXPECT_GT(compared, 0);
}

TEST(InfoZip, TestVerdictsAgree) {
    const std::string dir = FixturesDir();
    if (!IsFolder(dir)) return;
    int compared = 0;
    for (const std::string& f : Fixtures(dir)) {
        SCOPED_TRACE(f);
        const std::string path = dir + "/" + f;
        Output theirs = RunCommand("unzip -t " + Quote(path));
        Output ours = RunCommand(std::string(KIV_UNZIP) + " -t " + Quote(path));
        if (theirs.status == 9 || ours.status == 2) continue;  // no archive for one of them
        // unzip's verdict per entry, in directory order; other lines explain.
        std::vector<std::string> a, b;
        for (const std::string& l : theirs.lines) {
            if (l.rfind("    testing: ", 0) == 0 || l.rfind("   skipping: ", 0) == 0) a.push_back(l);
        }
        // Ours: "NAME: verdict" per entry, then the summary line "ARCHIVE: ...".
        for (size_t i = 0; i + 1 < ours.lines.size(); ++i) {
            const std::string& l = ours.lines[i];
            size_t p = l.rfind(": skipped: ");  // the one verdict with ": " inside
            if (p == std::string::npos) p = l.rfind(": ");
            if (p != std::string::npos) b.push_back(l.substr(p + 2));
        }
        if (a.size() != b.size()) continue;  // unzip stopped on entries it could not reach
        ++compared;
        const auto* difference = KnownDifference(f);
        bool partial = false;  // an entry one of the tools has no method for, or a name we skip
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(a[i]);
            // Names we refuse on purpose (as -d would) are no verdict on the data.
            if (a[i].rfind("   skipping: ", 0) == 0 || b[i].rfind("unsupported method", 0) == 0 ||
                b[i].rfind("skipped: ", 0) == 0) {
                partial = true;
                continue;
            }
            const bool theyOk = a[i].size() >= 2 && a[i].compare(a[i].size() - 2, 2, "OK") == 0;
            const bool wantOk = difference ? difference->weSucceed : theyOk;
            if (difference && theyOk == difference->weSucceed) {
                // Entries the difference does not touch agree as usual.
                EXPECT_EQ(b[i].rfind("ok", 0) == 0, theyOk) << b[i];
            } else {
                EXPECT_EQ(b[i].rfind("ok", 0) == 0, wantOk) << b[i] << (difference ? difference->reason : "");
            }
        }
        // unzip's status 1 means warnings only: every entry tested fine.
        if (!partial && !difference) {
            EXPECT_EQ(theirs.status <= 1, ours.status == 0)
                << "unzip " << theirs.status << ", kiv-unzip " << ours.status;
        }
    }
    std::printf("test verdicts compared on %d fixtures\n", compared);
    EXPECT_GT(compared, 0);
}

TEST(KivUnzip, ExitStatusAndOutput) {
    const std::string dir = FixturesDir();
    if (!IsFolder(dir)) return;
    TempDir out;
    struct Case {
        std::string args;
        int status;
        const char* expectLine;  // a line the output must hold, or null
    };
    const std::string tree = Quote(dir + "/gen/infozip/iz-tree.zip");
    const Case cases[] = {
        {"-t " + Quote(dir + "/gen/infozip/iz-store.zip"), 0, nullptr},
        {"-t " + Quote(dir + "/gen/damaged/dmg-crc-field.zip"), 1, "short.txt: CRC error"},
        {"-q -t " + Quote(dir + "/gen/damaged/dmg-crc-field.zip"), 1, "short.txt: CRC error"},
        {"-t " + Quote(dir + "/real/invalid-zip.zip"), 2, nullptr},
        {"-l " + Quote(dir + "/gen/damaged/dmg-empty.zip"), 2, nullptr},
        {"-l " + Quote(out.Path() + "/missing.zip"), 2, nullptr},
        {"-d " + Quote(out.Path() + "/tree") + " " + tree, 0, nullptr},
        {"-d " + Quote(out.Path() + "/evil") + " " + Quote(dir + "/real/Zip.Evil.zip"), 1,
         "good.txt: ok"},
        {"--entry 0 --out " + Quote(out.Path() + "/one.txt") + " " + tree, 0, "urOk"},
        {"-x " + tree, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Output o = RunCommand(std::string(KIV_UNZIP) + " " + c.args);
        EXPECT_EQ(o.status, c.status);
        if (c.expectLine) {
            bool found = false;
            for (const std::string& l : o.lines) found = found || l == c.expectLine;
            EXPECT_TRUE(found) << "missing line: " << c.expectLine;
        }
        if (c.args.rfind("-q", 0) == 0) {
            for (const std::string& l : o.lines) EXPECT_EQ(l.find(": ok"), std::string::npos) << l;
        }
    }
    Bytes content;
    EXPECT_TRUE(ReadAll(out / "tree/Top Folder/sub one/text.txt", content));
    EXPECT_EQ(content.size(), 8193u);
    EXPECT_TRUE(IsFolder(out / "tree/Top Folder/empty dir"));
    EXPECT_TRUE(Exists(out / "evil/good.txt"));
    EXPECT_FALSE(Exists(out / "Temp/evil.txt"));
}
