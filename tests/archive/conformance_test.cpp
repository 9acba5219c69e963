// The shared fixtures against the manifest of independent extractors: our
// directory walk must report what their directory parse found, and each
// entry must extract to the oracles' content or fail the way we define.
//
// Where our defined behaviour differs from the oracles, a rule below states
// our expected result and why. An entry whose method has no decoder yet must
// give urUnsupported; as decoders are switched on, their entries are checked
// against the oracles' content automatically.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "archive/ZipRead.h"
#include "engine/unzip.h"
#include "tests/archive/overlap_oracle.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

struct Row {
    std::string name;  // raw name bytes
    int method = 0;
    uint32_t flags = 0;
    uint64_t packed = 0, size = 0;
    uint32_t crc = 0;
    uint64_t offset = 0;
    std::string unzip, sevenZip, shaUnzip, truth, others;
};

struct Fixture {
    std::string path;
    std::vector<Row> rows;  // empty: the oracles found no directory
};

// The manifest's escapes: "\\" a backslash, "\xNN" any other byte.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string NativeSeparators(std::string s) {
    for (char& c : s)
        if (c == '/' || c == '\\') c = host::kSep;
    return s;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder + host::kSep + NativeSeparators(name);
}

// Every fixture of ARCHIVE-VERDICTS.tsv, with its entries from MANIFEST.tsv.
std::vector<Fixture> LoadFixtures() {
    std::vector<Fixture> fixtures;
    std::map<std::string, size_t> index;
    for (const auto& cols : FixtureTable("ARCHIVE-VERDICTS.tsv")) {
        index[cols[0]] = fixtures.size();
        fixtures.push_back(Fixture{cols[0], {}});
    }
    for (const auto& c : FixtureTable("MANIFEST.tsv")) {
        if (c.size() < 13 || !index.count(c[0])) {
            ADD_FAILURE() << "manifest line for an unknown fixture: " << c[0]
                          << (c.size() > 1 ? " " + c[1] : std::string());
            continue;
        }
        if (c[1] == "-" && c[2] == "-") continue;  // no directory found
        Row r;
        r.name = Unescape(c[1]);
        r.method = std::atoi(c[2].c_str());
        r.flags = static_cast<uint32_t>(std::strtoul(c[3].c_str(), nullptr, 16));
        r.packed = std::strtoull(c[4].c_str(), nullptr, 10);
        r.size = std::strtoull(c[5].c_str(), nullptr, 10);
        r.crc = static_cast<uint32_t>(std::strtoul(c[6].c_str(), nullptr, 16));
        r.offset = std::strtoull(c[7].c_str(), nullptr, 10);
        r.unzip = c[8];
        r.sevenZip = c[9];
        r.shaUnzip = c[10];
        r.truth = c[11];
        r.others = c[12];
        fixtures[index[c[0]]].rows.push_back(r);
    }
    return fixtures;
}

// ---------------------------------------------------------------- where we differ

// Fixtures that the oracles read but that do not start the way LooksLikeZip
// requires (a local header, or one right behind an MS-DOS image), and those
// the oracles cannot read that do.
struct ScreenRule {
    const char* fixture;
    bool looksLikeZip;
    const char* reason;
};
const ScreenRule kScreenRules[] = {
    {"gen/infozip/iz-sfx-pe.exe", false,
     "the MS-DOS image its header records ends inside the PE program, not at the archive"},
    {"gen/infozip/iz-sfx-mz-gap.exe", false, "8 bytes lie between the MS-DOS image and the archive"},
    {"real/COMPRESS-208.zip", false, "it starts with the PK00 spanning marker, not a local header"},
    {"real/PrePostHeaders.zip", true, "it starts with a local header; only the start is screened"},
    {"gen/damaged/dmg-no-eocd.zip", true, "it starts with a local header; only the start is screened"},
    {"gen/damaged/dmg-truncated.zip", true, "it starts with a local header; only the start is screened"},
    {"real/COMPRESS-546.zip", true, "it starts with a local header; only the start is screened"},
    {"real/COMPRESS-548.zip", true, "it starts with a local header; only the start is screened"},
    {"real/ZipFile-method.zip", true, "it starts with a local header; only the start is screened"},
    {"real/test.zip", true, "it starts with a local header; only the start is screened"},
    {"real/COMPRESS-621.zip", false, "15 bytes in front of the first local header"},
    {"real/Infozip.nocomp.multi.zip", false, "the last part of a spanned archive starts inside an entry"},
};

