// Helpers shared by the engine's test files: archives written to a test
// folder, UnzipEntry with readable results, hand-made deflate streams.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/unzip.h"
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


}  // namespace entry_testing
