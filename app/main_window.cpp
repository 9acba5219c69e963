#include "app/main_window.h"

#include <windows.h>

#include <shellapi.h>

#include "app/Uninstall.h"
#include "app/address_scrambling.h"
#include "app/main_window_layout.h"
#include "module_settings.h"
#include "platform/gui/application.h"
#include "shell/shortcuts.h"

InstallSettings ModuleSettings() {
    return InstallSettings{settings::kTargetFolder,  settings::kTempName,
                           settings::kShortcutName,  settings::kShortcutTarget,
                           settings::kWorkingFolder, settings::kStartMenuSubfolder};
}

namespace {

// The payload: type "ZIP", identifier 1, in the module of the running
// executable, found by its file name.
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
    form_.OnPaint = [this] { FormPaint(); };
    form_.OnCloseQuery = [this] {
        bool canClose = true;
        FormCloseQuery(canClose);
        return canClose;
    };
    Timer1.OnTimer = [this] { Timer1Timer(); };
    Lancer.OnClick = [this] { LancerClick(); };
    Site.OnClick = [this] { SiteClick(); };
    Mail.OnClick = [this] { MailClick(); };
    Quitter.OnClick = [this] { QuitterClick(); };
    FormCreate();
}

std::string TForm1::GetTempFolder() {
    char buffer[1024];
    const DWORD n = ::GetTempPathA(sizeof buffer, buffer);
    return std::string(buffer, n < sizeof buffer ? n : 0);
}

void TForm1::FormCreate() {
    form_.SetClearBrush(true);
    Ltitre.SetCaption(settings::kTitle);
}

void TForm1::FormPaint() {
    // The first paint only: the sequence runs once in the program's life.
    if (painted_) return;
    painted_ = true;
    Timer1.SetEnabled(true);
}

void TForm1::FormCloseQuery(bool& CanClose) {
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

void TForm1::Timer1Timer() {
    Timer1.SetEnabled(false);
    installing_ = true;
    gui::RunHandler([this] { RunInstallation(settings_, services_, *this); });
    installing_ = false;
    if (closeRequested_) form_.Close();
}

void TForm1::LancerClick() {
    ::ShellExecuteA(form_.Handle(), "open", settings::kAppFile, "", settings::kAppFolder,
                    SW_SHOWNORMAL);
    Terminate();
}

void TForm1::SiteClick() {
    ::ShellExecuteA(form_.Handle(), "open",
                    Unscramble(settings::kScrambledSite, settings::kScrambledSiteLength).c_str(),
                    "", "", SW_SHOWNORMAL);
    Terminate();
}

void TForm1::MailClick() {
    ::ShellExecuteA(form_.Handle(), "open",
                    Unscramble(settings::kScrambledMail, settings::kScrambledMailLength).c_str(),
                    "", "", SW_SHOWNORMAL);
    Terminate();
}

void TForm1::QuitterClick() { Terminate(); }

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
