// Removing an installation by its record, on Windows: the payload's files,
// the shortcuts, the registration, the record and the uninstaller itself,
// then the folders the installation created that are then empty.
#pragma once

#include <string>
#include <vector>

namespace uninstall {

struct RemovalOutcome {
    bool recordFound = false;
    std::vector<std::string> left;     // recorded files and shortcuts still there (in use, protected, a link)
    std::vector<std::string> refused;  // record lines naming what the uninstaller may not touch
    bool moduleFolderKept = false;     // it holds what the installation did not write, or what was left
    bool othersInModuleFolder = false; // among what it holds, entries the installation did not write
    long registrationError = 0;        // 0, or the system's code when the entry could not be deleted
    bool uninstallerLeft = false;      // its deletion could only be scheduled for the next restart
};

// Removes what the record beside `uninstallerPath` (the uninstaller in the
// module folder, which must not be running any more unless `running`) names.
// Never follows a link: a file below a linked folder, or a recorded name that
// is now a link, is left. With `running`, the uninstaller and the folders it
// keeps alive are scheduled for deletion at the next restart instead.
RemovalOutcome RemoveInstallation(const std::string& uninstallerPath, bool running);

// The summary box's text.
std::string SummaryText(const RemovalOutcome& outcome, const std::string& moduleFolder);

// The folder part of a path, trailing backslash included.
std::string FolderOf(const std::string& path);

}  // namespace uninstall