// Entries whose result we define differently from the oracles' verdict.
struct EntryRule {
    const char* fixture;
    const char* entry;             // manifest name, or null for every entry
    std::set<int32_t> results;
    const char* reason;
};
const EntryRule kEntryRules[] = {
    {"gen/infozip/iz-comment-fake-eocd-far.zip", nullptr, {urOk},
     "the false end record in the comment does not reach the file's end; the real one does (as 7-Zip)"},
    {"real/Zip.zip64.compressedonly.zip", nullptr, {urOk},
     "the Zip64 end record gives the directory that the 32-bit end record misplaces (as 7-Zip)"},
    {"real/Zip.none.datadescriptors.zip", nullptr, {urCrcError},
     "stored with a data descriptor and local sizes 0: sizes come from the local header, nothing is copied"},
    {"real/Zip.uncompressed.zip", nullptr, {urCrcError},
     "stored with a data descriptor and local sizes 0: sizes come from the local header, nothing is copied"},
    {"real/Zip.deflate.dd-.zip", nullptr, {urCrcError},
     "the descriptor has no signature: its first four bytes are skipped as one, the CRC read is wrong"},
    {"gen/infozip/iz-stdin-zip64local.zip", nullptr, {urReadError},
     "local sizes are 0xFFFFFFFF (Zip64 extra field not read): the data seems to end at once"},
    {"real/Zip.zip64.zip", nullptr, {urReadError},
     "local sizes are 0xFFFFFFFF (Zip64 extra field not read): the data seems to end at once"},
    {"real/Zip.badlocalextra.zip", nullptr, {urOk},
     "the local extra field is skipped by its length; its inner records are never parsed"},
};

bool ExpectLooksLikeZip(const Fixture& f, std::string& why) {
    for (const ScreenRule& r : kScreenRules) {
        if (f.path == r.fixture) {
            why = r.reason;
            return r.looksLikeZip;
        }
    }
    why = f.rows.empty() ? "the oracles found no directory" : "the oracles read its directory";
    return !f.rows.empty();
}

