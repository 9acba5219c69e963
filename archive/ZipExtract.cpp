// ZipExtract: a whole archive into a folder, entry by entry.
#include "archive/ZipExtract.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>

#include "archive/ZipRead.h"
#include "archive/packdefs.h"
#include "engine/read_ahead.h"
#include "engine/unzip.h"
#include "platform/host.h"

namespace {

// Names that Windows opens as devices whatever folder they stand in, with or
// without an extension. The last three carry CP1252's superscript digits,
// which Windows also maps to COM and LPT ports.
const char* const kDeviceNames[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$",
    "COM1", "COM2", "COM3", "COM4", "COM5",   "COM6", "COM7", "COM8", "COM9",
    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",   "LPT6", "LPT7", "LPT8", "LPT9",
    "COM\xB9", "COM\xB2", "COM\xB3", "LPT\xB9", "LPT\xB2", "LPT\xB3",
};

bool SameLetters(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
            return false;
    return true;
}

// Windows ignores what follows the first dot and trailing spaces before it.
bool IsDeviceName(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (const char* device : kDeviceNames)
        if (SameLetters(base, device)) return true;
    return false;
}

// On Windows trailing dots and spaces are dropped from a component, so
// ". ." or "..." can reach the parent folder as ".." does.
bool ClimbsUp(const std::string& component, bool windows) {
    if (!windows) return component == "..";
    int dots = 0;
    for (char c : component) {
        if (c == '.') ++dots;
        else if (c != ' ') return false;
    }
    return dots >= 2;
}

}  // namespace

bool FolderExists(const char* path) { return path && host::FolderExists(path); }

PathRules NativePathRules() {
    return PathRules{host::kSep, host::kSep == '\\', 259};
}

namespace {

void ForceFolderWith(const std::string& path, const PathRules& rules) {
    if (path.empty()) return;
    const std::string rest = path.substr(0, path.size() - 1);  // the trailing separator
    // A drive root ("C:") or the file system's root is never created.
    if (rest.size() < (rules.windows ? 3u : 1u)) return;
    if (FolderExists(rest.c_str())) return;
    const std::size_t cut = rest.find_last_of(rules.windows ? std::string{rules.sep, ':'}
                                                            : std::string{rules.sep});
    const std::string parent = cut == std::string::npos ? std::string() : rest.substr(0, cut + 1);
    if (parent == rest) return;  // a doubled separator: nothing sensible to create
    ForceFolderWith(parent, rules);
    host::CreateFolder(rest.c_str());  // a failure shows in what comes after
}

}  // namespace

void ForceFolder(const char* path) {
    if (path) ForceFolderWith(path, NativePathRules());
}

std::string CleanEntryName(const std::string& name, char sep) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != sep || (!out.empty() && out.back() != sep)) out += c;
    // A name of separators only stays empty, and so is refused.
    return out;
}

NameVerdict CheckEntryName(const std::string& name, std::size_t folderLength, const PathRules& rules) {
    if (name.empty()) return nvEmpty;
    if (rules.windows && name.find(':') != std::string::npos) return nvColon;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find(rules.sep, start);
        const std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (ClimbsUp(component, rules.windows)) return nvParent;
        if (rules.windows && IsDeviceName(component)) return nvDevice;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (folderLength + name.size() > static_cast<std::size_t>(rules.longestPath)) return nvTooLong;
    return nvSafe;
}

void EntryList::Add(const char* name, int32_t headerOffset, bool nameCut, int32_t packedSize) {
    items_.push_back(
        Item{static_cast<uint32_t>(names_.size()), headerOffset, packedSize, nameCut, false});
    names_ += name;
    names_ += '\0';
}

void EntryList::Add(const char* name, bool nameCut, const DirectoryEntry& directory,
                    const UnixFields& fields) {
    Add(name, static_cast<int32_t>(static_cast<uint32_t>(directory.localHeaderOffset)), nameCut,
        static_cast<int32_t>(static_cast<uint32_t>(directory.compressedSize)));
    wide_.push_back(Wide{directory, fields});
}

uint32_t UnixMode(const UnixFields& fields) {
    const bool unixHost =
        fields.hostSystem == packdefs::kHostUnix || fields.hostSystem == packdefs::kHostMacOsX;
    return unixHost ? fields.externalAttributes >> 16 : 0;
}

