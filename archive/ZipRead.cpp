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
// Archives are addressed with signed 32-bit positions; larger files are out of reach.
constexpr int64_t kLargestArchive = 0x7FFFFFFF;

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

// Finds the last end-record signature at a file position no later than
// size - 22, reading 4096-byte windows backwards from the end of the file.
// Neighbouring windows overlap by 22 bytes so that no position is skipped.
// Returns the record's position and its directory offset, or false.
bool FindEndRecord(host::File& file, int32_t fileSize, int32_t& recordPos, uint32_t& dirOffset) {
    std::array<uint8_t, kSearchWindow> window;
    const int32_t size = fileSize < kSearchWindow ? fileSize : kSearchWindow;
    int32_t start = fileSize - size;
    for (;;) {
        if (!file.Seek(start) || file.Read(window.data(), size) != size) return false;
        for (int32_t i = size - static_cast<int32_t>(EndRecord::kSize); i >= 0; --i) {
            if (Le32At(&window[static_cast<std::size_t>(i)]) == packdefs::kEndRecordSignature) {
                LeCursor c(&window[static_cast<std::size_t>(i)]);
                recordPos = start + i;
                dirOffset = EndRecord::Read(c).directoryOffset;
                return true;
            }
        }
        if (start == 0) return false;
        start -= size - static_cast<int32_t>(EndRecord::kSize);
        if (start < 0) start = 0;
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

int ZipFindFirst(const char* path, ZipSearchRec& rec) {
    rec.EndReached = false;
    host::File file;
    if (!path || host::OpenForRead(path, file) != host::kErrNone) return -1;
    const int64_t fileSize = file.Size();
    if (fileSize <= 0 || fileSize > kLargestArchive) return -1;

    int32_t recordPos = 0;
    uint32_t dirOffset = 0;
    if (!FindEndRecord(file, static_cast<int32_t>(fileSize), recordPos, dirOffset)) return -1;
    if (recordPos < static_cast<int32_t>(CentralHeader::kSize)) return -2;

    // The directory and the end record's signature, which stops the walk.
    // An offset that is negative or behind the end record leaves no directory.
    const int64_t offset = static_cast<int32_t>(dirOffset);
    const int64_t dirLength = recordPos - offset + 4;
    if (offset < 0 || dirLength < 4) return 1;

    const bool sliding = dirLength >= kDirectoryWindow;
    const uint16_t windowSize = sliding ? kDirectoryWindow : static_cast<uint16_t>(dirLength);
    host::Owned<uint8_t> window(
        static_cast<uint8_t*>(host::TryAlloc(sliding ? kSlidingAllocation : windowSize)));
    if (!window) return -1;
    std::memset(window.get(), 0, windowSize);
    if (!file.Seek(offset)) return -1;
    if (file.Read(window.get(), windowSize) < 0) return -1;  // a short read leaves zeros

    rec.Buffer = window.release();
    rec.BufSize = windowSize;
    rec.BufPos = 0;
    if (sliding) new (rec.Buffer + kDirectoryWindow) host::File(std::move(file));
    // Otherwise `file` closes on the way out: the whole directory is in memory.

    const int result = ReadCentralEntry(rec);
    if (result != 0) ZipFindClose(rec);
    return result;
}

int ReadCentralEntry(ZipSearchRec& rec) {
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
        if (got < 0) return 1;
        std::memset(rec.Buffer + remaining + got, 0, static_cast<std::size_t>(asked - got));
        // Nothing asked (the entry already starts the window) ends the walk.
        if (asked + got < static_cast<int32_t>(CentralHeader::kSize)) return 1;
        rec.BufPos = 0;
        remaining = rec.BufSize;
    }

    const uint8_t* entry = rec.Buffer + rec.BufPos;
    if (remaining >= 4 && Le32At(entry) == packdefs::kEndRecordSignature) {
        rec.EndReached = true;
        return 1;
    }
    if (remaining >= 4 && (Le32At(entry) == packdefs::kZip64EndRecordSignature ||
                           Le32At(entry) == packdefs::kDigitalSignatureSignature)) {
        rec.EndReached = true;  // what follows a complete directory in Zip64 or signed archives
        return 1;
    }
    if (!fits(remaining)) return 1;
    LeCursor c(entry);
    const CentralHeader h = CentralHeader::Read(c);
    if (h.signature != packdefs::kCentralHeaderSignature) return 1;

    rec.Size = static_cast<int32_t>(h.uncompressedSize);
    rec.PackedSize = static_cast<int32_t>(h.compressedSize);
    rec.Attr = h.hostSystem == 0 ? static_cast<uint16_t>(h.externalAttributes & 0xFF) : 0;
    rec.Time = h.dosTime;
    rec.Crc = h.crc;
    rec.Flags = h.flags;
    rec.HeaderOffset = static_cast<int32_t>(h.localHeaderOffset);
    rec.Method = h.method;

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
    return 0;
}

int ZipFindNext(ZipSearchRec& rec) {
    if (!rec.Buffer) return -2;
    const int result = ReadCentralEntry(rec);
    if (result != 0) ZipFindClose(rec);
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
