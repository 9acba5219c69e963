/*
 * Test helpers for the shortcut tests: a COM apartment held for a scope, a per-process scratch key
 * that HKEY_CURRENT_USER is redirected to, writers for values of the Explorer's Shell Folders key,
 * and a shortcut reader. The registry helpers all open HKEY_CURRENT_USER by name, so they reach
 * the scratch key only while a ScratchCurrentUser is alive on the process. ReadLink creates the
 * link object through CoCreateInstance and so needs a ComApartment alive on the calling thread.
 */
#include "shell_testing.h"

#include <objbase.h>
#include <shlobj.h>

#include <vector>

namespace shell_testing {

namespace {

const char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Converts from the ANSI code page to UTF-16 in two passes, one for the length and one to fill.
// Passing -1 makes the length count the terminator: for "abc" n is 4, and the resize to 3 drops
// the copied zero. A failed conversion gives n 0 and an empty string.
std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return out;
}

}  // namespace

// Only a successful CoInitializeEx is balanced by CoUninitialize. S_FALSE, for COM already set up
// the same way on this thread, counts as success and is balanced too; a thread in the other
// apartment mode gets a failure and is left as it was.
ComApartment::ComApartment()
    : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    if (initialised_) {
        CoUninitialize();
    }
}

// The process id in the key name keeps test processes running at once from sharing a scratch key.
ScratchCurrentUser::ScratchCurrentUser()
    : path_("Software\\KIV shell tests\\" + std::to_string(GetCurrentProcessId())) {
    HKEY scratch = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &scratch, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // ok_ stays false when the key cannot be made or the override fails, and SetUp then stops the
    // test before any value is written.
    ok_ = RegOverridePredefKey(HKEY_CURRENT_USER, scratch) == ERROR_SUCCESS;
    RegCloseKey(scratch);
}

ScratchCurrentUser::~ScratchCurrentUser() {
    // The override is lifted first, so the deletions below address the real HKEY_CURRENT_USER,
    // where the scratch key lives.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KIV shell tests");  // only when empty
}

bool SetShellFolder(const std::string& name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // data goes in as raw bytes with its own length and nothing appended, which lets tests store
    // strings lacking their final zero and values of non-string types.
    const LONG status = RegSetValueExA(key, name.c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool DeleteShellFolder(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return false;
    }
    const LONG status = RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
    // A value already absent counts as removed, so a test can clear one without knowing whether it
    // was set; a missing Shell Folders key gives false.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool SetShellFolderString(const std::string& name, DWORD type, const std::string& text) {
    // Adds the terminating zero a stored string normally has: "abc" is written as 4 bytes.
    return SetShellFolder(name, type, text + std::string(1, '\0'));
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Fields stay empty when a step fails; loaded turns true only once the file itself loads, so a
// test can tell an unreadable file from one with empty fields.
StoredLink ReadLink(const std::string& file) {
    StoredLink stored;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link)))) {
        return stored;
    }
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        if (SUCCEEDED(persist->Load(Wide(file).c_str(), STGM_READ))) {
            std::vector<char> buffer(1024, '\0');
            stored.loaded = true;
            if (SUCCEEDED(link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr,
                                        SLGP_RAWPATH))) {
                stored.path = buffer.data();
            }
            // Zeroing between reads keeps a shorter value from showing the tail of a longer one
            // left in the buffer.
            buffer.assign(buffer.size(), '\0');
            if (SUCCEEDED(link->GetArguments(buffer.data(), static_cast<int>(buffer.size())))) {
                stored.arguments = buffer.data();
            }
            buffer.assign(buffer.size(), '\0');
            if (SUCCEEDED(link->GetWorkingDirectory(buffer.data(), static_cast<int>(buffer.size())))) {
                stored.workingFolder = buffer.data();
            }
        }
        persist->Release();
    }
    link->Release();
    return stored;
}

}  // namespace shell_testing
