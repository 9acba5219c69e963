// ZipRead: the end-record search, the directory window and the entry walk.
#include "archive/ZipRead.h"

#include <array>
#include <cstring>
#include <new>

#include "archive/packdefs.h"
#include "platform/host.h"

using packdefs::CentralHeader;
using packdefs::EndRecord;
using packdefs::LeCursor;

namespace {

constexpr int32_t kSearchWindow = 4096;
// The end record and the longest comment it can have.
constexpr int64_t kLongestTail = 22 + 0xFFFF;

uint32_t Le32At(const uint8_t* p) { return LeCursor(p).U32(); }

// The held file of a sliding window lives in the window's own allocation,
// right behind its bytes, so that the record needs no field for it:
// BufSize == kDirectoryWindow alone says that it is there.
static_assert(kDirectoryWindow % alignof(host::File) == 0, "held file must be aligned");
constexpr std::size_t kSlidingAllocation = kDirectoryWindow + sizeof(host::File);

host::File& HeldFile(ZipSearchRec& rec) {
    return *std::launder(reinterpret_cast<host::File*>(rec.Buffer + kDirectoryWindow));
}

// The separator that names in archives use but this host does not.
constexpr char kForeignSep = host::kSep == '/' ? '\\' : '/';

// Finds the end record, reading 4096-byte windows backwards from the end of
// the file; neighbouring windows overlap by 22 bytes so that no position is
// skipped. The record is the last signature whose comment ends exactly at the
// end of the file, so that "PK 5 6" inside a comment is passed over; when no
// signature fits so (bytes appended behind the archive), the last one found.
bool FindEndRecord(host::File& file, int64_t fileSize, int64_t& recordPos, EndRecord& record) {
    std::array<uint8_t, kSearchWindow> window;
    const int32_t size = fileSize < kSearchWindow ? static_cast<int32_t>(fileSize) : kSearchWindow;
    int64_t start = fileSize - size;
    bool found = false;
    for (;;) {
        if (!file.Seek(start) || file.Read(window.data(), size) != size) return found;
        for (int32_t i = size - static_cast<int32_t>(EndRecord::kSize); i >= 0; --i) {
            if (Le32At(&window[static_cast<std::size_t>(i)]) != packdefs::kEndRecordSignature)
                continue;
            LeCursor c(&window[static_cast<std::size_t>(i)]);
            const EndRecord r = EndRecord::Read(c);
            const int64_t pos = start + i;
            if (pos + static_cast<int64_t>(EndRecord::kSize) + r.commentLength == fileSize) {
                recordPos = pos;
                record = r;
                return true;
            }
            if (!found) {
                found = true;
                recordPos = pos;
                record = r;
            }
        }
        // A comment is at most 65535 bytes: no record further back can reach the end.
        if (start == 0 || (found && fileSize - start > kLongestTail)) return found;
        start -= size - static_cast<int32_t>(EndRecord::kSize);
        if (start < 0) start = 0;
    }
}

bool SignatureAt(host::File& file, int64_t position, uint32_t signature) {
    uint8_t bytes[4];
    return position >= 0 && file.Seek(position) && file.Read(bytes, 4) == 4 &&
           Le32At(bytes) == signature;
}

// The directory as the end records describe it.
struct DirectoryPlace {
    int64_t offset = 0;   // recorded position of the first central header
    int64_t size = 0;     // recorded length of the directory
    uint64_t entries = 0;
    int64_t end = 0;      // where the directory really ends: the first end record
};

// Reads the Zip64 locator in front of the end record, and the Zip64 end record
// it points at, into `place`. False when there is none or it cannot be read.
bool ReadZip64Place(host::File& file, int64_t recordPos, DirectoryPlace& place) {
    const int64_t locatorPos = recordPos - static_cast<int64_t>(packdefs::Zip64Locator::kSize);
    uint8_t bytes[packdefs::Zip64EndRecord::kSize];
    if (locatorPos < 0 || !file.Seek(locatorPos) ||
        file.Read(bytes, packdefs::Zip64Locator::kSize) != packdefs::Zip64Locator::kSize)
        return false;
    LeCursor lc(bytes);
    const packdefs::Zip64Locator locator = packdefs::Zip64Locator::Read(lc);
    if (locator.signature != packdefs::kZip64LocatorSignature) return false;
    // The record stands right before the locator; its recorded position only
    // differs from that by bytes in front of the archive.
    int64_t recordAt = static_cast<int64_t>(locator.recordOffset);
    if (!SignatureAt(file, recordAt, packdefs::kZip64EndRecordSignature))
        recordAt = locatorPos - static_cast<int64_t>(packdefs::Zip64EndRecord::kSize);
    if (recordAt < 0 || !file.Seek(recordAt) ||
        file.Read(bytes, packdefs::Zip64EndRecord::kSize) != packdefs::Zip64EndRecord::kSize)
        return false;
    LeCursor rc(bytes);
    const packdefs::Zip64EndRecord r = packdefs::Zip64EndRecord::Read(rc);
    if (r.signature != packdefs::kZip64EndRecordSignature || r.directoryOffset > INT64_MAX / 2 ||
        r.directorySize > INT64_MAX / 2)
        return false;
    place.offset = static_cast<int64_t>(r.directoryOffset);
    place.size = static_cast<int64_t>(r.directorySize);
    place.entries = r.entriesTotal;
    place.end = recordAt;
    return true;
}

// Reads the 64-bit values and the modification time from a central header's
// extra field. Values come in a fixed order, each only when its 32-bit field
// holds the marker.
void ReadExtras(const uint8_t* extra, std::size_t length, const CentralHeader& h, ZipSearchRec& rec) {
    std::size_t pos = 0;
    bool zip64Seen = false;  // only the first counts: writers disagree on block lengths
    while (pos + 4 <= length) {
        LeCursor c(extra + pos);
        const uint16_t id = c.U16();
        const std::size_t size = c.U16();
        if (pos + 4 + size > length) return;
        const uint8_t* data = extra + pos + 4;
        if (id == packdefs::kZip64ExtraId && !zip64Seen) {
            zip64Seen = true;
            LeCursor z(data);
            std::size_t left = size;
            auto take = [&](uint64_t& field) {
                if (left < 8) return;
                field = z.U64();
                left -= 8;
            };
            uint64_t offset = h.localHeaderOffset;
            if (h.uncompressedSize == packdefs::kZip64Marker) take(rec.Size64);
            if (h.compressedSize == packdefs::kZip64Marker) take(rec.PackedSize64);
            if (h.localHeaderOffset == packdefs::kZip64Marker) take(offset);
            rec.HeaderOffset64 = offset > static_cast<uint64_t>(INT64_MAX / 2)
                                     ? -1
                                     : static_cast<int64_t>(offset) + rec.ShiftBytes;
        } else if (id == packdefs::kTimestampExtraId && size >= 5 && (data[0] & 1) &&
                   !rec.HasUnixTime) {
            LeCursor t(data + 1);
            rec.UnixTime = static_cast<int32_t>(t.U32());  // signed: times before 1970
            rec.HasUnixTime = true;
        }
        pos += 4 + size;
    }
}

}  // namespace

