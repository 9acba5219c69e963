// The installer's one-shot installation sequence: the payload copied to the
// temporary folder, extracted into the module's folder, the two shortcuts,
// the registration for uninstalling. Portable: what it needs from Windows
// comes through InstallServices and the host layer, what it shows goes to an
// InstallView.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ZipExtract.h"
#include "shell/shortcuts.h"
#include "uninstaller/InstallRecord.h"

// What the installation sequence installs where: the module's build-time
// settings, a struct so that tests can point it at their own folders.
struct InstallSettings {
    std::string targetFolder;        // ends with a separator
    std::string tempName;            // the payload's copy in the temporary folder
    std::string shortcutName;
    std::string shortcutTarget;
    std::string workingFolder;
    std::string startMenuSubfolder;
};

// The payload's bytes as the executable carries them; size 0 when missing.
struct Payload {
    const void* data = nullptr;
    uint32_t size = 0;
};

// The services the sequence calls, replaceable by tests.
struct InstallServices {
    Payload (*findPayload)();     // the archive the executable carries
    std::string (*tempFolder)();  // the system's temporary folder, separator included
    ExtractSummary (*extract)(const char* archivePath, const char* targetFolder);
    ShortcutMade (*createShortcut)(const char* name, const char* target, const char* arguments,
                                   const char* workingFolder, const char* shortcutFolder,
                                   const char* subfolder, bool inStartMenu, bool onDesktop);
    // After the shortcuts: the uninstaller, the record of what was written and
    // the entry among installed programs. The warning to show, or empty.
    std::string (*registerUninstall)(const std::string& targetFolder,
                                     const uninstall::InstallRecord& record);
};

// What the sequence shows; the main window is one.
class InstallView {
public:
    virtual ~InstallView() = default;
    virtual void ShowProgress(int position) = 0;      // sets it and redraws at once
    virtual void ShowStatus(const std::string& text) = 0;
    virtual void EnableButtons() = 0;                  // Lancer, Site, Quitter, Mail
    // A box over the finished window: something beside the installation
    // itself (its registration for uninstalling) could not be done.
    virtual void ShowWarning(const std::string& text) = 0;
};

// The installation sequence, from the target folder to the final status. An
// error leaves it at once as a vcl exception (I/O error, unusable payload,
// shortcut failure); what the earlier steps did stays done.
void RunInstallation(const InstallSettings& settings, const InstallServices& services,
                     InstallView& view);
