// Malformed-archive sweep: every good shared fixture, cut short at each byte
// of its central directory and end record (a sample of the cuts in front of
// them, which all lose the end record), and with seeded single-byte and
// single-bit corruptions, extracted whole into a scratch folder. Whatever
// the damage: nothing is written outside the scratch folder, no output is
// left for an entry that failed, every file on disk belongs to an entry that
// succeeded, and an entry whose own bytes the damage did not touch still
// extracts to the same content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ZipExtract.h"
#include "archive/packdefs.h"
#include "engine/unzip.h"
#include "tests/archive/overlap_oracle.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

constexpr bool kWindows = host::kSep == '\\';

// Under Wine every file call costs far more, and AddressSanitizer slows every
// one of the sweep's hundreds of thousands of extractions: a sample of each
// kind is enough there; the plain native build sweeps everything.
struct Budget {
    int corruptions;       // per fixture of modest size
    int corruptionsLarge;  // per fixture with many entries or many bytes
    int64_t tail;          // truncations at each byte of this many last bytes
    int64_t directoryCuts; // at most this many truncations inside the directory
    int64_t stride;        // then every stride-th truncation only
    // Cuts in front of the directory lose the end record like any other:
    // nothing gets listed, so a sample of them is enough.
    int64_t dataStride;
};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr Budget kBudget = kWindows     ? Budget{12, 4, 4096, 4096, 97, 97}
                           : kSanitized ? Budget{12, 3, 4096, 1024, 8, 128}
                                        : Budget{120, 30, 4096, 4096, 1, 16};

// The fixtures whose every entry Info-ZIP's unzip extracts: the intact
// baseline for the sweep.
std::vector<std::string> GoodFixtures() {
    std::map<std::string, bool> good;
    for (const auto& cols : FixtureTable("MANIFEST.tsv")) {
        if (cols.size() < 9) continue;
        const bool ok = cols[1] != "-" && cols[8] == "ok";
        auto it = good.find(cols[0]);
        if (it == good.end()) good[cols[0]] = ok;
        else it->second = it->second && ok;
    }
    std::vector<std::string> out;
    for (const auto& g : good)
        if (g.second) out.push_back(g.first);
    return out;
}

std::string FixturePath(const std::string& relative) {
    std::string p = FixturesDir() + host::kSep + relative;
    for (char& c : p)
        if (c == '/') c = host::kSep;
    return p;
}

