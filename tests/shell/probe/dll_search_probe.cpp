// Makes a shortcut through the shell's link object after restricting where
// the process may load DLLs from, as the installer's start-up does.
//   dll_search_probe FLAGS-IN-HEX OUTPUT.lnk
// Exit code: 0 saved; 1 usage; 2 SetDefaultDllDirectories missing or
// refused; 3 link object not created; 4 interface missing; 5 not saved.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 1;
    }
    const DWORD flags = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 16));
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDirectories == nullptr || !setDirectories(flags)) {
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 3;
    }
    int result = 0;
    IUnknown* object = nullptr;
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IUnknown, reinterpret_cast<void**>(&object)))) {
        result = 3;
    } else if (FAILED(object->QueryInterface(IID_IShellLinkA, reinterpret_cast<void**>(&link))) ||
               FAILED(object->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        result = 4;
    } else {
        link->SetPath("C:\\program files\\kiv\\kiv.exe");
        link->SetWorkingDirectory("C:\\program files\\kiv\\");
        const std::string out = argv[2];
        const std::wstring wide(out.begin(), out.end());
        if (FAILED(file->Save(wide.c_str(), FALSE)) ||
            GetFileAttributesA(out.c_str()) == INVALID_FILE_ATTRIBUTES) {
            result = 5;
        }
    }
    if (file != nullptr) file->Release();
    if (link != nullptr) link->Release();
    if (object != nullptr) object->Release();
    CoUninitialize();
    return result;
}
