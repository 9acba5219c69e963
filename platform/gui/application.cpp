#ifdef _WIN32

#include "platform/gui/application.h"

#include <windows.h>

#include <objbase.h>
#include <commctrl.h>

#include "platform/gui/controls.h"

namespace gui {

namespace {

Application* gInstance = nullptr;

// comctl32 is not one of the DLLs that Windows always takes from its own
// folder, so it is loaded here by an explicit system path, never by a bare
// name that the executable's folder could answer.
void LoadCommonControls() {
    HMODULE comctl = ::LoadLibraryExA("comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!comctl) {
        char path[MAX_PATH + 16];
        UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return;
        lstrcatA(path, "\\comctl32.dll");
        comctl = ::LoadLibraryA(path);
    }
    if (!comctl) return;
    using InitEx = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitEx>(
        reinterpret_cast<void*>(::GetProcAddress(comctl, "InitCommonControlsEx")));
    if (!init) return;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    init(&icc);
}

}  // namespace

DllSearch RestrictDllLoading() {
    // Looked up, not imported, so the program still starts where they are missing.
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return DllSearch::Unchanged;
    using SetDefault = BOOL(WINAPI*)(DWORD);
    auto setDefault = reinterpret_cast<SetDefault>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
    // The system folder alone has been seen to keep the shell link object from
    // loading on some Windows 7 systems; adding the user folders (none are ever
    // added here) keeps it working without opening any other folder.
    if (setDefault &&
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS))
        return DllSearch::SystemFolder;
    using SetDirectory = BOOL(WINAPI*)(LPCSTR);
    auto setDirectory = reinterpret_cast<SetDirectory>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryA")));
    if (setDirectory && setDirectory("")) return DllSearch::NoCurrentFolder;
    return DllSearch::Unchanged;
}

std::string ApplicationTitle(const std::string& executablePath) {
    std::string name = executablePath;
    const std::size_t slash = name.find_last_of("\\/:");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    // Lower case in the system's code page, so accented capitals follow too.
    if (name.size() > 1) ::CharLowerBuffA(&name[1], static_cast<DWORD>(name.size() - 1));
    return name;
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

Application::Application() {
    comReady_ = SUCCEEDED(::CoInitialize(nullptr));
    LoadCommonControls();
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    title_ = ApplicationTitle(std::string(path, n < MAX_PATH ? n : 0));
    gInstance = this;
}

Application::~Application() {
    if (gInstance == this) gInstance = nullptr;
    if (comReady_) ::CoUninitialize();
}

Application* Application::Instance() { return gInstance; }

int Application::Run(Form& mainForm) {
    mainForm_ = &mainForm;
    mainForm.Show();
    MSG msg;
    while (!terminated_ && ::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    terminated_ = true;
    if (::IsWindow(mainForm.Handle())) ::ShowWindow(mainForm.Handle(), SW_HIDE);
    mainForm_ = nullptr;
    return 0;
}

void Application::Terminate() {
    terminated_ = true;
    ::PostQuitMessage(0);
}

void Application::ShowException(const std::exception& error) {
    HWND owner = mainForm_ && ::IsWindow(mainForm_->Handle()) ? mainForm_->Handle() : nullptr;
    UINT style = MB_OK | MB_ICONERROR | (owner ? MB_APPLMODAL : MB_TASKMODAL);
    ::MessageBoxA(owner, ErrorBoxText(error.what()).c_str(), title_.c_str(), style);
}

}  // namespace gui

#endif  // _WIN32
