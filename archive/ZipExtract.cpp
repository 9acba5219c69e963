// ZipExtract: a whole archive into a folder, entry by entry.
#include "archive/ZipExtract.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "archive/Overlaps.h"
#include "archive/ZipRead.h"
#include "archive/packdefs.h"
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

// The cleaned names of the link entries that another entry's name, cleaned,
// passes through as a folder: the folder wins, and the link cannot be made.
// The links come from one walk, their users from a second one, only made when
// the archive holds links at all.
std::set<std::string> LinksUsedAsFolders(const char* archivePath, char sep) {
    std::set<std::string> links, used;
    WalkDirectory(
        archivePath, nullptr,
        [&](const ZipSearchRec& rec) {
            if (IsUnixSymlink(UnixOf(rec))) links.insert(CleanEntryName(rec.Name, sep));
        },
        false);
    if (links.empty()) return used;
    WalkDirectory(
        archivePath, nullptr,
        [&](const ZipSearchRec& rec) {
            const std::string name = CleanEntryName(rec.Name, sep);
            for (std::size_t cut = name.find(sep); cut != std::string::npos; cut = name.find(sep, cut + 1)) {
                const auto link = links.find(name.substr(0, cut));
                if (link != links.end()) used.insert(*link);
            }
        },
        false);
    return used;
}

// One extraction, fed by the directory walk one entry at a time.
class Extraction {
public:
    Extraction(const char* archivePath, std::string target, const ExtractOptions& o,
               ExtractSummary& summary)
        : archivePath_(archivePath), target_(std::move(target)), o_(o), summary_(summary),
          wide_(o.fromDirectory || o.testOnly), overlaps_(archivePath) {
        if (wide_) session_.emplace(archivePath);
        if (wide_ && o.unixMetadata) usedAsFolders_ = LinksUsedAsFolders(archivePath, rules_.sep);
    }

    void Entry(const ZipSearchRec& rec) {
        ++summary_.entries;
        // The walk goes on to the end, so that the summary counts the whole directory.
        if (stopped_ || (o_.stopRequested && o_.stopRequested(o_.context))) {
            stopped_ = true;
            return;
        }
        // Every entry's extent counts, whatever becomes of the entry itself.
        const bool overlaps =
            wide_ ? overlaps_.Overlaps(static_cast<uint64_t>(rec.HeaderOffset64), rec.PackedSize64)
                  : overlaps_.Overlaps(static_cast<uint32_t>(rec.HeaderOffset),
                                       static_cast<uint32_t>(rec.PackedSize));
        const UnixFields posix = UnixOf(rec);
        const EntryFacts facts{rec.Method, rec.NameCut, wide_ && o_.unixMetadata && IsUnixSymlink(posix)};
        if (o_.beforeEntry) o_.beforeEntry(o_.context, rec.Name, facts);
        const int32_t result = Judge(rec, facts, overlaps, posix);
        if (o_.onEntry) o_.onEntry(o_.context, rec.Name, result);
    }

