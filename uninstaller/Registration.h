// The module's entry among Windows' installed programs (Apps & Features,
// Programs and Features): written by the installer after a successful
// installation, deleted by the uninstaller. Always in the registry's 32-bit
// view, where the 32-bit build writes naturally; the 64-bit build asks for
// that view explicitly, so both builds write and delete the same key.
// Windows only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace uninstall {

// The uninstaller and the record of what was installed, beside the module's files.
constexpr char kUninstallerName[] = "Desinstaller.exe";
constexpr char kRecordName[] = "Desinstaller.dat";

// "Software\Microsoft\Windows\CurrentVersion\Uninstall\" and the module's key, below HKLM.
std::string UninstallKeyPath();

struct Registration {
    std::string installLocation;  // the module folder, without its trailing backslash
    std::string uninstaller;      // full path of the uninstaller
    uint32_t estimatedSizeKb = 0;
};

// Creates the key, or updates it on a reinstallation, with every value
// Windows shows. The system's error code, 0 on success.
LONG WriteRegistration(const Registration& registration);
// Deletes the key; ERROR_FILE_NOT_FOUND when it is not there.
LONG DeleteRegistration();

}  // namespace uninstall