// A name as the file system will show it under ListTree: "/" separators,
// empty and "." components gone; on Windows trailing dots and spaces of a
// component dropped and letters folded, as the file system does, and each
// run of non-ASCII bytes taken as one unknown character (the archive's
// names are code page 1252, the listing's are converted from UTF-16).
std::string OnDisk(const std::string& raw) {
    std::string name;
    for (char c : raw) {
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        if (!kWindows || ascii) name += c;
        else if (name.empty() || name.back() != '\x01') name += '\x01';
    }
    std::string out, part;
    auto flush = [&] {
        if (kWindows) {
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
            for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        part.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') flush();
        else part += c;
    }
    flush();
    return out;
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == host::kSep; }

// An entry of the intact fixture that extracted, and the bytes the engine
// reads for it: local header, name, extra field, data and descriptor.
struct GoodEntry {
    std::string name;
    int32_t offset = 0;
    int64_t begin = 0, end = 0;
    Bytes content;
};

using packdefs::DataDescriptor;
using packdefs::EndRecord;
using packdefs::LocalHeader;

// A record of the intact fixture at `at`, which the caller has found to lie
// inside it.
template <typename Record>
Record RecordAt(const Bytes& b, size_t at) {
    packdefs::LeCursor cursor(b.data() + at);
    return Record::Read(cursor);
}

// Where the end record of the intact copy starts, or -1.
int64_t EndRecordAt(const Bytes& b) {
    for (int64_t p = static_cast<int64_t>(b.size()) - static_cast<int64_t>(EndRecord::kSize);
         p >= 0; --p)
        if (RecordAt<EndRecord>(b, static_cast<size_t>(p)).signature ==
            packdefs::kEndRecordSignature)
            return p;
    return -1;
}

class Sweep {
public:
    Sweep(const std::string& fixture) : fixture_(fixture) {
        work_ = dir_ / "work.zip";
        out_ = dir_ / "out";
        ReadAll(FixturePath(fixture), bytes_);
    }

    // Extracts the intact copy; false (with a test failure) when it cannot serve as a baseline.
    bool Baseline() {
        if (!WriteAll(work_, bytes_)) return false;
        std::vector<ArchiveItem> items;
        EntryReports r = Extract(items);
        for (size_t i = 0; i < items.size() && i < r.results.size(); ++i) {
            const ArchiveItem& item = items[i];
            if (r.results[i] != urOk || IsFolderName(item.name)) continue;
            GoodEntry e;
            e.name = item.name;
            e.offset = item.headerOffset;
            e.begin = item.headerOffset;
            const LocalHeader h =
                RecordAt<LocalHeader>(bytes_, static_cast<size_t>(item.headerOffset));
            const int64_t packed =
                std::max<int64_t>(h.compressedSize, static_cast<uint32_t>(item.packedSize));
            const bool descriptor = (h.flags & packdefs::kFlagDescriptor) != 0;
            e.end = e.begin + static_cast<int64_t>(h.DataOffset()) + packed +
                    (descriptor ? static_cast<int64_t>(DataDescriptor::kSize) : 0);
            if (!ReadAll(out_ + host::kSep + item.name, e.content)) {
                ADD_FAILURE() << fixture_ << ": " << item.name << " reported urOk but is missing";
                continue;
            }
            goodAt_[e.offset] = good_.size();
            good_.push_back(e);
            baselineNames_.insert(OnDisk(item.name));
        }
        Clean();
        return !good_.empty();
    }

    void Truncations() {
        // The central directory's span, from the end record of the intact copy.
        const int64_t cdEnd = EndRecordAt(bytes_);
        const int64_t cdStart =
            cdEnd < 0 ? -1
                      : cdEnd - static_cast<int64_t>(
                                    RecordAt<EndRecord>(bytes_, static_cast<size_t>(cdEnd)).directorySize);
        const int64_t size = static_cast<int64_t>(bytes_.size());
        std::set<int64_t, std::greater<int64_t>> lengths;
        for (int64_t n = std::max<int64_t>(0, size - kBudget.tail); n < size;
             n += n < cdStart ? kBudget.dataStride : kBudget.stride)
            lengths.insert(n);
        if (cdStart >= 0 && cdStart < cdEnd) {
            const int64_t span = cdEnd - cdStart + static_cast<int64_t>(EndRecord::kSize);
            const int64_t step = std::max<int64_t>(kBudget.stride, span / kBudget.directoryCuts);
            const int64_t directoryEnd = cdEnd + static_cast<int64_t>(EndRecord::kSize);
            for (int64_t n = cdStart; n < std::min(size, directoryEnd); n += step) lengths.insert(n);
        }
        ASSERT_TRUE(WriteAll(work_, bytes_));
        // Shrinking one copy from the end, longest first: one call per cut.
        for (int64_t n : lengths) {
            std::error_code ec;
            std::filesystem::resize_file(work_, static_cast<uintmax_t>(n), ec);
            ASSERT_FALSE(ec) << "cannot truncate the working copy";
            Check("cut to " + std::to_string(n) + " bytes", n, -1);
            if (::testing::Test::HasFailure()) return;  // one fault is enough to look at
        }
    }

    void Corruptions() {
        const bool large = bytes_.size() > 256 * 1024 || good_.size() > 100;
        const int count = large ? kBudget.corruptionsLarge : kBudget.corruptions;
        ASSERT_TRUE(WriteAll(work_, bytes_));
        std::seed_seq seed(fixture_.begin(), fixture_.end());
        std::mt19937 random(seed);
        const std::vector<std::pair<int64_t, int64_t>> structures = Structures();
        for (int i = 0; i < count; ++i) {
            // Half anywhere in the file, half in the headers and the directory,
            // where one byte changes the most.
            int64_t at;
            if (i % 2 == 0 || structures.empty()) {
                at = static_cast<int64_t>(random() % bytes_.size());
            } else {
                const auto& s = structures[random() % structures.size()];
                at = s.first + static_cast<int64_t>(random() % static_cast<uint64_t>(s.second - s.first));
            }
            const uint8_t was = bytes_[static_cast<size_t>(at)];
            uint8_t now = i % 4 < 2 ? static_cast<uint8_t>(was ^ (1u << (random() % 8)))
                                    : static_cast<uint8_t>(random());
            if (now == was) now = static_cast<uint8_t>(~was);
            ASSERT_TRUE(Poke(at, now));
            std::ostringstream what;
            what << "byte " << at << " " << int(was) << " -> " << int(now);
            Check(what.str(), static_cast<int64_t>(bytes_.size()), at);
            ASSERT_TRUE(Poke(at, was));
            if (::testing::Test::HasFailure()) return;
        }
    }

private:
    EntryReports Extract(std::vector<ArchiveItem>& items) {
        EntryReports r;
        const ExtractSummary s = ExtractArchive(work_.c_str(), (out_ + host::kSep).c_str(), RecordEntry, &r);
        EXPECT_TRUE(host::ChangeDirectory(dir_.Path().c_str()));
        // The same list again, with the offsets the callback does not give.
        if (!r.names.empty()) ListArchive(work_.c_str(), items);
        EXPECT_EQ(r.names.size(), static_cast<size_t>(s.entries));
        EXPECT_EQ(s.extracted + s.failed + s.skipped, s.entries);
        return r;
    }

    void Clean() {
        std::error_code ec;
        std::filesystem::remove_all(out_, ec);
        ASSERT_FALSE(ec) << "cannot empty the scratch folder: " << ec.message();
    }

    bool Poke(int64_t at, uint8_t value) {
        std::fstream f(work_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(at);
        f.put(static_cast<char>(value));
        return static_cast<bool>(f);
    }

    // Local headers with name and extra field, and directory plus end record.
    std::vector<std::pair<int64_t, int64_t>> Structures() const {
        std::vector<std::pair<int64_t, int64_t>> s;
        for (const GoodEntry& e : good_) {
            const LocalHeader h = RecordAt<LocalHeader>(bytes_, static_cast<size_t>(e.begin));
            s.push_back({e.begin, e.begin + static_cast<int64_t>(h.DataOffset())});
        }
        const int64_t endRecord = EndRecordAt(bytes_);
        if (endRecord >= 0) {
            const int64_t start =
                endRecord - static_cast<int64_t>(
                                RecordAt<EndRecord>(bytes_, static_cast<size_t>(endRecord)).directorySize);
            if (start >= 0) s.push_back({start, static_cast<int64_t>(bytes_.size())});
        }
        for (auto& r : s) r.second = std::min<int64_t>(r.second, static_cast<int64_t>(bytes_.size()));
        s.erase(std::remove_if(s.begin(), s.end(), [](const auto& r) { return r.second <= r.first; }),
                s.end());
        return s;
    }

    // One damaged copy: `size` bytes long, `poked` the changed byte or -1.
    void Check(const std::string& what, int64_t size, int64_t poked) {
        SCOPED_TRACE(fixture_ + ", " + what);
        std::vector<ArchiveItem> items;
        const EntryReports r = Extract(items);
        // No entry reached: only the target folder was made.
        if (r.names.empty()) return;

        // Nothing beside the scratch folder and the archive.
        const std::vector<std::string> tree = ListTree(dir_.Path());
        std::set<std::string> files;
        for (const std::string& p : tree) {
            if (p == "work.zip" || p == "out/") continue;
            if (p.compare(0, 4, "out/") != 0) {
                ADD_FAILURE() << "written outside the scratch folder: " << p;
                continue;
            }
            if (p.back() != '/') files.insert(OnDisk(p.substr(4)));
        }

        // Per name as the disk shows it: how often it came, its last result,
        // whether it names a folder.
        struct Seen {
            int count = 0;
            int32_t last = 0;
            bool folder = false;
        };
        std::map<std::string, Seen> byName;
        std::set<std::string> changed;  // names the intact copy does not have
        for (size_t i = 0; i < r.names.size(); ++i) {
            const int32_t result = r.results[i];
            EXPECT_TRUE((result >= urOk && result <= urEncrypted) || result == kEntrySkipped ||
                        result == kEntryOverlaps)
                << r.names[i] << ": result " << result;
            const std::string key = OnDisk(r.names[i]);
            Seen& seen = byName[key];
            ++seen.count;
            seen.last = result;
            seen.folder = seen.folder || IsFolderName(r.names[i]);
            if (!baselineNames_.count(key)) changed.insert(key);
        }
        for (const auto& n : byName) {
            // Duplicates may legitimately replace or delete each other's file.
            if (n.second.count != 1 || n.second.folder || n.first.empty()) continue;
            if (n.second.last == urOk) EXPECT_TRUE(files.count(n.first)) << n.first << ": urOk but no file";
            else EXPECT_FALSE(files.count(n.first)) << n.first << ": failed (" << n.second.last
                                                    << ") but its output is left";
        }
        for (const std::string& f : files) {
            auto it = byName.find(f);
            EXPECT_TRUE(it != byName.end() && (it->second.last == urOk || it->second.count > 1))
                << f << ": a file no successful entry accounts for";
        }

        // Entries whose own bytes are untouched, listed at the same offset
        // under the same name, with no damaged name in their way and no
        // damaged entry before them reaching into them.
        std::vector<bool> overlaps;
        for (size_t i = 0; i < items.size() && i < r.results.size(); ++i) {
            const std::string key = OnDisk(items[i].name);
            if (byName[key].count != 1) continue;
            auto at = goodAt_.find(items[i].headerOffset);
            if (at == goodAt_.end()) continue;
            const GoodEntry* g = &good_[at->second];
            if (g->name != items[i].name || g->end > size || (poked >= g->begin && poked < g->end))
                continue;
            bool inTheWay = false;
            for (const std::string& c : changed)
                if (c == key || key.compare(0, c.size() + 1, c + "/") == 0 ||
                    c.compare(0, key.size() + 1, key + "/") == 0)
                    inTheWay = true;
            if (inTheWay) continue;
            if (overlaps.empty()) overlaps = OverlapsEarlier(work_);
            if (i < overlaps.size() && overlaps[i]) {
                EXPECT_EQ(r.results[i], kEntryOverlaps) << items[i].name;
                continue;
            }
            EXPECT_EQ(r.results[i], urOk) << items[i].name << ": intact but not extracted";
            Bytes got;
            if (r.results[i] == urOk && ReadAll(out_ + host::kSep + items[i].name, got)) {
                EXPECT_TRUE(got == g->content) << items[i].name << ": intact but different content";
            }
        }
        Clean();
    }

    std::string fixture_;
    Bytes bytes_;
    TempDir dir_;
    std::string work_, out_;
    std::vector<GoodEntry> good_;
    std::map<int32_t, size_t> goodAt_;  // by local-header offset
    std::set<std::string> baselineNames_;
};

TEST(MalformedSweep, TruncatedAndCorruptedFixtures) {
    CurrentDirGuard cwd;
    const std::vector<std::string> fixtures = GoodFixtures();
    ASSERT_GT(fixtures.size(), 100u) << "the manifest lists too few good fixtures";
    int swept = 0;
    for (size_t f = 0; f < fixtures.size(); ++f) {
        // Under Wine and the sanitizers a sample of the fixtures.
        if (f % (kWindows ? 8 : kSanitized ? 4 : 1) != 0) continue;
        SCOPED_TRACE(fixtures[f]);
        Sweep sweep(fixtures[f]);
        if (!sweep.Baseline()) continue;  // nothing we extract to compare with
        ++swept;
        sweep.Truncations();
        if (HasFailure()) return;
        sweep.Corruptions();
        if (HasFailure()) return;
    }
    EXPECT_GT(swept, kWindows ? 10 : kSanitized ? 25 : 100);
}

}  // namespace
