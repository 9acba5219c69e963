// The module's uninstaller, written beside its files by the installer and
// started by Windows from the entry among installed programs. It asks first
// (Oui/Non); on Oui it copies itself to the temporary folder and lets that
// copy do the work once this process has ended, so that the copy can delete
// the original and the module folder, then shows a summary.
//   Desinstaller.exe                           asks, then starts the copy
//   Desinstaller.exe /suite PROCESS ORIGINAL   the copy: waits for PROCESS (an
//                                              inherited handle), then removes
#include <windows.h>

#include <cstdlib>
#include <string>

#include "module_settings.h"
#include "platform/gui/application.h"
#include "uninstaller/Removal.h"

namespace {

std::string OwnPath() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

void RemoveAndReport(const std::string& original, bool running) {
    const uninstall::RemovalOutcome outcome = uninstall::RemoveInstallation(original, running);
    const bool clean = outcome.left.empty() && !outcome.moduleFolderKept &&
                       outcome.registrationError == 0 && outcome.recordFound;
    ::MessageBoxA(nullptr, uninstall::SummaryText(outcome, uninstall::FolderOf(original)).c_str(),
                  settings::kDisplayName,
                  MB_OK | MB_SETFOREGROUND | (clean ? MB_ICONINFORMATION : MB_ICONWARNING));
}

// Starts a copy of this program in the temporary folder, which removes the
// original once this process has ended. False when it could not be started.
bool StartCopy(const std::string& original, std::string& copy) {
    char temp[MAX_PATH];
    const DWORD n = ::GetTempPathA(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) return false;
    copy = std::string(temp, n) + "Desinstaller-" + settings::kTitle + "-" +
           std::to_string(::GetCurrentProcessId()) + ".exe";
    if (!::CopyFileA(original.c_str(), copy.c_str(), FALSE)) return false;

    HANDLE self = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                           SYNCHRONIZE, TRUE, 0)) {
        ::DeleteFileA(copy.c_str());
        return false;
    }
    std::string command = "\"" + copy + "\" /suite " +
                          std::to_string(reinterpret_cast<uintptr_t>(self)) + " \"" + original + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = ::CreateProcessA(copy.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                          nullptr, temp, &startup, &process);
    ::CloseHandle(self);
    if (!started) {
        ::DeleteFileA(copy.c_str());
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    gui::RestrictDllLoading();

    if (__argc == 4 && std::string(__argv[1]) == "/suite") {
        // The copy: the original must have ended before it can be deleted.
        HANDLE original = reinterpret_cast<HANDLE>(std::strtoull(__argv[2], nullptr, 10));
        ::WaitForSingleObject(original, 30000);
        ::CloseHandle(original);
        RemoveAndReport(__argv[3], false);
        // A running program cannot delete itself: this copy goes at the next
        // restart, from the temporary folder.
        ::MoveFileExA(OwnPath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        return 0;
    }

    const std::string question = std::string("Voulez-vous désinstaller le module ") + settings::kTitle +
                                 " de KIV ?\r\n\r\nSes fichiers, ses raccourcis et son inscription "
                                 "dans la liste des programmes seront supprimés.";
    if (::MessageBoxA(nullptr, question.c_str(), settings::kDisplayName,
                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) != IDYES)
        return 0;
    const std::string original = OwnPath();
    std::string copy;
    if (!StartCopy(original, copy)) {
        // No copy (temporary folder unusable): remove from here, and leave
        // this program and its folder to the next restart.
        RemoveAndReport(original, true);
    }
    return 0;
}
