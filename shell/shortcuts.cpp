#include "shell/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <utility>

#include "platform/errors.h"
#include "platform/gui/registry.h"

namespace {

// Owns one reference to a COM interface; released by the destructor.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    // For the out-parameter of a creating call; the pointer must be empty.
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

constexpr char kExplorerKey[] = "Software\\MicroSoft\\Windows\\CurrentVersion\\Explorer";
constexpr char kShellFolders[] = "Shell Folders";

// Everything up to and including the last "\" or ":"; empty without either.
std::string FolderPart(const std::string& path) {
    const auto end = path.find_last_of("\\:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// Creates folder and each missing folder above it, one level at a time;
// every failure is ignored (the level may exist, or be a drive or a share).
// Adds the levels it made to `created`.
void CreateFolderChain(const std::string& folder, std::vector<std::string>& created) {
    auto make = [&created](const std::string& level) {
        if (CreateDirectoryA(level.c_str(), nullptr)) {
            created.push_back(level);
        }
    };
    for (size_t i = folder.find('\\'); i != std::string::npos; i = folder.find('\\', i + 1)) {
        if (i > 0) {
            make(folder.substr(0, i));
        }
    }
    make(folder);
}

std::wstring ToWide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// "programmes" was the programs folder's name on disk in French Windows up
// to XP. Since Vista it is "Programs" in every language (only displayed as
// "Programmes"), and the Start menu lists only what lies below the Programs
// folders; so a subfolder that starts with it goes below the user's
// "Programs" shell folder when that value is known.
constexpr char kOldProgramsName[] = "programmes";

// The Start Menu folder for Subfolder; empty when it is not known.
std::string StartMenuFolder(const registry::TRegIniFile& shellFolders, const std::string& Subfolder) {
    const std::size_t cut = Subfolder.find('\\');
    const std::string first = Subfolder.substr(0, cut);
    if (lstrcmpiA(first.c_str(), kOldProgramsName) == 0) {
        const std::string programs = shellFolders.ReadString(kShellFolders, "Programs", "");
        if (!programs.empty()) {
            return cut == std::string::npos ? programs : programs + Subfolder.substr(cut);
        }
    }
    const std::string startMenu = shellFolders.ReadString(kShellFolders, "Start Menu", "");
    return startMenu.empty() ? std::string() : startMenu + "\\" + Subfolder;
}

// The folder that the shortcut goes into; empty when it is not known.
std::string ChooseFolder(const std::string& ShortcutFolder, const std::string& Subfolder,
                         bool InStartMenu, bool OnDesktop, std::vector<std::string>& created) {
    if (!ShortcutFolder.empty()) {
        return ShortcutFolder;
    }
    const registry::TRegIniFile shellFolders(HKEY_CURRENT_USER, kExplorerKey);
    std::string folder;
    if (OnDesktop) {
        folder = shellFolders.ReadString(kShellFolders, "Desktop", "");
    }
    if (InStartMenu) {
        // Replaces the Desktop: with both flags the Start Menu wins.
        folder = StartMenuFolder(shellFolders, Subfolder);
        if (folder.empty()) {
            return "";
        }
        // The subfolder's parents ("programmes" below a Start Menu that has
        // none, as on every non-French system) are made too.
        CreateFolderChain(folder, created);
    }
    return folder;
}

}  // namespace

std::string OleErrorMessage(long code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    LocalFree(text);
    // The error box adds its own full stop.
    while (!message.empty() &&
           (static_cast<unsigned char>(message.back()) <= ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "Erreur OLE %.8lx", static_cast<unsigned long>(code));
        message = fallback;
    }
    return message;
}

ShortcutMade CreateShortcut(const std::string& ShortcutName, const std::string& TargetPath,
                    const std::string& Arguments, const std::string& WorkingFolder,
                    const std::string& ShortcutFolder, const std::string& Subfolder,
                    bool InStartMenu, bool OnDesktop) {
    ComPtr<IUnknown> object;
    const HRESULT created = CoCreateInstance(CLSID_ShellLink, nullptr,
                                             CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                             IID_IUnknown, object.OutVoid());
    if (FAILED(created)) {
        throw vcl::EOleError(OleErrorMessage(created));
    }
    ComPtr<IShellLinkA> link;
    ComPtr<IPersistFile> file;
    if (FAILED(object->QueryInterface(IID_IShellLinkA, link.OutVoid())) ||
        FAILED(object->QueryInterface(IID_IPersistFile, file.OutVoid()))) {
        throw vcl::EOleError("Interface non supportée");
    }

    // The link object's own results are not looked at: a property it
    // refuses leaves an incomplete shortcut, as a failed save leaves none.
    link->SetArguments(Arguments.c_str());
    link->SetPath(TargetPath.c_str());
    link->SetWorkingDirectory(WorkingFolder.empty() ? FolderPart(TargetPath).c_str()
                                                    : WorkingFolder.c_str());

    ShortcutMade made;
    const std::string folder =
        ChooseFolder(ShortcutFolder, Subfolder, InStartMenu, OnDesktop, made.createdFolders);
    if (folder.empty()) {
        // No known folder: the path would be "\<name>.lnk" at the root of the
        // current drive, which is no place for it.
        return made;
    }
    const std::string path = folder + "\\" + ShortcutName + ".lnk";
    if (SUCCEEDED(file->Save(ToWide(path).c_str(), FALSE))) {
        made.file = path;
    }
    return made;
}
