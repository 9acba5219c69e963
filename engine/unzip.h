// The decompression engine: extracts one ZIP entry at a time into a file.
#pragma once

#include <cstdint>
#include <memory>

// The result of UnzipEntry and of every method decoder.
enum UnzipResult : int32_t {
    urBusy = -1,        // another extraction is under way
    urOk = 0,           // extracted and its CRC matched; also a directory entry
    urCrcError = 1,     // the output's CRC differs from the recorded one
    urWriteError = 2,   // the output cannot be created or written
    urReadError = 3,    // the archive cannot be opened, or its data ends early
    urBadArchive = 4,   // local header unreachable or wrong, or invalid data
    urUserAbort = 5,    // the progress window or the abort key asked to stop
    urUnsupported = 6,  // no decoder for the entry's method
    urEncrypted = 7,    // the entry is encrypted
};

// Extracts the entry whose local header starts at `localHeaderOffset` of
// `archivePath` into `outputPath` (at most 259 characters; a trailing
// separator, or attribute bit 0x10, makes it a folder to create).
// `progressWindow` receives WM_COMMAND notifications with `progressCommand`;
// with no window, `progressCommand` is the virtual-key code of an abort key.
int32_t UnzipEntry(const char* archivePath, const char* outputPath, uint16_t attributes,
                   int32_t localHeaderOffset, uint16_t progressWindow, int16_t progressCommand);

// What the central directory says of an entry, at full width (Zip64).
struct DirectoryEntry {
    int64_t localHeaderOffset = 0;  // file position of the local header
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t crc = 0;
};

// Entries of one archive, for callers that have read its central directory
// (UnzipEntry serves those that know only an offset). The sizes and the
// expected CRC are the directory's, not the local header's or its data
// descriptor's, so that Zip64 entries, entries past 4 GiB and stored entries
// whose local header leaves its sizes to a descriptor come out right; the
// local header still gives the method, the flags and the time stamp. Methods
// other than stored and deflated are refused (urUnsupported) past 2 GiB.
//
// A session keeps the archive open, read through one buffer, and the window
// allocated between its entries, so that an archive of many small entries
// costs what decoding them costs. The archive is opened at the first entry
// (again at the next one when that failed) and closed when the session ends.
class UnzipSession {
public:
    explicit UnzipSession(const char* archivePath);
    ~UnzipSession();
    UnzipSession(const UnzipSession&) = delete;
    UnzipSession& operator=(const UnzipSession&) = delete;

    // As UnzipEntry, for the entry the directory describes. A null
    // `outputPath` decodes the entry and checks its CRC without writing or
    // creating anything; a folder entry is then simply urOk.
    int32_t Extract(const char* outputPath, uint16_t attributes, const DirectoryEntry& entry,
                    uint16_t progressWindow, int16_t progressCommand);
    // Decodes and checks an entry into memory: its first `room` bytes land in
    // `buffer`, their count in `*got` (a longer entry is still decoded and
    // checked whole). For small entries such as a symbolic link's text.
    int32_t ExtractToMemory(const DirectoryEntry& entry, uint8_t* buffer, int32_t room,
                            int32_t* got);

    struct Held;  // what stays between entries

private:
    std::unique_ptr<Held> held_;
};

// Bit m is set for each compression method m that has a decoder.
int32_t SupportedMethods();

// The name of a result as the code spells it ("urOk", ...), or null for a
// value that is no UnzipResult.
const char* UnzipResultName(int32_t result);

// The name of a compression method, for listings ("stored", "deflated", ...).
const char* MethodName(int method);