ZipSearchRec::~ZipSearchRec() { ZipFindClose(*this); }

bool LooksLikeZip(const char* path) {
    if (!path || !std::strchr(path, '.')) return false;
    const std::size_t length = std::strlen(path);
    if (length >= static_cast<std::size_t>(kNameChars)) return false;  // no room for it
    char copy[kNameChars];
    std::memcpy(copy, path, length + 1);
    if (length > 0 && copy[length - 1] == host::kSep) copy[length - 1] = '\0';

    // A folder is no archive. The test enters it, and stays there.
    if (host::ChangeDirectory(copy)) return false;

    host::File file;
    if (host::OpenForRead(copy, file) != host::kErrNone) return false;
    std::array<uint8_t, 10> header{};
    int32_t got = file.Read(header.data(), static_cast<int32_t>(header.size()));
    if (got < 0) return false;
    if (got == 10 && Le32At(header.data()) == packdefs::kLocalHeaderSignature) return true;
    if (got <= 2 || LeCursor(header.data()).U16() != packdefs::kDosSignature) return false;

    // An archive appended to an executable (a self-extractor): it must start
    // right behind the MS-DOS image that the header records, or one byte
    // later. For a Windows program that image is only its MS-DOS stub.
    LeCursor lastPage(header.data() + packdefs::kDosLastPageOffset);
    LeCursor pages(header.data() + packdefs::kDosPagesOffset);
    int32_t lastBytes = lastPage.U16();
    if (lastBytes == 0) lastBytes = packdefs::kDosPageSize;
    const int32_t imageSize = (static_cast<int32_t>(pages.U16()) - 1) * packdefs::kDosPageSize + lastBytes;
    if (!file.Seek(imageSize)) return false;
    header.fill(0);
    got = file.Read(header.data(), static_cast<int32_t>(header.size()));
    if (got < 4 || imageSize <= 0) return false;
    return Le32At(header.data()) == packdefs::kLocalHeaderSignature ||
           Le32At(header.data() + 1) == packdefs::kLocalHeaderSignature;
}