bool IsUnixSymlink(const UnixFields& fields) {
    constexpr uint32_t kTypeMask = 0170000, kLink = 0120000;
    return (UnixMode(fields) & kTypeMask) == kLink;
}

namespace {

using packdefs::LocalHeader;

// Where entry i lies in the archive: [start, end).
struct Extent {
    uint64_t start, end;
};

Extent EntryExtent(ReadAhead& archive, const EntryList& entries, std::size_t i) {
    // Full width when the list has the directory's fields (Zip64, shifted offsets).
    const bool wide = entries.HasDirectory();
    const uint64_t start = wide ? static_cast<uint64_t>(entries.Directory(i).localHeaderOffset)
                                : static_cast<uint32_t>(entries.HeaderOffset(i));
    const uint64_t packed = wide ? entries.Directory(i).compressedSize
                                 : static_cast<uint32_t>(entries.PackedSize(i));
    uint64_t end = start + LocalHeader::kSize + packed;
    uint8_t bytes[LocalHeader::kSize];
    if (archive.Seek(static_cast<int64_t>(start)) &&
        archive.Read(bytes, LocalHeader::kSize) == static_cast<int32_t>(LocalHeader::kSize)) {
        packdefs::LeCursor cursor(bytes);
        const LocalHeader header = LocalHeader::Read(cursor);
        if (header.signature == packdefs::kLocalHeaderSignature)
            end = start + header.DataOffset() + packed;
    }
    return {start, end};
}

}  // namespace

void MarkOverlaps(const char* archivePath, EntryList& entries) {
    host::File file;
    if (host::OpenForRead(archivePath, file) != host::kErrNone) return;
    // One local header after the other, mostly in file order: buffered.
    ReadAhead archive(file);
    // The union of the extents seen so far, as disjoint ranges start -> end.
    // Entries in file order, in either direction, keep merging into one range,
    // so an ordinary archive costs a node or two whatever its size.
    std::map<uint64_t, uint64_t> seen;
    for (std::size_t i = 0; i < entries.Size(); ++i) {
        Extent x = EntryExtent(archive, entries, i);
        // The first range that ends after x starts, if any, is the only one
        // that can begin before x and reach into it.
        auto it = seen.upper_bound(x.start);
        if (it != seen.begin() && std::prev(it)->second > x.start) --it;
        if (it != seen.end() && it->first < x.end) entries.SetOverlaps(i);
        // Merge x with every range it overlaps or touches.
        it = seen.upper_bound(x.start);
        if (it != seen.begin() && std::prev(it)->second >= x.start) --it;
        while (it != seen.end() && it->first <= x.end) {
            x.start = std::min(x.start, it->first);
            x.end = std::max(x.end, it->second);
            it = seen.erase(it);
        }
        seen.emplace(x.start, x.end);
    }
}

namespace {

// Walks the directory, handing each entry's record to `add`.
template <typename Add>
bool WalkDirectory(const char* archivePath, bool* complete, Add add, bool screen = true) {
    if (complete) *complete = false;
    if (screen && !LooksLikeZip(archivePath)) return false;
    ZipSearchRec rec;
    WalkResult result = ZipFindFirst(archivePath, rec);
    const bool started = result == wrEntry || result == wrNothing;  // an archive of no entries too
    uint64_t listed = 0;
    while (result == wrEntry) {
        add(rec);
        ++listed;
        result = ZipFindNext(rec);
    }
    ZipFindClose(rec);
    // A directory that lists fewer entries than its end record announces has
    // lost some, even when its last header runs straight into the end record.
    const bool allListed = rec.Announced == 0xFFFF || listed >= rec.Announced;
    if (complete) *complete = started && (result == wrNothing || rec.EndReached) && allListed;
    return started;
}

}  // namespace

bool ListArchive(const char* archivePath, EntryList& entries, bool* complete) {
    return WalkDirectory(archivePath, complete, [&](const ZipSearchRec& rec) {
        entries.Add(rec.Name, rec.HeaderOffset, rec.NameCut, rec.PackedSize);
    });
}

