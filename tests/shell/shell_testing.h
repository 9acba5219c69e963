// Helpers of the shortcut tests: COM on the test's thread, a private
// HKEY_CURRENT_USER, and reading a shortcut back through the link object.
#pragma once

#include <windows.h>

#include <string>

namespace shell_testing {

// Initialises COM (single-threaded apartment) for its lifetime.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

// Points this process's HKEY_CURRENT_USER at a fresh, empty scratch key for
// its lifetime, then deletes the scratch key: the tests may remove or spoil
// the Explorer's values without touching the prefix's own.
class ScratchCurrentUser {
public:
    ScratchCurrentUser();
    ~ScratchCurrentUser();
    ScratchCurrentUser(const ScratchCurrentUser&) = delete;
    ScratchCurrentUser& operator=(const ScratchCurrentUser&) = delete;

    bool Ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Writes a value of "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell
// Folders" under HKEY_CURRENT_USER, creating the keys.
bool SetShellFolder(const std::string& name, DWORD type, const std::string& data);
bool SetShellFolderString(const std::string& name, DWORD type, const std::string& text);
// Removes a value of the user's Shell Folders key; true when it is gone (or never was).
bool DeleteShellFolder(const std::string& name);
bool KeyExists(const std::string& path);

struct StoredLink {
    bool loaded = false;
    std::string path;
    std::string arguments;
    std::string workingFolder;
};
// Loads a .lnk file through IShellLinkA, as the shell would.
StoredLink ReadLink(const std::string& file);

}  // namespace shell_testing
