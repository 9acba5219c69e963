// An archive taken apart at its central directory, for tests that point
// directory records at other local headers, repeat or reorder them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zip_pieces {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
inline void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// An archive from our writer taken apart into what precedes the central
// directory and the directory's records, so that a test can point records at
// other local headers, repeat them or reorder them, and put it back together.
struct Pieces {
    Bytes front;                  // local headers and data (and any prefix)
    std::vector<Bytes> records;   // central directory records, in order

    explicit Pieces(const Bytes& archive) {
        const size_t end = archive.size() - 22;  // our writer adds no comment
        const size_t count = Get16(archive, end + 10);
        size_t at = Get32(archive, end + 16);
        front.assign(archive.begin(), archive.begin() + static_cast<long>(at));
        for (size_t i = 0; i < count; ++i) {
            const size_t length = 46u + Get16(archive, at + 28) + Get16(archive, at + 30) +
                                  Get16(archive, at + 32);
            records.emplace_back(archive.begin() + static_cast<long>(at),
                                 archive.begin() + static_cast<long>(at + length));
            at += length;
        }
    }

    static uint32_t Offset(const Bytes& record) { return Get32(record, 42); }
    static void SetOffset(Bytes& record, uint32_t offset) { Put32(record, 42, offset); }
    // A copy of a record under another name of the same length.
    static Bytes Renamed(Bytes record, const std::string& name) {
        EXPECT_EQ(name.size(), Get16(record, 28));
        std::copy(name.begin(), name.end(), record.begin() + 46);
        return record;
    }

    Bytes Join() const {
        Bytes out = front;
        size_t size = 0;
        for (const Bytes& r : records) {
            out.insert(out.end(), r.begin(), r.end());
            size += r.size();
        }
        Bytes end(22, 0);
        Put32(end, 0, 0x06054B50);
        Put16(end, 8, static_cast<uint32_t>(records.size()));
        Put16(end, 10, static_cast<uint32_t>(records.size()));
        Put32(end, 12, static_cast<uint32_t>(size));
        Put32(end, 16, static_cast<uint32_t>(front.size()));
        out.insert(out.end(), end.begin(), end.end());
        return out;
    }
};

}  // namespace zip_pieces
