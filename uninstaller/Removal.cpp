#include "uninstaller/Removal.h"

#include <windows.h>

#include "module_settings.h"
#include "platform/host.h"
#include "uninstaller/InstallRecord.h"
#include "uninstaller/Registration.h"

namespace uninstall {

namespace {

DWORD Attributes(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsLink(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the module folder, or a folder between it and `path`, is a link
// (symbolic link, junction, mount point): removing through it would remove
// something outside the module folder.
bool PassesThroughLink(const std::string& moduleFolder, const std::string& path) {
    std::string folder = moduleFolder.substr(0, moduleFolder.size() - 1);
    if (IsLink(folder)) return true;
    for (auto at = path.find('\\', moduleFolder.size()); at != std::string::npos;
         at = path.find('\\', at + 1))
        if (IsLink(path.substr(0, at))) return true;
    return false;
}

bool ReadText(const std::string& path, std::string& text) {
    host::File file;
    if (host::OpenForRead(path.c_str(), file) != host::kErrNone) return false;
    char buffer[4096];
    int32_t n;
    text.clear();
    while ((n = file.Read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return n == 0;
}

// Deletes a plain file; true when it is gone (or was never there). A link
// in its place, or a folder, is not what the installation wrote: left.
bool RemoveFile(const std::string& path) {
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) return true;
    if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The archive may have marked it read-only; it is ours all the same.
    if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    return ::DeleteFileA(path.c_str()) != 0 || !Exists(path);
}

// Whether `folder` holds an entry other than those in `ours` (full paths).
bool HoldsOthers(const std::string& folder, const std::vector<std::string>& ours) {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool others = false;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        others = true;
        for (const std::string& path : ours)
            if (::lstrcmpiA(path.c_str(), (folder + "\\" + name).c_str()) == 0) others = false;
    } while (!others && ::FindNextFileA(search, &found));
    ::FindClose(search);
    return others;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

RemovalOutcome RemoveInstallation(const std::string& uninstallerPath, bool running) {
    RemovalOutcome outcome;
    const std::string moduleFolder = FolderOf(uninstallerPath);
    const std::string recordPath = moduleFolder + kRecordName;

    std::string text;
    outcome.recordFound = ReadText(recordPath, text);
    const RemovalPlan plan =
        PlanRemoval(outcome.recordFound ? ParseRecord(text) : InstallRecord{}, moduleFolder, '\\');
    outcome.refused = plan.refused;

    for (const std::string& file : plan.files) {
        if (PassesThroughLink(moduleFolder, file) || !RemoveFile(file)) outcome.left.push_back(file);
    }
    for (const std::string& lnk : plan.shortcuts) {
        if (!RemoveFile(lnk)) outcome.left.push_back(lnk);
    }

    const LONG status = DeleteRegistration();
    outcome.registrationError = status == ERROR_FILE_NOT_FOUND ? 0 : status;

    // Last the record and the uninstaller itself. What was left is named in
    // the summary, for the user to delete once it is free.
    if (outcome.recordFound) RemoveFile(recordPath);
    if (running || !RemoveFile(uninstallerPath)) {
        outcome.uninstallerLeft = true;
        ::MoveFileExA(uninstallerPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }

    const std::string moduleWithout = moduleFolder.substr(0, moduleFolder.size() - 1);
    for (const std::string& folder : plan.folders) {
        // A link in a folder's place is not a folder the installation made;
        // RemoveDirectory fails on a folder that is not empty.
        if (IsLink(folder)) continue;
        if (!::RemoveDirectoryA(folder.c_str()) && running &&
            CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, folder.c_str(), -1,
                           moduleWithout.c_str(), -1) == CSTR_EQUAL)
            ::MoveFileExA(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    outcome.moduleFolderKept = Exists(moduleWithout) && !running;
    outcome.othersInModuleFolder = outcome.moduleFolderKept && HoldsOthers(moduleWithout, outcome.left);
    return outcome;
}

std::string SummaryText(const RemovalOutcome& outcome, const std::string& moduleFolder) {
    const std::string module = std::string("Le module ") + settings::kTitle;
    if (!outcome.recordFound) {
        return module + " a été retiré de la liste des programmes, mais la liste de ses fichiers (" +
               kRecordName + ") est introuvable : aucun de ses fichiers n'a été supprimé.";
    }
    std::string text = module + " a été désinstallé.";
    if (!outcome.left.empty()) {
        text += "\r\n\r\nCes fichiers, en cours d'utilisation ou protégés, n'ont pas pu être supprimés :";
        for (const std::string& path : outcome.left) text += "\r\n    " + path;
    }
    if (outcome.moduleFolderKept) {
        text += "\r\n\r\nLe dossier « " + moduleFolder.substr(0, moduleFolder.size() - 1) +
                " » est conservé : il contient ";
        text += outcome.othersInModuleFolder ? "des fichiers que l'installation n'a pas écrits."
                                             : "encore les fichiers ci-dessus.";
    }
    if (outcome.uninstallerLeft) {
        text += "\r\n\r\nLe programme de désinstallation sera supprimé au prochain démarrage de Windows.";
    }
    if (outcome.registrationError != 0) {
        text += "\r\n\r\nLe module n'a pas pu être retiré de la liste des programmes (erreur " +
                std::to_string(outcome.registrationError) + ").";
    }
    return text;
}

}  // namespace uninstall
