// The ZIP directory reader: recognises an archive and walks its central
// directory one entry at a time, without ever reading an entry's data.
//
// Calling order: LooksLikeZip may screen a path; ZipFindFirst opens a walk;
// while a call returns wrEntry (0) the caller reads the entry's fields and
// calls ZipFindNext. Any other result has already released the record;
// ZipFindClose ends a walk stopped early and is harmless at any time.
#pragma once

#include <cstdint>

// The window over the central directory is at most this many bytes. A window
// of exactly this size means the directory did not fit and the archive is
// held open for later slides.
constexpr uint16_t kDirectoryWindow = 64000;
constexpr int kNameChars = 260;  // 259 characters and the terminating zero

// What ZipFindFirst and ZipFindNext return; the values are the walk's
// integers, which callers may also compare with.
enum WalkResult : int {
    wrEntry = 0,        // an entry is in the record
    wrEnded = 1,        // no (further) valid entry: the directory ended, or an entry is defective
    wrUnreadable = -1,  // ZipFindFirst: no archive to walk (see there)
    wrNothing = -2,     // ZipFindFirst: an archive of no entries; ZipFindNext: an empty record
};

// The cursor of one walk and the fields of its current entry. Owned by the
// caller; it releases what it holds when it goes away.
struct ZipSearchRec {
    uint8_t* Buffer = nullptr;  // the window; null whenever the record holds nothing
    uint16_t BufSize = 0;       // window size, at most kDirectoryWindow
    uint16_t BufPos = 0;        // where the next entry begins in the window
    uint32_t Time = 0;          // MS-DOS stamp: time low word, date high word
    int32_t Size = 0;           // uncompressed size
    int32_t PackedSize = 0;     // compressed size
    int32_t HeaderOffset = 0;   // file position of the entry's local header
    uint32_t Crc = 0;
    char Name[kNameChars] = {}; // native separators, cut at a zero byte and at 259
    bool NameCut = false;       // Name is shorter than the stored name: not the entry's real name
    uint16_t Method = 0;
    uint16_t Attr = 0;          // MS-DOS attribute byte for host 0, else 0
    uint16_t Flags = 0;
    // Set when the walk stopped at the end record's signature (or at a Zip64
    // end record or a directory signature, which follow a whole directory)
    // rather than at a defective or cut-off entry, so a caller can tell them apart.
    bool EndReached = false;
    // The number of entries the end record announces (the Zip64 end record's
    // count when there is one); 0xFFFF from a plain record, the Zip64 mark
    // without its Zip64 record, says nothing.
    uint64_t Announced = 0;

    // The same entry at full width: Zip64 sizes and offsets, and the offset
    // moved by whatever precedes the archive in its file (HeaderOffset above
    // keeps the low 32 bits of it).
    int64_t HeaderOffset64 = 0;
    uint64_t Size64 = 0;
    uint64_t PackedSize64 = 0;
    uint8_t HostSystem = 0;         // high byte of "version made by": 0 MS-DOS, 3 Unix, ...
    uint32_t ExternalAttributes = 0;
    bool HasUnixTime = false;       // an extended time stamp gave the modification time
    int64_t UnixTime = 0;           // seconds since 1970-01-01 UTC
    // Bytes that precede the archive proper and that its recorded offsets do
    // not count (a program in front of an archive made on its own).
    int64_t ShiftBytes = 0;

    ZipSearchRec() = default;
    ~ZipSearchRec();
    ZipSearchRec(const ZipSearchRec&) = delete;
    ZipSearchRec& operator=(const ZipSearchRec&) = delete;
};

// True when the file starts with a local file header, or is an executable
// with a local file header right behind (or one byte behind) its MS-DOS image.
// A path that names a folder is no archive; that test makes the folder the
// current directory.
bool LooksLikeZip(const char* path);

// wrEntry: the first entry is in the record; wrEnded: no valid first entry;
// wrUnreadable: the file cannot be opened or read, is empty, or has no end
// record; wrNothing: the archive has no entries (the end record stands before
// position 46, or says so).
// The end record is the last one whose comment reaches the end of the file
// (else the last signature at all); a Zip64 locator before it gives 64-bit
// directory numbers. When the recorded directory offset holds no central
// header but the place that the directory's size implies does, every offset
// is taken as shifted by the difference, as for a program in front.
WalkResult ZipFindFirst(const char* path, ZipSearchRec& rec);

// wrEntry: the next entry is in the record; wrEnded: the directory ended, or
// the next entry is missing, defective or cut off; wrNothing: the record
// holds nothing.
WalkResult ZipFindNext(ZipSearchRec& rec);

// Closes the held file, if any, and frees the window.
void ZipFindClose(ZipSearchRec& rec);

// The step shared by ZipFindFirst and ZipFindNext: slides the window when the
// entry at BufPos does not fit, then copies that entry's fields. wrEntry or wrEnded.
WalkResult ReadCentralEntry(ZipSearchRec& rec);