namespace {

DirectoryEntry DirectoryOf(const ZipSearchRec& rec) {
    DirectoryEntry d;
    d.localHeaderOffset = rec.HeaderOffset64;
    d.compressedSize = rec.PackedSize64;
    d.uncompressedSize = rec.Size64;
    d.crc = rec.Crc;
    return d;
}

UnixFields UnixOf(const ZipSearchRec& rec) {
    return UnixFields{rec.HostSystem, rec.ExternalAttributes, rec.HasUnixTime, rec.UnixTime};
}

ArchiveItem ItemOf(const ZipSearchRec& rec) {
    return ArchiveItem{rec.Name, rec.HeaderOffset, rec.NameCut,   rec.Method,       rec.Flags,
                       rec.PackedSize, rec.Size,  rec.Crc, rec.Time, DirectoryOf(rec), UnixOf(rec)};
}

}  // namespace

bool ListArchive(const char* archivePath, std::vector<ArchiveItem>& items, bool* complete) {
    return WalkDirectory(archivePath, complete,
                         [&](const ZipSearchRec& rec) { items.push_back(ItemOf(rec)); });
}

bool ForEachArchiveItem(const char* archivePath, const std::function<void(const ArchiveItem&)>& each,
                        bool* complete) {
    return WalkDirectory(
        archivePath, complete, [&](const ZipSearchRec& rec) { each(ItemOf(rec)); }, false);
}

ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry, void* context) {
    return ExtractArchive(archivePath, targetFolder, onEntry, context, 0, 0);
}

ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry, void* context, uint16_t progressWindow,
                              int16_t progressCommand) {
    ExtractOptions options;
    options.progressWindow = progressWindow;
    options.progressCommand = progressCommand;
    options.onEntry = onEntry;
    options.context = context;
    return ExtractArchiveWith(archivePath, targetFolder, options);
}

