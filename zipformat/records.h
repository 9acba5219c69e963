// The ZIP records as the engine and the directory reader read them
// (APPNOTE.TXT, sections 4.3.7 to 4.3.16 and 4.5). Records are read field by
// field through a little-endian cursor, never by copying bytes over a packed
// struct, so the layout does not depend on the compiler's padding or the
// host's byte order. Layouts only: no code reads a file here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipformat {

// Signatures as little-endian 32-bit numbers: "PK" followed by two bytes.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;    // PK 3 4
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;  // PK 1 2
constexpr uint32_t kEndRecordSignature = 0x06054B50;      // PK 5 6
// Records that may stand between the last central header and the end record;
// the walk stops at them as at any other non-entry, but they are no damage.
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50; // PK 6 6
constexpr uint32_t kDigitalSignatureSignature = 0x05054B50; // PK 5 5
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;   // PK 6 7

// Reads little-endian numbers from a byte range that the caller has already
// checked to be long enough; the cursor only moves forward.
class LeCursor {
public:
    explicit LeCursor(const uint8_t* bytes) : p_(bytes) {}
    uint8_t U8() { return p_[pos_++]; }
    uint16_t U16() {
        uint16_t v = static_cast<uint16_t>(p_[pos_] | p_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t v = static_cast<uint32_t>(p_[pos_]) | static_cast<uint32_t>(p_[pos_ + 1]) << 8 |
                     static_cast<uint32_t>(p_[pos_ + 2]) << 16 |
                     static_cast<uint32_t>(p_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    uint64_t U64() {
        const uint64_t low = U32();
        return low | static_cast<uint64_t>(U32()) << 32;
    }
    void Skip(std::size_t n) { pos_ += n; }
    std::size_t Position() const { return pos_; }

private:
    const uint8_t* p_;
    std::size_t pos_ = 0;
};

// Sum of a record's field widths, to check each record's fixed size.
template <std::size_t N>
constexpr std::size_t FieldBytes(const std::size_t (&widths)[N]) {
    std::size_t sum = 0;
    for (std::size_t w : widths) sum += w;
    return sum;
}

// ---------------------------------------------------------------- end of central directory

// The last record of an archive: 22 fixed bytes, then the archive comment.
struct EndRecord {
    static constexpr std::size_t kSize = 22;
    uint32_t signature;
    uint16_t thisDisk;          // ignored: single-file archives only
    uint16_t directoryDisk;     // ignored
    uint16_t entriesOnDisk;     // ignored: the walk stops at this record's signature
    uint16_t entriesTotal;      // checked after the walk: a directory that lists fewer is damaged
    uint32_t directorySize;     // ignored
    uint32_t directoryOffset;   // file position of the first central header
    uint16_t commentLength;     // ignored

    static EndRecord Read(LeCursor& c) {
        EndRecord r;
        r.signature = c.U32();
        r.thisDisk = c.U16();
        r.directoryDisk = c.U16();
        r.entriesOnDisk = c.U16();
        r.entriesTotal = c.U16();
        r.directorySize = c.U32();
        r.directoryOffset = c.U32();
        r.commentLength = c.U16();
        return r;
    }
};
constexpr std::size_t kEndRecordFields[] = {4, 2, 2, 2, 2, 4, 4, 2};
static_assert(FieldBytes(kEndRecordFields) == EndRecord::kSize, "end record is 22 bytes");

// ---------------------------------------------------------------- Zip64 end records

// Stands right before the end record when the archive needs 64-bit numbers:
// where the Zip64 end record is.
struct Zip64Locator {
    static constexpr std::size_t kSize = 20;
    uint32_t signature;
    uint32_t recordDisk;        // ignored
    uint64_t recordOffset;      // file position of the Zip64 end record
    uint32_t diskCount;         // ignored

    static Zip64Locator Read(LeCursor& c) {
        Zip64Locator r;
        r.signature = c.U32();
        r.recordDisk = c.U32();
        r.recordOffset = c.U64();
        r.diskCount = c.U32();
        return r;
    }
};
constexpr std::size_t kZip64LocatorFields[] = {4, 4, 8, 4};
static_assert(FieldBytes(kZip64LocatorFields) == Zip64Locator::kSize, "locator is 20 bytes");

// The 64-bit twin of the end record (its fixed part; an extensible data
// sector may follow and is ignored).
struct Zip64EndRecord {
    static constexpr std::size_t kSize = 56;
    uint32_t signature;
    uint64_t recordSize;        // ignored
    uint16_t versionMadeBy;     // ignored
    uint16_t versionNeeded;     // ignored
    uint32_t thisDisk;          // ignored
    uint32_t directoryDisk;     // ignored
    uint64_t entriesOnDisk;     // ignored
    uint64_t entriesTotal;
    uint64_t directorySize;
    uint64_t directoryOffset;

    static Zip64EndRecord Read(LeCursor& c) {
        Zip64EndRecord r;
        r.signature = c.U32();
        r.recordSize = c.U64();
        r.versionMadeBy = c.U16();
        r.versionNeeded = c.U16();
        r.thisDisk = c.U32();
        r.directoryDisk = c.U32();
        r.entriesOnDisk = c.U64();
        r.entriesTotal = c.U64();
        r.directorySize = c.U64();
        r.directoryOffset = c.U64();
        return r;
    }
};
constexpr std::size_t kZip64EndRecordFields[] = {4, 8, 2, 2, 4, 4, 8, 8, 8, 8};
static_assert(FieldBytes(kZip64EndRecordFields) == Zip64EndRecord::kSize,
              "Zip64 end record is 56 bytes");

// ---------------------------------------------------------------- extra fields

// Extra fields are (id, length, data) blocks. These are the ones read.
constexpr uint16_t kZip64ExtraId = 0x0001;      // 64-bit sizes and offset
constexpr uint16_t kTimestampExtraId = 0x5455;  // "UT": Unix times, UTC seconds
// A 32-bit field holding this value has its real value in the Zip64 extra.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;

// Host systems of "version made by" whose external attributes carry a Unix
// mode in their high 16 bits.
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostMacOsX = 19;

// ---------------------------------------------------------------- the headers' shared fields

// What a local header and a central header both hold, in the same order:
// from "version needed to extract" to the extra field's length.
struct EntryFields {
    static constexpr std::size_t kSize = 26;
    uint16_t versionNeeded;     // ignored
    uint16_t flags;             // bit 0 encrypted, bit 3 sizes and CRC in a data descriptor
    uint16_t method;
    uint32_t dosTime;           // time in the low word, date in the high word
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;

    void ReadFields(LeCursor& c) {
        versionNeeded = c.U16();
        flags = c.U16();
        method = c.U16();
        dosTime = c.U32();
        crc = c.U32();
        compressedSize = c.U32();
        uncompressedSize = c.U32();
        nameLength = c.U16();
        extraLength = c.U16();
    }
};
constexpr std::size_t kEntryFields[] = {2, 2, 2, 4, 4, 4, 4, 2, 2};
static_assert(FieldBytes(kEntryFields) == EntryFields::kSize, "shared fields are 26 bytes");

// ---------------------------------------------------------------- central directory file header

// One directory entry: 46 fixed bytes, then the name, the extra field and the
// file comment; the next entry (or the end record) follows directly.
struct CentralHeader : EntryFields {
    static constexpr std::size_t kSize = 46;
    uint32_t signature;
    uint8_t versionMadeBy;      // ignored
    uint8_t hostSystem;         // 0: MS-DOS and FAT, whose attribute byte we keep
    // EntryFields here
    uint16_t commentLength;
    uint16_t diskStart;          // ignored
    uint16_t internalAttributes; // ignored
    uint32_t externalAttributes;
    uint32_t localHeaderOffset;

    // The whole entry: fixed part and its three variable parts.
    std::size_t FullLength() const {
        return kSize + static_cast<std::size_t>(nameLength) + extraLength + commentLength;
    }

    static CentralHeader Read(LeCursor& c) {
        CentralHeader h;
        h.signature = c.U32();
        h.versionMadeBy = c.U8();
        h.hostSystem = c.U8();
        h.ReadFields(c);
        h.commentLength = c.U16();
        h.diskStart = c.U16();
        h.internalAttributes = c.U16();
        h.externalAttributes = c.U32();
        h.localHeaderOffset = c.U32();
        return h;
    }
};
constexpr std::size_t kCentralHeaderFields[] = {4, 1, 1, EntryFields::kSize, 2, 2, 2, 4, 4};
static_assert(FieldBytes(kCentralHeaderFields) == CentralHeader::kSize,
              "central header is 46 bytes");

// ---------------------------------------------------------------- local file header

// In front of each entry's data: 30 fixed bytes, then the name and the extra
// field; the compressed data follows directly.
struct LocalHeader : EntryFields {
    static constexpr std::size_t kSize = 30;
    uint32_t signature;
    // EntryFields here

    // Where the data starts, counted from the header's first byte.
    std::size_t DataOffset() const {
        return kSize + static_cast<std::size_t>(nameLength) + extraLength;
    }

    static LocalHeader Read(LeCursor& c) {
        LocalHeader h;
        h.signature = c.U32();
        h.ReadFields(c);
        return h;
    }
};
constexpr std::size_t kLocalHeaderFields[] = {4, EntryFields::kSize};
static_assert(FieldBytes(kLocalHeaderFields) == LocalHeader::kSize, "local header is 30 bytes");

// General-purpose flags that the engine acts on.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;

// ---------------------------------------------------------------- data descriptor

// Behind an entry's data when flag bit 3 is set: the CRC and the sizes that
// the local header left at zero. Its signature is optional in the format;
// the engine takes it as present and reads only the CRC (the sizes it needs
// come from the directory).
struct DataDescriptor {
    static constexpr std::size_t kSize = 16;  // signature, CRC, compressed and uncompressed size
    static constexpr std::size_t kCrcOffset = 4;
    static constexpr std::size_t kCrcEnd = kCrcOffset + 4;
};
constexpr std::size_t kDataDescriptorFields[] = {4, 4, 4, 4};
static_assert(FieldBytes(kDataDescriptorFields) == DataDescriptor::kSize,
              "data descriptor is 16 bytes");

// ---------------------------------------------------------------- MS-DOS executable header

// "MZ", then the bytes in the last 512-byte page (0: a full page) and the
// number of pages: together the size of the MS-DOS image.
constexpr uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::size_t kDosLastPageOffset = 2;
constexpr std::size_t kDosPagesOffset = 4;
constexpr int32_t kDosPageSize = 512;

}  // namespace zipformat
