// Helpers shared by the engine's test files: archives written to a test
// folder, UnzipEntry with readable results, one entry written, extracted and
// read back, the fixtures' manifest rows checked, hand-made deflate streams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "engine/unzip.h"
#include "platform/host.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

inline const char* ResultName(int32_t r) {
    const char* name = UnzipResultName(r);
    return name ? name : "(not an UnzipResult)";
}

// Lets GoogleTest print results by name.
inline void PrintTo(UnzipResult r, std::ostream* os) { *os << ResultName(r) << " (" << int(r) << ")"; }

namespace entry_testing {

using testing_support::Bytes;

// UnzipEntry with std::string paths and a printable result.
inline UnzipResult Unzip(const std::string& archive, const std::string& out, uint16_t attributes = 0,
                         int32_t offset = 0, uint16_t window = 0, int16_t command = 0) {
    return static_cast<UnzipResult>(
        UnzipEntry(archive.c_str(), out.c_str(), attributes, offset, window, command));
}

// An archive written into a test folder, with each local header's position.
struct Archive {
    std::string path;
    std::vector<uint32_t> offsets;
};

inline Archive WriteArchive(const testing_support::TempDir& dir,
                            const std::vector<zipw::Entry>& entries,
                            const std::string& name = "a.zip", const zipw::Layout& layout = {}) {
    Archive a;
    a.path = dir / name;
    testing_support::WriteAll(a.path, zipw::Build(entries, layout, &a.offsets));
    return a;
}

// A deflate stream made of stored blocks only (RFC 1951, 3.2.4): per block
// the bits BFINAL and BTYPE 00 padded to a byte, then LEN and its complement,
// then LEN bytes as they are. Lets method 8 be tested without a compressor.
inline Bytes DeflateStored(const Bytes& content, size_t blockSize = 65535) {
    Bytes out;
    size_t pos = 0;
    do {
        const size_t n = content.size() - pos < blockSize ? content.size() - pos : blockSize;
        const bool last = pos + n == content.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), content.begin() + static_cast<long>(pos),
                   content.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < content.size());
    return out;
}

// The 32-bit MS-DOS stamp of a local date and time (date in the high word).
constexpr uint32_t DosStamp(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(month) << 21 |
           static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 11 |
           static_cast<uint32_t>(minute) << 5 | static_cast<uint32_t>(second / 2);
}

// One entry written alone into an archive, extracted and read back.
struct Extracted {
    UnzipResult result = urOk;
    bool exists = false;  // the output file was there afterwards
    Bytes content;        // its bytes
};

// Writes `entry` alone into "e.zip" in `dir`, extracts it to "e.out" beside
// it and reads the output back. The output is then deleted, so that the next
// call never sees an earlier one's file.
inline Extracted ExtractOne(const testing_support::TempDir& dir, const zipw::Entry& entry,
                            uint16_t window = 0, int16_t command = 0) {
    const Archive archive = WriteArchive(dir, {entry}, "e.zip");
    const std::string out = dir / "e.out";
    Extracted x;
    x.result = Unzip(archive.path, out, 0, 0, window, command);
    x.exists = testing_support::ReadAll(out, x.content);
    host::DeleteFileAt(out.c_str());
    return x;
}

// One entry row of the shared fixtures' MANIFEST.tsv.
struct ManifestEntry {
    std::string fixture;       // path under the fixtures folder, "/" separated
    std::string entry;
    int method = 0;
    std::string flags;         // general purpose flags, "0x0006"
    int32_t offset = 0;        // of the local header
    std::string unzipVerdict;  // Info-ZIP's: "ok", "crc-error", ...
    std::string sevenZipVerdict;
    std::string sha256;        // of Info-ZIP's output
    std::string truthSha256;   // of the original content; "-" when unknown
};

// The entry rows of the manifest whose method is one of `methods`.
inline std::vector<ManifestEntry> ManifestEntries(std::initializer_list<int> methods) {
    std::vector<ManifestEntry> rows;
    for (const auto& cols : testing_support::FixtureTable("MANIFEST.tsv")) {
        if (cols.size() < 12 || cols[2] == "-") continue;
        const int method = std::stoi(cols[2]);
        if (std::find(methods.begin(), methods.end(), method) == methods.end()) continue;
        rows.push_back({cols[0], cols[1], method, cols[3], static_cast<int32_t>(std::stol(cols[7])),
                        cols[8], cols[9], cols[10], cols[11]});
    }
    return rows;
}

// Extracts a manifest entry into `dir` and checks it against Info-ZIP's
// verdict: "ok" must give urOk and the content Info-ZIP wrote (and the
// original's, when it is known); any other verdict must end with one of
// `failures` and leave no file. Returns the result.
inline UnzipResult CheckManifestEntry(const ManifestEntry& row, const testing_support::TempDir& dir,
                                      std::initializer_list<UnzipResult> failures) {
    SCOPED_TRACE(row.fixture + " " + row.entry);
    const std::string out = dir / "out.bin";
    const UnzipResult r =
        Unzip(testing_support::Native(testing_support::FixturesDir() + "/" + row.fixture), out, 0,
              row.offset);
    Bytes got;
    const bool written = testing_support::ReadAll(out, got);
    host::DeleteFileAt(out.c_str());
    if (row.unzipVerdict == "ok") {
        EXPECT_EQ(r, urOk);
        EXPECT_TRUE(written);
        EXPECT_EQ(testing_support::Sha256Hex(got), row.sha256);
        if (row.truthSha256 != "-") {
            EXPECT_EQ(testing_support::Sha256Hex(got), row.truthSha256);
        }
    } else {
        EXPECT_NE(std::find(failures.begin(), failures.end(), r), failures.end())
            << ResultName(r) << " for verdict " << row.unzipVerdict;
        EXPECT_FALSE(written);
    }
    return r;
}

}  // namespace entry_testing