const EntryRule* FindEntryRule(const std::string& fixture, const std::string& entry) {
    for (const EntryRule& r : kEntryRules)
        if (fixture == r.fixture && (!r.entry || entry == Unescape(r.entry))) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- expectations

bool HasDecoder(int method) {
    return method >= 0 && method < 31 && (SupportedMethods() >> method & 1) != 0;
}

// The content hash the oracles agree on, when one of them extracted it.
std::string ExpectedHash(const Row& r) {
    if (r.shaUnzip != "-") return r.shaUnzip;
    if (r.truth != "-") return r.truth;
    const std::string key = "=ok:";
    size_t p = r.others.find(key);
    if (p != std::string::npos) return r.others.substr(p + key.size(), 64);
    return "";
}

struct Expectation {
    std::set<int32_t> results;
    std::string hash;  // for urOk on a file entry
    std::string why;
    bool nameCut = false;  // the stored name held a zero byte or passed 259 characters
};

Expectation Expect(const std::string& fixture, const Row& r) {
    Expectation e;
    if (const EntryRule* rule = FindEntryRule(fixture, r.name)) {
        e.why = rule->reason;
        if (!HasDecoder(r.method)) {
            e.results = {urUnsupported};
            e.why += "; no decoder yet";
        } else {
            e.results = rule->results;
            if (e.results.count(urOk)) e.hash = ExpectedHash(r);
        }
        return e;
    }
    std::string verdict = r.unzip;
    // UnZip refuses newer "version needed" values; we do not look at them.
    if (verdict == "unsupported-version") verdict = r.sevenZip;
    if (verdict == "bad-local-header" || verdict.rfind("bad-offset", 0) == 0) {
        e.results = {urBadArchive};
        e.why = "oracles: " + verdict;
        return e;
    }
    if (!HasDecoder(r.method)) {
        e.results = {urUnsupported};
        e.why = "no decoder for method " + std::to_string(r.method);
        return e;
    }
    e.why = "oracles: " + verdict;
    if (verdict == "ok") {
        e.results = {urOk};
        e.hash = ExpectedHash(r);
    } else if (verdict == "encrypted") {
        e.results = {urEncrypted};
    } else if (verdict == "crc-error") {
        // A damaged compressed stream may be caught as invalid before its CRC.
        e.results = r.method == 0 ? std::set<int32_t>{urCrcError}
                                  : std::set<int32_t>{urCrcError, urBadArchive, urReadError};
    } else if (verdict == "unsupported-method") {
        e.results = {urUnsupported};
    }  // anything else needs a rule of its own: the empty set fails below
    return e;
}

std::string ResultNames(const std::set<int32_t>& results) {
    std::string s;
    for (int32_t r : results) s += (s.empty() ? "" : "|") + std::to_string(r);
    return s.empty() ? "(no expectation: add a rule)" : s;
}

// Our view of a manifest name: cut at a zero byte and at 259 characters,
// with native separators.
std::string AsWeReadIt(const std::string& name) {
    std::string n = name.substr(0, name.find('\0'));
    if (n.size() > 259) n.resize(259);
    return NativeSeparators(n);
}

// What ExtractArchive reported for one entry, taken as it went.
struct Reported {
    std::string name;
    int32_t result;
    std::string hash;  // of the file just written, for a file entry extracted
};

struct Extraction {
    std::string target;  // ends with the separator
    std::vector<Reported> entries;
};

void OnEntry(void* context, const char* name, int32_t result) {
    auto* x = static_cast<Extraction*>(context);
    Reported r{name, result, ""};
    Bytes content;
    if (result == urOk && (r.name.empty() || r.name.back() != host::kSep) &&
        ReadAll(x->target + r.name, content))
        r.hash = Sha256Hex(content);
    x->entries.push_back(r);
}

// The whole archive through ExtractArchive: every entry has the result it
// had alone, unless its name was refused or it overlaps an earlier entry,
// and the summary adds up.
void CheckWholeExtraction(const std::string& archive, const std::vector<Expectation>& wanted) {
    SCOPED_TRACE("ExtractArchive");
    TempDir dir;
    CurrentDirGuard cwd;
    Extraction x;
    x.target = dir.Path() + host::kSep;
    const ExtractSummary s = ExtractArchive(archive.c_str(), x.target.c_str(), OnEntry, &x);
    EXPECT_TRUE(s.listed);
    EXPECT_TRUE(s.complete);
    ASSERT_EQ(x.entries.size(), wanted.size());
    EXPECT_EQ(s.entries, static_cast<int32_t>(wanted.size()));
    const std::vector<bool> overlaps = OverlapsEarlier(archive);
    ASSERT_EQ(overlaps.size(), wanted.size());
    int32_t extracted = 0, failed = 0, skipped = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Reported& r = x.entries[i];
        SCOPED_TRACE(r.name.substr(0, 80));
        // A cut name is some other name: it is refused like an unsafe one.
        const bool safe = !wanted[i].nameCut &&
                          CheckEntryName(r.name, x.target.size(), NativePathRules()) == nvSafe;
        if (!safe) {
            EXPECT_EQ(r.result, kEntrySkipped);
            ++skipped;
            continue;
        }
        // Whatever it would give alone, it is not extracted (Info-ZIP unzip
        // refuses these archives as a whole).
        if (overlaps[i]) {
            EXPECT_EQ(r.result, kEntryOverlaps);
            ++failed;
            continue;
        }
        EXPECT_NE(r.result, kEntryOverlaps);
        EXPECT_TRUE(wanted[i].results.count(r.result))
            << "result " << r.result << ", expected " << ResultNames(wanted[i].results) << " ("
            << wanted[i].why << ")";
        if (r.result == urOk) {
            ++extracted;
            if (!r.hash.empty() || !wanted[i].hash.empty()) {
                EXPECT_EQ(r.hash, wanted[i].hash);
            }
        } else {
            ++failed;
        }
    }
    EXPECT_EQ(s.extracted, extracted);
    EXPECT_EQ(s.failed, failed);
    EXPECT_EQ(s.skipped, skipped);
}

}  // namespace