    // What waits for the end: links, then the Unix folders' modes and times.
    void Finish() {
        for (const PendingLink& l : links_) {
            // A file of the same name from an earlier entry or run gives way; a
            // folder does not, and a failure shows as a missing link.
            if (host::FileExists(l.path.c_str()) || host::IsSymlink(l.path.c_str()))
                host::DeleteFileAt(l.path.c_str());
            host::MakeSymlink(l.text.c_str(), l.path.c_str());
        }
        // Innermost first, so that setting a folder's time is the last change made in its parent.
        std::sort(folders_.begin(), folders_.end(),
                  [](const PendingFolder& a, const PendingFolder& b) { return a.path > b.path; });
        for (const PendingFolder& f : folders_) ApplyUnixFields(f.path, f.fields);
    }

private:
    int32_t Judge(const ZipSearchRec& rec, const EntryFacts& facts, bool overlaps,
                  const UnixFields& posix) {
        const std::string name = CleanEntryName(rec.Name, rules_.sep);
        // A cut name is some other name: writing under it could replace
        // another entry's file, so it is skipped like an unsafe one.
        if (facts.nameCut || CheckEntryName(name, target_.size(), rules_) != nvSafe ||
            (o_.unixMetadata && !o_.testOnly &&
             PassesThroughLink(target_, name, rules_.sep, facts.link))) {
            ++summary_.skipped;
            return kEntrySkipped;
        }
        if (overlaps) {
            ++summary_.failed;
            return kEntryOverlaps;
        }
        const std::string out = target_ + name;
        int32_t result;
        if (out.back() == rules_.sep) {
            if (!o_.testOnly) ForceFolder(out.c_str());
            result = o_.testOnly || FolderExists(out.c_str()) ? urOk : urWriteError;
            if (result == urOk && wide_ && !o_.testOnly && o_.unixMetadata)
                folders_.push_back(PendingFolder{out, posix});
        } else if (facts.link) {
            uint8_t text[kLongestLinkText];
            int32_t got = 0;
            result = session_->ExtractToMemory(DirectoryOf(rec), text, kLongestLinkText, &got);
            const std::string linkText(reinterpret_cast<const char*>(text), static_cast<std::size_t>(got));
            if (result == urOk && !LinkStaysInside(name, linkText, rules_.sep)) {
                result = kEntryLinkOutside;
            } else if (result == urOk && usedAsFolders_.count(name) != 0) {
                ++summary_.skipped;  // the folder wins; the link could not be made
                return kEntrySkipped;
            } else if (result == urOk && !o_.testOnly) {
                // Made last, so that no entry is written through it.
                links_.push_back(PendingLink{out, linkText});
            }
        } else if (wide_) {
            result = session_->Extract(o_.testOnly ? nullptr : out.c_str(), 0, DirectoryOf(rec),
                                      o_.progressWindow, o_.progressCommand);
            if (result == urOk && !o_.testOnly && o_.unixMetadata) ApplyUnixFields(out, posix);
        } else {
            result = UnzipEntry(archivePath_, out.c_str(), 0, rec.HeaderOffset, o_.progressWindow,
                                o_.progressCommand);
        }
        if (result == urOk) ++summary_.extracted;
        else if (result == kEntryLinkOutside) ++summary_.skipped;
        else ++summary_.failed;
        return result;
    }

    const char* archivePath_;
    const std::string target_;
    const ExtractOptions& o_;
    ExtractSummary& summary_;
    const PathRules rules_ = NativePathRules();
    const bool wide_;
    // Keeps the archive open and the engine's buffers between entries; only
    // for the entries whose sizes come from the directory (links included).
    std::optional<UnzipSession> session_;
    OverlapCheck overlaps_;
    std::set<std::string> usedAsFolders_;
    std::vector<PendingLink> links_;
    std::vector<PendingFolder> folders_;
    bool stopped_ = false;
};

}  // namespace

ExtractSummary ExtractArchiveWith(const char* archivePath, const char* targetFolder,
                                  const ExtractOptions& o) {
    const char sep = NativePathRules().sep;
    std::string target = targetFolder ? targetFolder : "";
    if (!target.empty() && target.back() != sep) target += sep;
    // First, so that the target folder exists even when the archive yields nothing.
    if (!o.testOnly) ForceFolder(target.c_str());

    ExtractSummary summary;
    if (o.screen) {
        // Screening a folder's name as an archive changes into that folder.
        host::SavedDirectory caller;
        if (!LooksLikeZip(archivePath)) return summary;
    }
    Extraction extraction(archivePath, std::move(target), o, summary);
    summary.listed = WalkDirectory(
        archivePath, &summary.complete, [&](const ZipSearchRec& rec) { extraction.Entry(rec); }, false);
    extraction.Finish();
    return summary;
}
