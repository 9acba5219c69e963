#include "app/main_window.h"

#include <windows.h>

#include <shellapi.h>

#include "app/main_window_layout.h"
#include "app/Uninstall.h"
#include "app/address_scrambling.h"
#include "module_settings.h"
#include "platform/errors.h"
#include "platform/gui/application.h"
#include "platform/host.h"
#include "shell/shortcuts.h"

InstallSettings ModuleSettings() {
    return InstallSettings{settings::kTargetFolder,  settings::kTempName,
                           settings::kShortcutName,  settings::kShortcutTarget,
                           settings::kWorkingFolder, settings::kStartMenuSubfolder};
}

namespace {

// Steps 3 and 5: the payload by type "ZIP" and identifier 1 in the module of
// the running executable, found by its file name.
Payload FindOwnPayload() {
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return Payload{};
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    HMODULE self = ::GetModuleHandleA(name);
    HRSRC found = ::FindResourceA(self, MAKEINTRESOURCEA(1), "ZIP");
    if (!found) return Payload{};
    HGLOBAL loaded = ::LoadResource(self, found);
    DWORD size = ::SizeofResource(self, found);
    if (!loaded || size == 0) return Payload{};
    return Payload{::LockResource(loaded), static_cast<uint32_t>(size)};
}

ExtractSummary ExtractQuietly(const char* archivePath, const char* targetFolder) {
    return ExtractArchive(archivePath, targetFolder);
}

ShortcutMade MakeShortcut(const char* name, const char* target, const char* arguments,
                          const char* workingFolder, const char* shortcutFolder,
                          const char* subfolder, bool inStartMenu, bool onDesktop) {
    return CreateShortcut(name, target, arguments, workingFolder, shortcutFolder, subfolder,
                          inStartMenu, onDesktop);
}

// The levels of a folder path (ending with a backslash) that do not exist
// yet, drive excluded, outermost first.
std::vector<std::string> MissingLevels(const std::string& folder) {
    std::vector<std::string> missing;
    for (auto at = folder.find('\\'); at != std::string::npos; at = folder.find('\\', at + 1)) {
        const std::string level = folder.substr(0, at);
        if (level.size() > 2 && !host::FolderExists(level.c_str())) missing.push_back(level);
    }
    return missing;
}

// The code of the file call that just failed, as the toolkit reports it.
int LastIoError(int fallback) {
    const DWORD e = ::GetLastError();
    return e != 0 ? static_cast<int>(e) : fallback;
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

void Terminate() {
    if (gui::Application* app = gui::Application::Instance()) app->Terminate();
}

std::string Unscramble(const unsigned char* bytes, std::size_t length) {
    // Hidden from the optimiser, so the scrambled bytes stay stored as they
    // are: i686 GCC would otherwise build the string from immediates.
    __asm__("" : "+r"(bytes));
    return DecodeText(settings::kAddressKey,
                      std::string(reinterpret_cast<const char*>(bytes), length));
}

}  // namespace

InstallServices RealServices() {
    return InstallServices{FindOwnPayload, &TForm1::GetTempFolder, ExtractQuietly, MakeShortcut,
                           RegisterUninstall};
}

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
    // One block write; a short write is I/O error 101.
    if (payload.size > 0) {
        const int32_t size = static_cast<int32_t>(payload.size);
        const int32_t put = held.Write(payload.data, size);
        if (put < 0) throw vcl::EInOutError(LastIoError(host::kErrOther));
        if (put < size) throw vcl::EInOutError(101);
    }

    // The engine opens the copy read-only, which the hold allows.
    const ExtractSummary summary = services.extract(temp.c_str(), s.targetFolder.c_str());
    const std::string problem = ExtractionProblem(summary);
    if (!problem.empty()) throw vcl::Exception(problem);

