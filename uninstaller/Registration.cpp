/*
 * Writes and deletes the module's entry below HKLM's Uninstall key, in the 32-bit registry view.
 * Both functions build their path through UninstallKeyPath, so the uninstaller deletes exactly the
 * key the installer wrote. WriteRegistration sets six strings, then three numbers, and stops at
 * the first failure, returning its code.
 */
#include "uninstaller/Registration.h"

#include "module_settings.h"
#include "platform/gui/registry.h"

namespace uninstall {

std::string UninstallKeyPath() {
    return std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
           settings::kUninstallKey;
}

LONG WriteRegistration(const Registration& r) {
    registry::Key key;
    // KEY_SET_VALUE is enough here, since values are only written, never read.
    LONG status = registry::Key::CreateOrOpen(HKEY_LOCAL_MACHINE, UninstallKeyPath(),
                                              KEY_SET_VALUE | KEY_WOW64_32KEY, key);
    if (status != ERROR_SUCCESS) return status;
    const std::string quoted = "\"" + r.uninstaller + "\"";
    const struct {
        const char* name;
        std::string value;
    } strings[] = {
        {"DisplayName", settings::kDisplayName},
        {"DisplayVersion", settings::kDisplayVersion},
        {"Publisher", settings::kPublisher},
        {"InstallLocation", r.installLocation},
        {"DisplayIcon", r.uninstaller + ",0"},
        // Quoted: the path has spaces, and Windows runs the string as a command line.
        {"UninstallString", quoted},
    };
    // A failure stops the loop partway; the values already written stay in the key.
    for (const auto& s : strings)
        if ((status = key.SetString(s.name, s.value)) != ERROR_SUCCESS) return status;
    const struct {
        const char* name;
        DWORD value;
    } numbers[] = {{"EstimatedSize", r.estimatedSizeKb}, {"NoModify", 1}, {"NoRepair", 1}};
    for (const auto& n : numbers)
        if ((status = key.SetDword(n.name, n.value)) != ERROR_SUCCESS) return status;
    return ERROR_SUCCESS;
}

LONG DeleteRegistration() {
    // The status is returned as is; RemoveInstallation counts ERROR_FILE_NOT_FOUND as success.
    return registry::DeleteKey(HKEY_LOCAL_MACHINE, UninstallKeyPath(), KEY_WOW64_32KEY);
}

}  // namespace uninstall
