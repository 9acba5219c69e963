// After a successful installation: the uninstaller and the record of what the
// installation wrote, beside the module's files, and the module's entry
// among Windows' installed programs. Windows only.
#pragma once

#include <string>

#include "uninstaller/InstallRecord.h"

// `targetFolder` ends with a backslash. A reinstallation adds to the earlier
// record and updates the same entry. Returns the warning to show the user
// when something could not be done, empty when all was; the installation
// counts as done either way.
std::string RegisterUninstall(const std::string& targetFolder, const uninstall::InstallRecord& record);
