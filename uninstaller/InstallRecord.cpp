/*
 * Keeps the list of what an installation wrote as kind=value text lines, merges two such lists,
 * and turns one into a plan of what to delete. FormatRecord and ParseRecord are the two directions
 * of the same line format, and parsing and merging both drop paths that differ only in ASCII case,
 * keeping the first spelling seen. PlanRemoval checks every path: file names must be relative to
 * the module folder, shortcuts and folders must be full paths, and anything that fails goes to the
 * refused list instead of being deleted. Folders come out deepest first.
 */
#include "uninstaller/InstallRecord.h"

#include <algorithm>
#include <cctype>

namespace uninstall {

namespace {

constexpr char kFile[] = "fichier";
constexpr char kShortcut[] = "raccourci";
constexpr char kFolder[] = "dossier";

// Per-byte std::tolower, so only single-byte letters change case.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A linear scan that folds case on both sides; the first spelling added stays.
void AddOnce(std::vector<std::string>& list, const std::string& path) {
    const std::string key = Lower(path);
    for (const std::string& p : list)
        if (Lower(p) == key) return;
    list.push_back(path);
}

// Splits at every separator and keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives "a",
// "".
std::vector<std::string> Components(const std::string& path, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool HasDotComponent(const std::string& path, char sep) {
    for (const std::string& part : Components(path, sep))
        if (part == "." || part == "..") return true;
    return false;
}

// "C:\..." with a backslash; "/..." with a slash. Shares ("\\server") are
// never where this installation writes.
bool IsFullPath(const std::string& path, char sep) {
    // "/" alone and paths starting with "//" are refused.
    if (sep == '/') return path.size() > 1 && path[0] == '/' && path[1] != '/';
    // Needs a drive letter, a colon, the separator, at least one more character and no further
    // colon: "C:\a" passes, while "C:\" and "C:\a:b" fail.
    return path.size() > 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':' && path[2] == sep && path.find(':', 2) == std::string::npos;
}

// Accepts only a relative path with no colon and no empty, "." or ".." component, so "/etc",
// "a//b" and "a/../b" are refused; one trailing separator marks a folder entry.
bool SafeRelativeName(const std::string& name, char sep) {
    if (name.empty() || name.find(':') != std::string::npos) return false;
    std::string body = name;
    if (body.back() == sep) body.pop_back();  // a folder entry
    if (body.empty()) return false;
    for (const std::string& part : Components(body, sep))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

// The separator count: "/opt/m/a/b" gives 4 and its parent "/opt/m/a" gives 3.
std::size_t Depth(const std::string& path, char sep) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), sep));
}

// Stops at one character, so "/" stays "/".
std::string WithoutTrailing(std::string path, char sep) {
    while (path.size() > 1 && path.back() == sep) path.pop_back();
    return path;
}

}  // namespace

std::string FormatRecord(const InstallRecord& record) {
    // Lines end in CRLF; ParseRecord also accepts a bare LF.
    std::string out = "; Ce que l'installation a écrit : le programme de désinstallation le supprime.\r\n";
    for (const std::string& f : record.files) out += std::string(kFile) + "=" + f + "\r\n";
    for (const std::string& s : record.shortcuts) out += std::string(kShortcut) + "=" + s + "\r\n";
    for (const std::string& d : record.folders) out += std::string(kFolder) + "=" + d + "\r\n";
    return out;
}

InstallRecord ParseRecord(const std::string& text) {
    InstallRecord record;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The kind ends at the first '=', so a value may itself contain '='; empty lines, lines
        // starting with ';', lines without '=' and lines with an empty value are skipped, and
        // unknown kinds are ignored.
        const auto equals = line.find('=');
        if (line.empty() || line[0] == ';' || equals == std::string::npos) continue;
        const std::string kind = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (value.empty()) continue;
        if (kind == kFile) AddOnce(record.files, value);
        else if (kind == kShortcut) AddOnce(record.shortcuts, value);
        else if (kind == kFolder) AddOnce(record.folders, value);
    }
    return record;
}

// The older record goes in first, so its order and its spelling of a shared path are kept, and the
// newer record's new paths are appended.
InstallRecord MergeRecords(const InstallRecord& older, const InstallRecord& newer) {
    InstallRecord merged;
    for (const InstallRecord* r : {&older, &newer}) {
        for (const std::string& f : r->files) AddOnce(merged.files, f);
        for (const std::string& s : r->shortcuts) AddOnce(merged.shortcuts, s);
        for (const std::string& d : r->folders) AddOnce(merged.folders, d);
    }
    return merged;
}

// moduleFolder is joined to each file name as it is, so it must end with the separator.
RemovalPlan PlanRemoval(const InstallRecord& record, const std::string& moduleFolder, char sep) {
    RemovalPlan plan;
    std::vector<std::string> folders;
    for (const std::string& name : record.files) {
        if (!SafeRelativeName(name, sep)) {
            plan.refused.push_back(name);
            continue;
        }
        const bool folderEntry = name.back() == sep;
        // For "a/b/c.txt" under "/opt/m/" this lists "/opt/m/a/b/c.txt", and the loop below adds
        // the folders "/opt/m/a" and "/opt/m/a/b"; a folder entry "a/b/" gives the same two
        // folders.
        if (!folderEntry) plan.files.push_back(moduleFolder + name);
        // Every folder on the way below the module folder.
        for (auto at = name.find(sep); at != std::string::npos; at = name.find(sep, at + 1))
            AddOnce(folders, moduleFolder + name.substr(0, at));
    }
    for (const std::string& lnk : record.shortcuts) {
        // Needs a ".lnk" suffix in any case, on a full path with no "." or ".." component; any
        // other shortcut is refused.
        const bool isLink = lnk.size() > 4 && Lower(lnk.substr(lnk.size() - 4)) == ".lnk";
        if (isLink && IsFullPath(lnk, sep) && !HasDotComponent(lnk, sep) && lnk.back() != sep)
            plan.shortcuts.push_back(lnk);
        else
            plan.refused.push_back(lnk);
    }
    for (const std::string& folder : record.folders) {
        // Trailing separators are dropped before deduplication, so "C:\d\" and "C:\d" count once.
        if (IsFullPath(folder, sep) && !HasDotComponent(folder, sep))
            AddOnce(folders, WithoutTrailing(folder, sep));
        else
            plan.refused.push_back(folder);
    }
    // Deepest first, so each folder comes before the folders that contain it; the sort is stable,
    // so folders of equal depth keep the order they were collected in.
    std::stable_sort(folders.begin(), folders.end(), [sep](const std::string& a, const std::string& b) {
        return Depth(a, sep) > Depth(b, sep);
    });
    plan.folders = folders;
    return plan;
}

}  // namespace uninstall
