// Writes ZIP archives from entries whose compressed bytes are already made.
// Used by the compressors in tools/, the tests and the benchmarks (never by
// the installer), so it can write odd archives on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zipw {

using Bytes = std::vector<uint8_t>;

// 2010-01-01 12:30:00 as an MS-DOS stamp (date in the high word).
constexpr uint32_t kDefaultDosTime = (30u << 25) | (1u << 21) | (1u << 16) | (12u << 11) | (30u << 5);

struct Entry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t dosTime = kDefaultDosTime;
    Bytes data;                    // the entry's bytes as stored in the archive
    uint32_t crc = 0;              // CRC-32 of the uncompressed content
    uint32_t uncompressedSize = 0;
    uint16_t versionMadeBy = 20;   // host 0 (MS-DOS), version 2.0
    uint32_t externalAttributes = 0;
    Bytes localExtra, centralExtra;
    std::string comment;
    // Flag bit 3: a data descriptor follows the data (with or without its
    // "PK 7 8" signature). The local header then holds what the overrides say
    // (by default CRC 0 and compressed size 0; uncompressed size as is).
    bool descriptor = false;
    bool descriptorSignature = true;
    std::optional<uint32_t> localCrc, localCompressedSize, localUncompressedSize;
    // Zip64 in the local header, as a writer to a pipe does it: sizes
    // 0xFFFFFFFF there with a Zip64 extra field, and, with a descriptor,
    // 8-byte sizes in the descriptor.
    bool zip64Local = false;
};

// A stored entry of `content`.
Entry Stored(const std::string& name, const Bytes& content);
// An entry whose `compressed` bytes decode to `content` with `method`.
Entry Compressed(const std::string& name, uint16_t method, const Bytes& compressed,
                 const Bytes& content, uint16_t flags = 0);

struct Layout {
    Bytes prefix;             // bytes in front of the archive (an SFX stub, junk)
    bool adjustOffsets = true;  // offsets count the prefix (as zip -A does)
    std::string comment;      // the archive comment
    // Zip64 directory: every central header defers its sizes and offset to a
    // Zip64 extra field, and a Zip64 end record and locator precede the end record.
    bool zip64 = false;
    // Added to every recorded offset: the bytes are meant to be written at
    // this position of their file (behind a sparse hole, for offsets past 4 GiB).
    uint64_t baseOffset = 0;
};

// The whole archive; `offsets`, when given, receives each local header's file position.
Bytes Build(const std::vector<Entry>& entries, const Layout& layout = {},
            std::vector<uint32_t>* offsets = nullptr);

bool WriteFile(const std::string& path, const Bytes& bytes);
bool ReadFile(const std::string& path, Bytes& bytes);

}  // namespace zipw
