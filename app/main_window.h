// The installer's main window Form1 and its one-shot installation sequence.
#pragma once

#include <cstdint>
#include <string>

#include "archive/ZipExtract.h"
#include "platform/gui/controls.h"
#include "shell/shortcuts.h"
#include "uninstaller/InstallRecord.h"

// What the installation sequence installs where: the module's build-time
// settings, a struct so that tests can point it at their own folders.
struct InstallSettings {
    std::string targetFolder;        // ends with a backslash
    std::string tempName;            // the payload's copy in the temporary folder
    std::string shortcutName;
    std::string shortcutTarget;
    std::string workingFolder;
    std::string startMenuSubfolder;
};
InstallSettings ModuleSettings();

// The payload's bytes as the executable carries them; size 0 when missing.
struct Payload {
    const void* data = nullptr;
    uint32_t size = 0;
};

// The services the sequence calls, replaceable by tests.
struct InstallServices {
    Payload (*findPayload)();              // steps 3 and 5: resource "ZIP" 1 of our own module
    std::string (*tempFolder)();           // step 4
    ExtractSummary (*extract)(const char* archivePath, const char* targetFolder);  // step 8
    ShortcutMade (*createShortcut)(const char* name, const char* target, const char* arguments,
                                   const char* workingFolder, const char* shortcutFolder,
                                   const char* subfolder, bool inStartMenu, bool onDesktop);
    // After the shortcuts: the uninstaller, the record of what was written and
    // the entry among installed programs. The warning to show, or empty.
    std::string (*registerUninstall)(const std::string& targetFolder,
                                     const uninstall::InstallRecord& record);
};
InstallServices RealServices();

// What the sequence shows; Form1 is one.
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

class TForm1 : public InstallView {
public:
    explicit TForm1(InstallSettings settings = ModuleSettings(),
                    InstallServices services = RealServices());
    ~TForm1() override = default;

    gui::Form& Window() { return form_; }

    // The system's temporary folder with its trailing backslash; empty on failure.
    static std::string GetTempFolder();

    void FormCreate(void* Sender);
    void FormPaint(void* Sender);
    void FormCloseQuery(void* Sender, bool& CanClose);
    void Timer1Timer(void* Sender);
    void LancerClick(void* Sender);
    void SiteClick(void* Sender);
    void MailClick(void* Sender);
    void QuitterClick(void* Sender);

    void ShowProgress(int position) override;
    void ShowStatus(const std::string& text) override;
    void EnableButtons() override;
    void ShowWarning(const std::string& text) override;

private:
    gui::Form form_;
    InstallSettings settings_;
    InstallServices services_;
    bool painted_ = false;
    bool installing_ = false;      // the installation sequence is running
    bool closeRequested_ = false;  // a close came while it ran; carried out after it

public:
    // The components, in their order of declaration.
    gui::Control& Panel1;
    gui::Control& Ltitre;
    gui::Control& Lcours;
    gui::Control& Progress;
    gui::Control& Lancer;
    gui::Control& Quitter;
    gui::Control& Site;
    gui::Control& Mail;
    gui::Timer& Timer1;
    gui::Image* Image1;
};