namespace {

// A link's text is a path; longer ones are no link we would make.
constexpr int32_t kLongestLinkText = 4096;

// True when a folder on the way from `target` to `name` (which lies below it),
// or for a file the name itself, is a symbolic link: writing there would land
// wherever the link leads. A link entry replaces a link of its own name.
bool PassesThroughLink(const std::string& target, const std::string& name, char sep, bool link) {
    for (std::size_t cut = name.find(sep); cut != std::string::npos; cut = name.find(sep, cut + 1))
        if (host::IsSymlink((target + name.substr(0, cut)).c_str())) return true;
    return !link && host::IsSymlink((target + name).c_str());
}

// Whether a link at `name` (below the target) with this text stays inside the
// target: not absolute, and ".." only in front, never climbing above the
// target, so that it cannot step back out through another link.
bool LinkStaysInside(const std::string& name, const std::string& text, char sep) {
    if (text.empty() || text[0] == '/' || text[0] == '\\' || text.find(':') != std::string::npos)
        return false;
    int depth = 0;  // folders between the target and the link
    for (char c : name)
        if (c == sep) ++depth;
    bool descended = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find_first_of("/\\", start);
        const std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (part == "..") {
            if (descended || --depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// True when any entry's name, cleaned, starts with `folder` (a link's name
// and a separator): that entry makes a folder where the link would be.
bool UsedAsFolder(const EntryList& entries, const std::string& folder, char sep) {
    for (std::size_t i = 0; i < entries.Size(); ++i)
        if (CleanEntryName(entries.Name(i), sep).compare(0, folder.size(), folder) == 0) return true;
    return false;
}

struct PendingLink {
    std::string path;
    std::string text;
};

// A folder entry of a Unix archive, whose mode and time are applied once
// everything below it is written: a folder without write permission would
// refuse its own files, and each file written changes the folder's time.
struct PendingFolder {
    std::string path;
    UnixFields fields;
};

// Applies what a Unix archive says of a file: its permission bits (never
// set-user, set-group or sticky) and its modification time.
void ApplyUnixFields(const std::string& path, const UnixFields& fields) {
    const uint32_t mode = UnixMode(fields);
    if (mode & 0777) host::SetUnixMode(path.c_str(), mode & 0777);
    if (fields.hasTime) host::SetWriteTimeUtc(path.c_str(), fields.time);
}

}  // namespace

ExtractSummary ExtractArchiveWith(const char* archivePath, const char* targetFolder,
                                  const ExtractOptions& o) {
    const PathRules rules = NativePathRules();
    std::string target = targetFolder ? targetFolder : "";
    if (!target.empty() && target.back() != rules.sep) target += rules.sep;
    // First, so that the target folder exists even when the archive yields nothing.
    if (!o.testOnly) ForceFolder(target.c_str());

    ExtractSummary summary;
    EntryList entries;
    const bool wide = o.fromDirectory || o.testOnly;
    // Keeps the archive open and the engine's buffers between entries.
    UnzipSession session(archivePath);
    {
        // Screening a folder's name as an archive changes into that folder.
        host::SavedDirectory caller;
        if (wide) {
            summary.listed = WalkDirectory(
                archivePath, &summary.complete,
                [&](const ZipSearchRec& rec) {
                    entries.Add(rec.Name, rec.NameCut, DirectoryOf(rec), UnixOf(rec));
                },
                o.screen);
        } else {
            summary.listed = ListArchive(archivePath, entries, &summary.complete);
        }
    }
    summary.entries = static_cast<int32_t>(entries.Size());
    // Judged from the directory as a whole before anything is written.
    MarkOverlaps(archivePath, entries);
    std::vector<PendingLink> links;
    std::vector<PendingFolder> folders;
    for (std::size_t i = 0; i < entries.Size(); ++i) {
        if (o.stopRequested && o.stopRequested(o.context)) break;
        const char* stored = entries.Name(i);
        if (o.beforeEntry) o.beforeEntry(o.context, stored);
        const std::string name = CleanEntryName(stored, rules.sep);
        const bool link = wide && o.unixMetadata && IsUnixSymlink(entries.Unix(i));
        int32_t result;
        // A cut name is some other name: writing under it could replace
        // another entry's file, so it is skipped like an unsafe one.
        if (entries.NameCut(i) || CheckEntryName(name, target.size(), rules) != nvSafe ||
            (o.unixMetadata && !o.testOnly && PassesThroughLink(target, name, rules.sep, link))) {
            result = kEntrySkipped;
            ++summary.skipped;
        } else if (entries.Overlaps(i)) {
            result = kEntryOverlaps;
            ++summary.failed;
        } else {
            const std::string out = target + name;
            if (out.back() == rules.sep) {
                if (!o.testOnly) ForceFolder(out.c_str());
                result = o.testOnly || FolderExists(out.c_str()) ? urOk : urWriteError;
                if (result == urOk && wide && !o.testOnly && o.unixMetadata)
                    folders.push_back(PendingFolder{out, entries.Unix(i)});
            } else if (link) {
                uint8_t text[kLongestLinkText];
                int32_t got = 0;
                result = session.ExtractToMemory(entries.Directory(i), text, kLongestLinkText, &got);
                const std::string linkText(reinterpret_cast<const char*>(text),
                                           static_cast<std::size_t>(got));
                if (result == urOk && !LinkStaysInside(name, linkText, rules.sep)) {
                    result = kEntryLinkOutside;
                } else if (result == urOk && UsedAsFolder(entries, name + rules.sep, rules.sep)) {
                    result = kEntrySkipped;  // the folder wins; the link could not be made
                    ++summary.skipped;
                    --summary.failed;  // counted once, as skipped
                } else if (result == urOk && !o.testOnly) {
                    // Made last, so that no entry is written through it.
                    links.push_back(PendingLink{out, linkText});
                }
            } else if (wide) {
                result = session.Extract(o.testOnly ? nullptr : out.c_str(), 0,
                                         entries.Directory(i), o.progressWindow, o.progressCommand);
                if (result == urOk && !o.testOnly && o.unixMetadata)
                    ApplyUnixFields(out, entries.Unix(i));
            } else {
                result = UnzipEntry(archivePath, out.c_str(), 0, entries.HeaderOffset(i),
                                    o.progressWindow, o.progressCommand);
            }
            if (result == urOk) ++summary.extracted;
            else if (result == kEntryLinkOutside) ++summary.skipped;
            else ++summary.failed;
        }
        if (o.onEntry) o.onEntry(o.context, stored, result);
    }
    for (const PendingLink& l : links) {
        // A file of the same name from an earlier entry or run gives way; a
        // folder does not, and a failure shows as a missing link.
        if (host::FileExists(l.path.c_str()) || host::IsSymlink(l.path.c_str()))
            host::DeleteFileAt(l.path.c_str());
        host::MakeSymlink(l.text.c_str(), l.path.c_str());
    }
    // Innermost first, so that setting a folder's time is the last change made in its parent.
    std::sort(folders.begin(), folders.end(),
              [](const PendingFolder& a, const PendingFolder& b) { return a.path > b.path; });
    for (const PendingFolder& f : folders) ApplyUnixFields(f.path, f.fields);
    return summary;
}