WalkResult ZipFindFirst(const char* path, ZipSearchRec& rec) {
    rec.EndReached = false;
    rec.Announced = 0;
    host::File file;
    if (!path || host::OpenForRead(path, file) != host::kErrNone) return wrUnreadable;
    const int64_t fileSize = file.Size();
    if (fileSize <= 0) return wrUnreadable;

    int64_t recordPos = 0;
    EndRecord record{};
    if (!FindEndRecord(file, fileSize, recordPos, record)) return wrUnreadable;
    if (recordPos < static_cast<int64_t>(CentralHeader::kSize)) return wrNothing;

    DirectoryPlace place;
    if (!ReadZip64Place(file, recordPos, place)) {
        place.offset = record.directoryOffset;
        place.size = record.directorySize;
        place.entries = record.entriesTotal;
        place.end = recordPos;
    }
    rec.Announced = place.entries;
    if (place.entries == 0 && place.size == 0) return wrNothing;  // an archive of no entries

    // A directory whose recorded offset holds no central header, while the
    // place its size implies does, stands behind bytes that the offsets do
    // not count: every offset moves by the difference.
    int64_t offset = place.offset;
    const int64_t implied = place.end - place.size;
    if (implied > offset && !SignatureAt(file, offset, packdefs::kCentralHeaderSignature) &&
        SignatureAt(file, implied, packdefs::kCentralHeaderSignature)) {
        rec.ShiftBytes = implied - offset;
        offset = implied;
    } else {
        rec.ShiftBytes = 0;
    }

    // The directory and the end record's signature, which stops the walk.
    // An offset behind the end record leaves no directory.
    const int64_t dirLength = recordPos - offset + 4;
    if (offset < 0 || dirLength < 4) return wrEnded;

    const bool sliding = dirLength >= kDirectoryWindow;
    const uint16_t windowSize = sliding ? kDirectoryWindow : static_cast<uint16_t>(dirLength);
    host::Owned<uint8_t> window(
        static_cast<uint8_t*>(host::TryAlloc(sliding ? kSlidingAllocation : windowSize)));
    if (!window) return wrUnreadable;
    std::memset(window.get(), 0, windowSize);
    if (!file.Seek(offset)) return wrUnreadable;
    if (file.Read(window.get(), windowSize) < 0) return wrUnreadable;  // a short read leaves zeros

    rec.Buffer = window.release();
    rec.BufSize = windowSize;
    rec.BufPos = 0;
    if (sliding) new (rec.Buffer + kDirectoryWindow) host::File(std::move(file));
    // Otherwise `file` closes on the way out: the whole directory is in memory.

    const WalkResult result = ReadCentralEntry(rec);
    if (result != wrEntry) ZipFindClose(rec);
    return result;
}

