// What an installation wrote, kept beside the module's files so that the
// uninstaller removes exactly that and nothing else: the payload's files by
// the names the extraction wrote, the shortcuts where they were really made,
// and the folders the installation created. Portable (tested on any host).
#pragma once

#include <string>
#include <vector>

namespace uninstall {

struct InstallRecord {
    std::vector<std::string> files;      // relative to the module folder; a trailing separator marks a folder entry
    std::vector<std::string> shortcuts;  // full paths of the ".lnk" files made
    std::vector<std::string> folders;    // full paths of the folders the installation created
};

// The record as a text file: one "kind=value" a line, code page 1252, CR LF.
std::string FormatRecord(const InstallRecord& record);
// Reads what FormatRecord wrote; lines of another kind and comments are skipped.
InstallRecord ParseRecord(const std::string& text);
// Everything of both, the older first, each path once (letter case ignored,
// as the file system ignores it). A reinstallation keeps what the earlier one
// wrote, so that the uninstaller still removes it.
InstallRecord MergeRecords(const InstallRecord& older, const InstallRecord& newer);

// What the uninstaller may remove, as full paths, in the order of removal.
struct RemovalPlan {
    std::vector<std::string> files;      // payload files below the module folder
    std::vector<std::string> shortcuts;
    std::vector<std::string> folders;    // removed when empty, deepest first
    std::vector<std::string> refused;    // record lines that name something it may not touch
};

// Turns a record into full paths below `moduleFolder` (which ends with `sep`).
// A file name that is absolute, has a drive or stream colon, or a "." or ".."
// or empty component, is refused: nothing outside the module folder is named
// through it. A shortcut must be a full path ending with ".lnk"; a folder a
// full path; neither may have a "." or ".." component. Folders are the
// recorded ones plus those that hold a recorded file below the module folder,
// deepest first.
RemovalPlan PlanRemoval(const InstallRecord& record, const std::string& moduleFolder, char sep);

}  // namespace uninstall
