// The installer's main window Form1, which runs the installation sequence
// once, a second after its first paint, and the real services it runs it with.
#pragma once

#include <string>

#include "app/installation.h"
#include "platform/gui/controls.h"

// The module's build-time settings.
InstallSettings ModuleSettings();

// The services of the installer itself: its own payload resource, the
// system's temporary folder, the real extraction, shortcuts and registration.
InstallServices RealServices();

class TForm1 : public InstallView {
public:
    explicit TForm1(InstallSettings settings = ModuleSettings(),
                    InstallServices services = RealServices());
    ~TForm1() override = default;

    gui::Form& Window() { return form_; }

    // The system's temporary folder with its trailing backslash; empty on failure.
    static std::string GetTempFolder();

    void FormCreate();
    void FormPaint();
    void FormCloseQuery(bool& CanClose);
    void Timer1Timer();
    void LancerClick();
    void SiteClick();
    void MailClick();
    void QuitterClick();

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
