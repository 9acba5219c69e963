// The application object of the window layer: COM on the GUI thread, the
// message loop, Terminate, and the default error box for whatever escapes an
// event handler. Windows only.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace gui {

class Form;

// Where the process now looks for DLLs loaded by name.
enum class DllSearch {
    SystemFolder,       // only the system folder (and folders added explicitly: none)
    NoCurrentFolder,    // older systems: the usual order minus the current folder
    Unchanged,          // neither service exists
};
// Restricts DLL loading before anything else loads: the installer usually runs
// from a downloads folder, where a DLL planted under a system DLL's name would
// otherwise be found first. Call it first thing at start-up.
DllSearch RestrictDllLoading();

// The application's title: the executable's file name without its folder, cut
// at its first full stop, every letter after the first in lower case.
std::string ApplicationTitle(const std::string& executablePath);

// The error box's text: the message, with a full stop appended when its last
// character sorts after "." (so "Disque plein" gets one and "...)" does not).
std::string ErrorBoxText(const std::string& message);

class Application {
public:
    // COM as a single-threaded apartment for this thread, the common controls
    // (from the system folder), and the title from the running executable.
    Application();
    // Uninitialises COM when this object initialised it.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Shows the main form and processes messages until Terminate or until the
    // main form is closed. Returns the program's exit code, always 0.
    int Run(Form& mainForm);
    // Asks the message loop to stop.
    void Terminate();
    bool Terminated() const { return terminated_; }

    const std::string& Title() const { return title_; }
    // The default error box: modal, error icon, one OK button, the title above.
    void ShowException(const std::exception& error);

    // The one application object, or null before its creation.
    static Application* Instance();

private:
    std::string title_;
    bool comReady_ = false;
    bool terminated_ = false;
    Form* mainForm_ = nullptr;
};

// Runs one event handler; an exception that escapes it is shown in the
// default error box and goes no further (it must never unwind through the
// system's window code).
template <typename Handler>
void RunHandler(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        if (Application* app = Application::Instance()) app->ShowException(error);
    } catch (...) {
        if (Application* app = Application::Instance())
            app->ShowException(std::runtime_error("Erreur inattendue"));
    }
}

}  // namespace gui