WalkResult ReadCentralEntry(ZipSearchRec& rec) {
    std::size_t remaining = static_cast<std::size_t>(rec.BufSize - rec.BufPos);
    auto fits = [&rec](std::size_t room) {
        if (room < CentralHeader::kSize) return false;
        LeCursor c(rec.Buffer + rec.BufPos);
        return CentralHeader::Read(c).FullLength() <= room;
    };

    if (rec.BufSize == kDirectoryWindow && !fits(remaining)) {
        // Slide: keep the unread tail, then fill the window from the held
        // file, which stands right behind the last byte already read.
        const uint16_t asked = rec.BufPos;
        std::memmove(rec.Buffer, rec.Buffer + rec.BufPos, remaining);
        const int32_t got = HeldFile(rec).Read(rec.Buffer + remaining, asked);
        if (got < 0) return wrEnded;
        std::memset(rec.Buffer + remaining + got, 0, static_cast<std::size_t>(asked - got));
        // Nothing asked (the entry already starts the window) ends the walk.
        if (asked + got < static_cast<int32_t>(CentralHeader::kSize)) return wrEnded;
        rec.BufPos = 0;
        remaining = rec.BufSize;
    }

    const uint8_t* entry = rec.Buffer + rec.BufPos;
    if (remaining >= 4 && Le32At(entry) == packdefs::kEndRecordSignature) {
        rec.EndReached = true;
        return wrEnded;
    }
    if (remaining >= 4 && (Le32At(entry) == packdefs::kZip64EndRecordSignature ||
                           Le32At(entry) == packdefs::kDigitalSignatureSignature)) {
        rec.EndReached = true;  // what follows a complete directory in Zip64 or signed archives
        return wrEnded;
    }
    if (!fits(remaining)) return wrEnded;
    LeCursor c(entry);
    const CentralHeader h = CentralHeader::Read(c);
    if (h.signature != packdefs::kCentralHeaderSignature) return wrEnded;

    rec.Size = static_cast<int32_t>(h.uncompressedSize);
    rec.PackedSize = static_cast<int32_t>(h.compressedSize);
    rec.Attr = h.hostSystem == 0 ? static_cast<uint16_t>(h.externalAttributes & 0xFF) : 0;
    rec.Time = h.dosTime;
    rec.Crc = h.crc;
    rec.Flags = h.flags;
    rec.Method = h.method;
    rec.HostSystem = h.hostSystem;
    rec.ExternalAttributes = h.externalAttributes;
    rec.Size64 = h.uncompressedSize;
    rec.PackedSize64 = h.compressedSize;
    rec.HeaderOffset64 = static_cast<int64_t>(h.localHeaderOffset) + rec.ShiftBytes;
    rec.HasUnixTime = false;
    rec.UnixTime = 0;
    ReadExtras(entry + CentralHeader::kSize + h.nameLength, h.extraLength, h, rec);
    rec.HeaderOffset = static_cast<int32_t>(static_cast<uint32_t>(rec.HeaderOffset64));

    // The name's bytes as they are (no code page), cut at a zero byte and at
    // 259 characters, with the host's separator.
    const char* name = reinterpret_cast<const char*>(entry + CentralHeader::kSize);
    std::size_t n = h.nameLength < kNameChars - 1 ? h.nameLength : kNameChars - 1;
    const void* zero = std::memchr(name, 0, n);
    if (zero) n = static_cast<std::size_t>(static_cast<const char*>(zero) - name);
    for (std::size_t i = 0; i < n; ++i) rec.Name[i] = name[i] == kForeignSep ? host::kSep : name[i];
    rec.Name[n] = '\0';
    rec.NameCut = n != h.nameLength;

    rec.BufPos = static_cast<uint16_t>(rec.BufPos + h.FullLength());
    return wrEntry;
}

WalkResult ZipFindNext(ZipSearchRec& rec) {
    if (!rec.Buffer) return wrNothing;
    const WalkResult result = ReadCentralEntry(rec);
    if (result != wrEntry) ZipFindClose(rec);
    return result;
}

void ZipFindClose(ZipSearchRec& rec) {
    if (!rec.Buffer) return;
    if (rec.BufSize == kDirectoryWindow) {
        HeldFile(rec).Close();  // errors ignored: we only read it
        HeldFile(rec).~File();
    }
    host::FreeDeleter()(rec.Buffer);
    rec.Buffer = nullptr;
    rec.BufSize = 0;
    rec.BufPos = 0;
}