    // Every entry was extracted: the names the extraction wrote.
    EntryList written;
    ListArchive(temp.c_str(), written);
    for (std::size_t i = 0; i < written.Size(); ++i) record.files.push_back(written.Name(i));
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

// ---------------------------------------------------------------- TForm1

TForm1::TForm1(InstallSettings settings, InstallServices services)
    : form_(kForm1, kForm1Components, kForm1ComponentCount),
      settings_(std::move(settings)),
      services_(services),
      Panel1(form_.Find("Panel1")),
      Ltitre(form_.Find("Ltitre")),
      Lcours(form_.Find("Lcours")),
      Progress(form_.Find("Progress")),
      Lancer(form_.Find("Lancer")),
      Quitter(form_.Find("Quitter")),
      Site(form_.Find("Site")),
      Mail(form_.Find("Mail")),
      Timer1(form_.FindTimer("Timer1")),
      Image1(form_.FindImage("Image1")) {
    form_.OnPaint = [this] { FormPaint(this); };
    form_.OnCloseQuery = [this] {
        bool canClose = true;
        FormCloseQuery(this, canClose);
        return canClose;
    };
    Timer1.OnTimer = [this] { Timer1Timer(this); };
    Lancer.OnClick = [this] { LancerClick(this); };
    Site.OnClick = [this] { SiteClick(this); };
    Mail.OnClick = [this] { MailClick(this); };
    Quitter.OnClick = [this] { QuitterClick(this); };
    FormCreate(this);
}

std::string TForm1::GetTempFolder() {
    char buffer[1024];
    const DWORD n = ::GetTempPathA(sizeof buffer, buffer);
    return std::string(buffer, n < sizeof buffer ? n : 0);
}

void TForm1::FormCreate(void*) {
    form_.SetClearBrush(true);
    Ltitre.SetCaption(settings::kTitle);
}

void TForm1::FormPaint(void*) {
    // The first paint only: the sequence runs once in the program's life.
    if (painted_) return;
    painted_ = true;
    Timer1.SetEnabled(true);
}

void TForm1::FormCloseQuery(void*, bool& CanClose) {
    // The sequence pumps messages while it extracts. Closed then, the window
    // would be gone while the sequence ran on, and the process with it would
    // never end. The request is kept and carried out once the sequence has
    // ended, its error box closed included: what the user asked for, once
    // nothing is left half done.
    if (installing_) {
        closeRequested_ = true;
        CanClose = false;
    }
}

void TForm1::Timer1Timer(void*) {
    Timer1.SetEnabled(false);
    installing_ = true;
    gui::RunHandler([this] { RunInstallation(settings_, services_, *this); });
    installing_ = false;
    if (closeRequested_) form_.Close();
}

void TForm1::LancerClick(void*) {
    ::ShellExecuteA(form_.Handle(), "open", settings::kAppFile, "", settings::kAppFolder,
                    SW_SHOWNORMAL);
    Terminate();
}

void TForm1::SiteClick(void*) {
    ::ShellExecuteA(form_.Handle(), "open",
                    Unscramble(settings::kScrambledSite, settings::kScrambledSiteLength).c_str(),
                    "", "", SW_SHOWNORMAL);
    Terminate();
}

void TForm1::MailClick(void*) {
    ::ShellExecuteA(form_.Handle(), "open",
                    Unscramble(settings::kScrambledMail, settings::kScrambledMailLength).c_str(),
                    "", "", SW_SHOWNORMAL);
    Terminate();
}

void TForm1::QuitterClick(void*) { Terminate(); }

void TForm1::ShowProgress(int position) {
    Progress.SetPosition(position);
    Progress.Refresh();
}

void TForm1::ShowStatus(const std::string& text) {
    Lcours.SetCaption(text);
    Lcours.Refresh();
}

void TForm1::ShowWarning(const std::string& text) {
    const gui::Application* app = gui::Application::Instance();
    ::MessageBoxA(form_.Handle(), text.c_str(), app ? app->Title().c_str() : settings::kTitle,
                  MB_OK | MB_ICONWARNING);
}

void TForm1::EnableButtons() {
    Lancer.SetEnabled(true);
    Site.SetEnabled(true);
    Quitter.SetEnabled(true);
    Mail.SetEnabled(true);
}
