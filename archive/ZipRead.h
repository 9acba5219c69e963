// The ZIP directory reader: recognises an archive and walks its central
// directory one entry at a time, without ever reading an entry's data.
//
// Calling order: LooksLikeZip may screen a path; ZipFindFirst opens a walk;
// while a call returns 0 the caller reads the entry's fields and calls
// ZipFindNext. A non-zero result has already released the record; ZipFindClose
// ends a walk stopped early and is harmless at any time.
#pragma once

#include <cstdint>

// The window over the central directory is at most this many bytes. A window
// of exactly this size means the directory did not fit and the archive is
// held open for later slides.
constexpr uint16_t kDirectoryWindow = 64000;
constexpr int kNameChars = 260;  // 259 characters and the terminating zero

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

// 0: the first entry is in the record; 1: no valid first entry; -1: the file
// cannot be opened or read, is empty, or has no end record; -2: the end record
// stands before position 46, so there are no entries.
int ZipFindFirst(const char* path, ZipSearchRec& rec);

// 0: the next entry is in the record; 1: the directory ended, or the next
// entry is missing, defective or cut off; -2: the record holds nothing.
int ZipFindNext(ZipSearchRec& rec);

// Closes the held file, if any, and frees the window.
void ZipFindClose(ZipSearchRec& rec);

// The step shared by ZipFindFirst and ZipFindNext: slides the window when the
// entry at BufPos does not fit, then copies that entry's fields. 0 or 1.
int ReadCentralEntry(ZipSearchRec& rec);
