// Start-up of the installer: it reads no command-line argument and always
// exits with 0.
#include <windows.h>

#include "app/main_window.h"
#include "platform/gui/application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything else can load a DLL by name.
    gui::RestrictDllLoading();

    gui::Application application;
    try {
        TForm1 Form1;
        return application.Run(Form1.Window());
    } catch (const std::exception& error) {
        application.ShowException(error);  // the window could not be made
        return 0;
    }
}
