#pragma once
// Whole-archive extraction into a folder, and the folder helpers it needs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/unzip.h"

// What ExtractArchive did: the installer refuses to say "Installation terminée." unless all went well.
struct ExtractSummary {
    bool listed = false;     // the archive could be read as a ZIP archive
    int32_t entries = 0;     // entries its directory listed (all of them, even after a stop)
    int32_t extracted = 0;   // entries (files and folders) extracted with urOk
    int32_t failed = 0;      // entries whose UnzipEntry gave another result, or that overlap
    int32_t skipped = 0;     // entries skipped for their name ("..", unsafe, too long or cut)
    bool complete = false;   // the directory walk reached the end record (not a defective entry)
                             // and listed as many entries as that record announces
};

// Results reported to the optional callback that are not UnzipResult values:
// a skipped name, and an entry not extracted because its local header or data
// overlaps those of an entry listed before it (a zip bomb's way of making one
// piece of data count many times).
constexpr int32_t kEntrySkipped = 100;
constexpr int32_t kEntryOverlaps = 101;
// And, for ExtractArchiveWith with Unix metadata, a symbolic link that would
// lead outside the target.
constexpr int32_t kEntryLinkOutside = 102;
using EntryCallback = void (*)(void* context, const char* name, int32_t result);

// True when the path names an existing folder.
bool FolderExists(const char* path);

// Creates a folder path that ends with a separator, and its missing parents,
// as far as they can be made. Its last character is dropped unlooked-at.
void ForceFolder(const char* path);

// What a Unix archive says of an entry beyond its MS-DOS fields.
struct UnixFields {
    uint8_t hostSystem = 0;         // 3 (Unix) and 19 (OS X) carry a mode
    uint32_t externalAttributes = 0;
    bool hasTime = false;           // the extended time stamp gave a modification time
    int64_t time = 0;               // seconds since 1970-01-01 UTC
};
// The entry's Unix mode (type and permission bits), 0 when it has none.
uint32_t UnixMode(const UnixFields& fields);
// An Info-ZIP symbolic link (zip -y): a Unix mode of type link; its data is the link's text.
bool IsUnixSymlink(const UnixFields& fields);

// One entry of an archive with the directory's fields, in directory order.
struct ArchiveItem {
    std::string name;          // native separators
    int32_t headerOffset = 0;  // where the engine finds its local header (low 32 bits)
    bool nameCut = false;      // the stored name held a zero byte or passed 259 characters
    uint16_t method = 0;
    uint16_t flags = 0;
    int32_t packedSize = 0;    // low 32 bits of the sizes below
    int32_t size = 0;
    uint32_t crc = 0;
    uint32_t time = 0;         // MS-DOS stamp, date in the high word
    DirectoryEntry directory;  // offset and sizes at full width, as the engine takes them
    UnixFields posix;
};

// Appends one item per directory entry, with every field of the directory,
// once LooksLikeZip has taken the path for an archive. The result says whether the walk started: false when the path is no
// archive or its directory cannot be read (an archive of no entries counts as
// read). `complete`, when given, tells whether the walk ended at the end
// record rather than at a defective entry, having listed as many entries as
// that record announces.
bool ListArchive(const char* archivePath, std::vector<ArchiveItem>& items,
                 bool* complete = nullptr);

// Walks the directory of any file that holds a ZIP archive, whatever its
// name or what precedes the archive (the installer's ListArchive screens with
// LooksLikeZip first), handing each entry with the full-width fields to `each`
// as it is read: callers keep only what they need of a large directory.
bool ForEachArchiveItem(const char* archivePath, const std::function<void(const ArchiveItem&)>& each,
                        bool* complete = nullptr);

// The path rules of a file system, passed in so that both rule sets can be
// checked on any host.
struct PathRules {
    char sep;          // the separator of names and paths
    bool windows;      // drive letters, streams and device names exist
    int longestPath;   // characters an output path may have
};
PathRules NativePathRules();

// Why an entry name may not be extracted below a folder.
enum NameVerdict {
    nvSafe,
    nvEmpty,        // no name at all
    nvParent,       // a ".." component would climb out of the target folder
    nvColon,        // Windows: a drive letter or an alternate data stream
    nvDevice,       // Windows: CON, PRN, AUX, NUL, COM1-9, LPT1-9 (any case, any extension)
    nvTooLong,      // folder + name exceed the longest path; refused, never cut
};
// The name as extraction uses it: repeated separators ("a//b", "dir//") as
// one, as file systems read them, and leading ones removed, so that an
// absolute name ("/etc/x") lands inside the target folder, as with Info-ZIP.
std::string CleanEntryName(const std::string& name, char sep);
// Checks `name` for extraction into a folder path of `folderLength` characters.
NameVerdict CheckEntryName(const std::string& name, std::size_t folderLength, const PathRules& rules);

// Extracts every entry of archivePath below targetFolder (created if missing). A failed
// entry does not stop the ones after it. targetFolder normally ends with the native
// separator; one without it is accepted too. Relative paths are resolved
// against the current directory, which the extraction leaves where it was.
ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry = nullptr, void* context = nullptr);
// The same, with the engine's progress notifications sent to `progressWindow`
// (see UnzipEntry) for every file entry.
ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry, void* context, uint16_t progressWindow,
                              int16_t progressCommand);

// What ExtractArchiveWith tells of an entry before extracting it.
struct EntryFacts {
    uint16_t method = 0;
    bool nameCut = false;  // the stored name held a zero byte or passed 259 characters
    bool link = false;     // made as a symbolic link (with Unix metadata only)
};

// How ExtractArchiveWith treats an archive (the defaults are the installer's).
struct ExtractOptions {
    bool screen = true;          // LooksLikeZip first; off: any file that holds an archive
    // Sizes, CRC and Zip64 from the directory (UnzipSession), not from
    // each local header.
    bool fromDirectory = false;
    bool testOnly = false;       // decode and check every entry, write nothing (needs fromDirectory)
    // Unix modes (less the umask, never set-id), extended time stamps, and
    // symbolic links made last and only when they stay inside the target;
    // no entry is written through a link. POSIX hosts only.
    bool unixMetadata = false;
    uint16_t progressWindow = 0; // see UnzipEntry
    int16_t progressCommand = 0;
    EntryCallback onEntry = nullptr;                       // after each entry, in order
    // Before each one, with what the words about it need beside its name.
    void (*beforeEntry)(void* context, const char* name, const EntryFacts& facts) = nullptr;
    void* context = nullptr;
    // Asked between entries; true stops the extraction there.
    bool (*stopRequested)(void* context) = nullptr;
};
// Each entry is judged (name, overlap with the entries before it) and
// extracted as the directory walk reaches it, so that nothing is kept per
// entry but the links and Unix folders applied at the end: a directory of
// 100,000 entries costs no more memory than one of ten. With Unix metadata,
// an archive that holds links is walked once more beforehand to find the
// links that other entries' names use as folders.
ExtractSummary ExtractArchiveWith(const char* archivePath, const char* targetFolder,
                                  const ExtractOptions& options);
