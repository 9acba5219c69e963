// ZipExtract: a whole archive into a folder, entry by entry.
#include "archive/ZipExtract.h"

#include <cctype>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "archive/ZipRead.h"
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

namespace {

constexpr int kLocalHeaderSize = 30;  // + name + extra field + data

// Where entry i lies in the archive: [start, end).
struct Extent {
    uint64_t start, end;
};

Extent EntryExtent(host::File& archive, const EntryList& entries, std::size_t i) {
    const uint64_t start = static_cast<uint32_t>(entries.HeaderOffset(i));
    uint64_t end = start + kLocalHeaderSize + static_cast<uint32_t>(entries.PackedSize(i));
    uint8_t header[kLocalHeaderSize];
    if (archive.Seek(static_cast<int64_t>(start)) &&
        archive.Read(header, kLocalHeaderSize) == kLocalHeaderSize && header[0] == 'P' &&
        header[1] == 'K' && header[2] == 3 && header[3] == 4) {
        end += static_cast<uint32_t>(header[26] | header[27] << 8);  // name length
        end += static_cast<uint32_t>(header[28] | header[29] << 8);  // extra field length
    }
    return {start, end};
}

}  // namespace

void MarkOverlaps(const char* archivePath, EntryList& entries) {
    host::File archive;
    if (host::OpenForRead(archivePath, archive) != host::kErrNone) return;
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
bool WalkDirectory(const char* archivePath, bool* complete, Add add) {
    if (complete) *complete = false;
    if (!LooksLikeZip(archivePath)) return false;
    ZipSearchRec rec;
    int result = ZipFindFirst(archivePath, rec);
    const bool started = result == 0 || result == -2;  // -2: an archive of no entries
    while (result == 0) {
        add(rec);
        result = ZipFindNext(rec);
    }
    ZipFindClose(rec);
    if (complete) *complete = started && (result == -2 || rec.EndReached);
    return started;
}

}  // namespace

bool ListArchive(const char* archivePath, EntryList& entries, bool* complete) {
    return WalkDirectory(archivePath, complete, [&](const ZipSearchRec& rec) {
        entries.Add(rec.Name, rec.HeaderOffset, rec.NameCut, rec.PackedSize);
    });
}

bool ListArchive(const char* archivePath, std::vector<ArchiveItem>& items, bool* complete) {
    return WalkDirectory(archivePath, complete, [&](const ZipSearchRec& rec) {
        items.push_back(ArchiveItem{rec.Name, rec.HeaderOffset, rec.NameCut, rec.Method, rec.Flags,
                                    rec.PackedSize, rec.Size, rec.Crc, rec.Time});
    });
}

ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry, void* context) {
    return ExtractArchive(archivePath, targetFolder, onEntry, context, 0, 0);
}

ExtractSummary ExtractArchive(const char* archivePath, const char* targetFolder,
                              EntryCallback onEntry, void* context, uint16_t progressWindow,
                              int16_t progressCommand) {
    const PathRules rules = NativePathRules();
    std::string target = targetFolder ? targetFolder : "";
    if (!target.empty() && target.back() != rules.sep) target += rules.sep;
    // First, so that the target folder exists even when the archive yields nothing.
    ForceFolder(target.c_str());

    ExtractSummary summary;
    EntryList entries;
    {
        // Screening a folder's name as an archive changes into that folder.
        host::SavedDirectory caller;
        summary.listed = ListArchive(archivePath, entries, &summary.complete);
    }
    summary.entries = static_cast<int32_t>(entries.Size());
    // Judged from the directory as a whole before anything is written.
    MarkOverlaps(archivePath, entries);
    for (std::size_t i = 0; i < entries.Size(); ++i) {
        const char* name = entries.Name(i);
        int32_t result;
        // A cut name is some other name: writing under it could replace
        // another entry's file, so it is skipped like an unsafe one.
        if (entries.NameCut(i) || CheckEntryName(name, target.size(), rules) != nvSafe) {
            result = kEntrySkipped;
            ++summary.skipped;
        } else if (entries.Overlaps(i)) {
            result = kEntryOverlaps;
            ++summary.failed;
        } else {
            const std::string out = target + name;
            if (out.back() == rules.sep) {
                ForceFolder(out.c_str());
                result = FolderExists(out.c_str()) ? urOk : urWriteError;
            } else {
                result = UnzipEntry(archivePath, out.c_str(), 0, entries.HeaderOffset(i),
                                    progressWindow, progressCommand);
            }
            if (result == urOk) ++summary.extracted;
            else ++summary.failed;
        }
        if (onEntry) onEntry(context, name, result);
    }
    return summary;
}
