#include "app/installation.h"

#include <vector>

#include "platform/errors.h"
#include "platform/host.h"

namespace {

// The levels of a folder path (ending with a separator) that do not exist
// yet, a drive or the root excluded, outermost first.
std::vector<std::string> MissingLevels(const std::string& folder) {
    std::vector<std::string> missing;
    for (auto at = folder.find(host::kSep); at != std::string::npos;
         at = folder.find(host::kSep, at + 1)) {
        const std::string level = folder.substr(0, at);
        if (level.size() > 2 && !host::FolderExists(level.c_str())) missing.push_back(level);
    }
    return missing;
}

// The code of the file call that just failed, as the toolkit reports it.
int LastIoError(int fallback) {
    const int e = host::LastSystemError();
    return e != 0 ? e : fallback;
}

// What keeps an extraction from counting as an installation; empty when all
// entries were installed.
std::string ExtractionProblem(const ExtractSummary& summary) {
    // The reader lists nothing from an archive without entries either.
    if (!summary.listed || summary.entries == 0) return "L'archive d'installation est illisible";
    const int32_t missing = summary.entries - summary.extracted;
    if (missing > 0 || summary.failed > 0 || summary.skipped > 0)
        return "Installation incomplète : " +
               std::to_string(missing > 0 ? missing : summary.failed + summary.skipped) +
               " fichier(s) non installé(s)";
    // The walk stopped at a defective directory record, or listed fewer
    // entries than the end record announces: files were never even listed.
    if (!summary.complete) return "Installation incomplète : l'archive d'installation est endommagée";
    return std::string();
}

}  // namespace

void RunInstallation(const InstallSettings& s, const InstallServices& services,
                     InstallView& view) {
    // What the installation writes, for the uninstaller: the folders it
    // makes are those missing now.
    uninstall::InstallRecord record;
    const std::vector<std::string> missing = MissingLevels(s.targetFolder);
    // One level only; a failure is ignored, the extraction makes the whole chain.
    host::CreateFolder(s.targetFolder.c_str());
    // The archive the executable carries, found before the copy is made.
    const Payload payload = services.findPayload();
    // The copy's name in the system's temporary folder.
    const std::string temp = services.tempFolder() + s.tempName;

    // The temporary folder is the user's, the process may run elevated: the
    // copy is created new, never through a link planted at its name, and
    // held so that other programs may read it but not write, rename or
    // delete it, until we delete it through the hold: we extract exactly the
    // bytes we wrote. Every way out deletes it.
    host::TempFile held;
    if (int error = held.Create(temp.c_str())) throw vcl::EInOutError(error);
    // One block write; a short write is a full disk.
    if (payload.size > 0) {
        const int32_t size = static_cast<int32_t>(payload.size);
        const int32_t put = held.Write(payload.data, size);
        if (put < 0) throw vcl::EInOutError(LastIoError(host::kErrOther));
        if (put < size) throw vcl::EInOutError(vcl::kErrDiskFull);
    }

    // The engine opens the copy read-only, which the hold allows.
    const ExtractSummary summary = services.extract(temp.c_str(), s.targetFolder.c_str());
    const std::string problem = ExtractionProblem(summary);
    if (!problem.empty()) throw vcl::Exception(problem);

    // Every entry was extracted: the names the extraction wrote.
    std::vector<ArchiveItem> written;
    ListArchive(temp.c_str(), written);
    for (const ArchiveItem& item : written) record.files.push_back(item.name);
    for (const std::string& level : missing)
        if (host::FolderExists(level.c_str())) record.folders.push_back(level);

    // The extraction, the longest step, is done.
    view.ShowProgress(33);
    // Released only to be deleted; a failed delete is ignored.
    if (!held.Delete()) throw vcl::EInOutError(LastIoError(host::kErrOther));

    auto note = [&record](const ShortcutMade& made) {
        if (!made.file.empty()) record.shortcuts.push_back(made.file);
        record.folders.insert(record.folders.end(), made.createdFolders.begin(),
                              made.createdFolders.end());
    };
    // The Start Menu shortcut, before the bar moves on.
    note(services.createShortcut(s.shortcutName.c_str(), s.shortcutTarget.c_str(), "",
                                 s.workingFolder.c_str(), "", s.startMenuSubfolder.c_str(), true,
                                 false));
    // The bar shows the first shortcut made.
    view.ShowProgress(66);
    // Then the Desktop shortcut.
    note(services.createShortcut(s.shortcutName.c_str(), s.shortcutTarget.c_str(), "",
                                 s.workingFolder.c_str(), "", "", false, true));
    // Registered before the end is shown; a failure leaves the installation
    // done and is said once the window shows it.
    const std::string warning = services.registerUninstall(s.targetFolder, record);
    // The end is shown only when everything above is done.
    view.ShowStatus("Installation terminée.");
    view.EnableButtons();
    view.ShowProgress(100);
    if (!warning.empty()) view.ShowWarning(warning);
}