TEST(Conformance, ManifestFixtures) {
    const std::string dir = FixturesDir();
    if (!IsFolder(dir)) return;  // FixturesDir has failed the test with the reason
    const std::vector<Fixture> fixtures = LoadFixtures();
    ASSERT_FALSE(fixtures.empty()) << "no fixtures listed in " << dir;

    int extractedOk = 0, checked = 0;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.path);
        const std::string archive = Join(dir, f.path);
        ASSERT_TRUE(Exists(archive)) << "fixture missing: " << archive;

        std::string why;
        const bool screen = ExpectLooksLikeZip(f, why);
        {
            CurrentDirGuard cwd;
            EXPECT_EQ(LooksLikeZip(archive.c_str()), screen) << why;
        }

        // The directory walk.
        ZipSearchRec rec;
        const int first = ZipFindFirst(archive.c_str(), rec);
        if (f.rows.empty()) {
            EXPECT_NE(first, 0) << "the oracles found no directory";
            continue;
        }
        if (first != 0) {
            ADD_FAILURE() << "ZipFindFirst gave " << first << "; the oracles list " << f.rows.size()
                          << " entries";
            continue;
        }
        size_t i = 0;
        TempDir out;
        std::vector<Expectation> wanted;
        for (int r = first; r == 0; r = ZipFindNext(rec), ++i) {
            if (i >= f.rows.size()) {
                ADD_FAILURE() << "more entries than the manifest: " << rec.Name;
                break;
            }
            const Row& row = f.rows[i];
            SCOPED_TRACE("entry " + std::to_string(i) + " " + row.name.substr(0, 80));
            EXPECT_EQ(std::string(rec.Name), AsWeReadIt(row.name));
            EXPECT_EQ(rec.Method, row.method);
            EXPECT_EQ(rec.Flags, row.flags);
            EXPECT_EQ(rec.PackedSize64, row.packed);
            EXPECT_EQ(rec.Size64, row.size);
            EXPECT_EQ(rec.Crc, row.crc);
            // The manifest has the recorded offset; we add what precedes the archive.
            EXPECT_EQ(static_cast<uint64_t>(rec.HeaderOffset64 - rec.ShiftBytes), row.offset);

            // The extraction, into a name of our own (entry names may be anything).
            const bool folder = std::strlen(rec.Name) > 0 && rec.Name[std::strlen(rec.Name) - 1] == host::kSep;
            std::string target = out / ("e" + std::to_string(i));
            if (folder) target += host::kSep;
            Expectation want = Expect(f.path, row);
            want.nameCut = AsWeReadIt(row.name).size() != row.name.size();
            wanted.push_back(want);
            int32_t result;
            {
                CurrentDirGuard cwd;
                result = UnzipEntry(archive.c_str(), target.c_str(), 0, rec.HeaderOffset, 0, 0);
            }
            ++checked;
            EXPECT_TRUE(want.results.count(result))
                << "result " << result << ", expected " << ResultNames(want.results) << " ("
                << want.why << ")";
            if (result == urOk && !folder) {
                ++extractedOk;
                Bytes content;
                ASSERT_TRUE(ReadAll(target, content));
                EXPECT_FALSE(want.hash.empty()) << "no oracle content for an entry we extracted";
                if (!want.hash.empty()) {
                    EXPECT_EQ(Sha256Hex(content), want.hash);
                }
            }
            if (result != urOk && !folder) {
                EXPECT_FALSE(Exists(target)) << "failed output left behind";
            }
        }
        EXPECT_EQ(i, f.rows.size()) << "the walk ended early";
        ZipFindClose(rec);
        if (screen) CheckWholeExtraction(archive, wanted);
    }
    std::printf("conformance: %d entries extracted, %d checked, methods on: 0x%X\n", extractedOk,
                checked, static_cast<unsigned>(SupportedMethods()));
}
