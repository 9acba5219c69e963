// The installer's main window under Windows (wine64): its components, the
// timer armed by the first paint only, the sequence it runs then and what it
// shows, the payload copy held while the engine reads it and what may
// already have its name, a close asked for during the sequence, and the
// default error box. The sequence's own steps
// and errors are tested on any host (installation_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "platform/errors.h"
#include "platform/gui/application.h"
#include "platform/host.h"
#include "platform/host_testing.h"
#include "tests/app/installation_fakes.h"
#include "tests/support/display.h"
#include "tests/support/testing.h"

using installation_fakes::GoodArchive;
using installation_fakes::gWorld;
using installation_fakes::kFakes;
using installation_fakes::World;
using testing_support::Bytes;
using testing_support::TempDir;

namespace {

// The window whose sequence runs.
TForm1* gForm = nullptr;

std::string Buttons(TForm1& f) {
    std::string s;
    for (gui::Control* b : {&f.Lancer, &f.Site, &f.Quitter, &f.Mail}) s += b->Enabled() ? '1' : '0';
    return s;
}

// The window's state as the user sees it.
std::string Shown(TForm1& f) {
    return "progress=" + std::to_string(f.Progress.Position()) + " status=" + f.Lcours.Caption() +
           " buttons=" + Buttons(f);
}

void Pump(DWORD milliseconds) {
    const DWORD start = ::GetTickCount();
    do {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        ::Sleep(10);
    } while (::GetTickCount() - start < milliseconds);
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        KIV_SKIP_WITHOUT_DISPLAY();
        world_.payload = GoodArchive();
        world_.tempFolder = temp_.Path() + "\\";
        gWorld = &world_;
        settings_ = ModuleSettings();
        settings_.targetFolder = target_.Path() + "\\module\\";
        form_ = std::make_unique<TForm1>(settings_, kFakes);
        Watch(*form_);
    }
    void TearDown() override {
        form_.reset();
        host::ClearFaults();
        gWorld = nullptr;
        gForm = nullptr;
    }
    // The fakes note what this window shows.
    void Watch(TForm1& form) {
        gForm = &form;
        world_.shown = [&form] { return Shown(form); };
    }
    std::string ZipDat() const { return world_.tempFolder + "Zip.dat"; }

    gui::Application app_;  // COM and the common controls, as at start-up
    testing_support::CurrentDirGuard cwd_;
    TempDir temp_, target_;
    World world_;
    InstallSettings settings_;
    std::unique_ptr<TForm1> form_;
};

// ---------------------------------------------------------------- the held copy

// While the engine works, the copy can be read by anyone but changed by no one.
void TryToReplace(const char* archive) {
    std::vector<std::string>& log = gWorld->log;
    auto note = [&](const std::string& what, bool ok) { log.push_back(what + (ok ? " ok" : " refused")); };

    HANDLE w = ::CreateFileA(archive, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    note("open for writing", w != INVALID_HANDLE_VALUE);
    if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
    HANDLE d = ::CreateFileA(archive, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    note("open for deletion", d != INVALID_HANDLE_VALUE);
    if (d != INVALID_HANDLE_VALUE) ::CloseHandle(d);
    const std::string moved = std::string(archive) + ".autre";
    note("rename", ::MoveFileA(archive, moved.c_str()) != 0);
    note("delete", ::DeleteFileA(archive) != 0);
    note("replace", ::CopyFileA(__FILE__, archive, FALSE) != 0);

    // Another process: cmd's own del and ren.
    std::string command = "cmd.exe /c del /f /q \"" + std::string(archive) + "\" & ren \"" +
                          archive + "\" autre.dat";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &si, &pi)) {
        ::WaitForSingleObject(pi.hProcess, 30000);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        note("other process", !testing_support::Exists(archive));
    } else {
        note("other process not started", false);
    }

    host::File reader;
    const bool opened = host::OpenForRead(archive, reader) == host::kErrNone;
    Bytes head(4);
    note("engine read", opened && reader.Read(head.data(), 4) == 4 && head == Bytes{'P', 'K', 3, 4});
}

TEST_F(Installer, TheCopyIsHeldFromCreationUntilDeletion) {
    world_.duringExtract = TryToReplace;
    RunInstallation(settings_, kFakes, *form_);
    const std::vector<std::string> want = {"open for writing refused", "open for deletion refused",
                                           "rename refused", "delete refused", "replace refused",
                                           "other process refused", "engine read ok"};
    ASSERT_GE(world_.log.size(), 3 + want.size());
    EXPECT_EQ(want, std::vector<std::string>(world_.log.begin() + 3, world_.log.begin() + 3 + want.size()));
    // And the real extraction then read it whole.
    Bytes got;
    EXPECT_TRUE(testing_support::ReadAll(settings_.targetFolder + "sous\\deux.txt", got));
    EXPECT_FALSE(testing_support::Exists(ZipDat()));
    EXPECT_EQ(100, form_->Progress.Position());
}

// ---------------------------------------------------------------- closing while installing

// Asks the window to close the way the test case says, then pumps as the
// engine does, so the request is handled in the middle of the sequence.
UINT gCloseMessage = 0;
WPARAM gCloseParam = 0;
LPARAM gCloseKeyData = 0;
void AskToClose(const char*) {
    HWND window = gForm->Window().Handle();
    ::PostMessageA(window, gCloseMessage, gCloseParam, gCloseKeyData);
    for (int i = 0; i < 3; ++i) host::PumpMessages(0);
    gWorld->log.push_back(std::string("asked to close; window ") +
                          (::IsWindow(window) ? "still there" : "gone"));
}

// Presses OK in the error box when one shows.
void CloseErrorBoxes(const std::string& title, const std::atomic<bool>& stop, std::string& seen) {
    while (!stop) {
        if (HWND box = ::FindWindowA("#32770", title.c_str())) {
            char text[512] = {};
            for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
                char cls[64];
                ::GetClassNameA(c, cls, sizeof cls);
                if (lstrcmpiA(cls, "Static") == 0 && ::GetWindowTextA(c, text, sizeof text) > 0)
                    seen = text;
            }
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        ::Sleep(20);
    }
}

// A close asked for while the sequence runs neither destroys the window nor
// stops the sequence: it is carried out once the sequence has ended, the
// error box closed included, and the program's loop then ends with 0.
TEST_F(Installer, ACloseDuringTheSequenceIsCarriedOutAfterIt) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM param;
        LPARAM keyData;
        bool shortcutThrows;
    };
    const LPARAM altF4 = 1 | (0x3E << 16) | (1 << 29);  // one press, scan code of F4, Alt down
    const Case cases[] = {
        {"WM_CLOSE", WM_CLOSE, 0, 0, false},
        {"the close command", WM_SYSCOMMAND, SC_CLOSE, 0, false},
        {"Alt+F4", WM_SYSKEYDOWN, VK_F4, altF4, false},
        {"WM_CLOSE, then an error", WM_CLOSE, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp, target;
        world_.tempFolder = temp.Path() + "\\";
        world_.log.clear();
        world_.shortcutThrows = c.shortcutThrows;
        world_.duringExtract = AskToClose;
        gCloseMessage = c.message;
        gCloseParam = c.param;
        gCloseKeyData = c.keyData;
        InstallSettings s = settings_;
        s.targetFolder = target.Path() + "\\module\\";
        TForm1 form(s, kFakes);
        Watch(form);
        form.Window().Show();
        HWND window = form.Window().Handle();

        std::atomic<bool> stop{false};
        std::string boxText;
        std::thread closer(CloseErrorBoxes, app_.Title(), std::cref(stop), std::ref(boxText));
        form.Timer1Timer();
        stop = true;
        closer.join();

        ASSERT_GE(world_.log.size(), 4u);
        EXPECT_EQ("asked to close; window still there", world_.log[3]);
        EXPECT_TRUE(::IsWindow(window)) << "closed before the sequence had ended";
        if (c.shortcutThrows) {
            EXPECT_EQ("Interface non supportée.", boxText);
            EXPECT_EQ("Installation en cours...", form.Lcours.Caption());
        } else {
            EXPECT_EQ("Installation terminée.", form.Lcours.Caption());
            EXPECT_EQ(100, form.Progress.Position());
        }
        // The sequence went to its last step: the registration, or the failing shortcut.
        EXPECT_EQ(c.shortcutThrows ? "shortcut" : "register", world_.log.back().substr(0, 8));
        EXPECT_TRUE(testing_support::Exists(s.targetFolder + "trois.bin"));
        EXPECT_FALSE(testing_support::Exists(world_.tempFolder + "Zip.dat"));

        // Then the program's own loop: the window closes and the loop ends with 0.
        MSG msg = {};
        const UINT_PTR timeout = ::SetTimer(nullptr, 0, 5000, nullptr);
        BOOL got;
        while ((got = ::GetMessageA(&msg, nullptr, 0, 0)) > 0 &&
               !(msg.message == WM_TIMER && msg.wParam == timeout)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        ::KillTimer(nullptr, timeout);
        EXPECT_EQ(0, got) << "no quit message";
        EXPECT_EQ(0u, msg.wParam);
        EXPECT_FALSE(::IsWindow(window));
    }
    world_.duringExtract = nullptr;
    world_.shortcutThrows = false;
}

// ---------------------------------------------------------------- what has the copy's name

// Names below a folder, one level deep, sorted; each with its bytes' count.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE walk = ::FindFirstFileA((folder + "\\*").c_str(), &found);
    if (walk == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            names.push_back(name + "\\");
            for (const std::string& inner : Listing(folder + "\\" + name))
                names.push_back(name + "\\" + inner);
        } else {
            names.push_back(name + " " + std::to_string(found.nFileSizeLow));
        }
    } while (::FindNextFileA(walk, &found));
    ::FindClose(walk);
    std::sort(names.begin(), names.end());
    return names;
}

// Another process holding a file open without delete sharing: our own
// tests/app/file_holder, beside this program. It holds the file once
// started, and lets it go and ends as soon as its input is closed.
class FileHolder {
public:
    explicit FileHolder(const std::string& path) {
        char self[MAX_PATH];
        const DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string program(self, n);
        program = program.substr(0, program.find_last_of('\\') + 1) + "file_holder.exe";
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!::CreatePipe(&childIn, &input_, &inherit, 0)) return;
        if (!::CreatePipe(&output_, &childOut, &inherit, 0)) return;
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = childOut;
        std::string command = "\"" + program + "\" \"" + path + "\"";
        PROCESS_INFORMATION pi = {};
        if (::CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            process_ = pi.hProcess;
        }
        ::CloseHandle(childIn);
        ::CloseHandle(childOut);
        // Its first words say it holds the file; an end of the pipe, that it failed.
        char said[6] = {};
        DWORD got = 0;
        ready_ = process_ && ::ReadFile(output_, said, sizeof said, &got, nullptr) && got == 6 &&
                 std::string(said, 6) == "ready\n";
    }
    ~FileHolder() { Release(); }
    bool Ready() const { return ready_; }
    // Lets the file go; the exit code of the process, -1 when it never ran.
    int Release() {
        if (input_) ::CloseHandle(input_);
        input_ = nullptr;
        DWORD code = static_cast<DWORD>(-1);
        if (process_) {
            ::WaitForSingleObject(process_, INFINITE);
            ::GetExitCodeProcess(process_, &code);
            ::CloseHandle(process_);
            process_ = nullptr;
        }
        if (output_) ::CloseHandle(output_);
        output_ = nullptr;
        return static_cast<int>(code);
    }

private:
    HANDLE input_ = nullptr, output_ = nullptr, process_ = nullptr;
    bool ready_ = false;
};

// The copy is made where anything may already have its name: what can be
// removed is, without the installation noticing; what cannot stops it with
// the I/O error of the failed creation (a folder refused as Windows refuses
// to create a file over one; a file in use by its sharing violation),
// leaving it as it was. Either way nothing of ours stays.
TEST_F(Installer, WhateverHasTheCopysNameBeforehand) {
    struct Case {
        const char* name;
        void (*make)(const std::string& zipDat);
        bool heldByAnotherProcess;
        const char* error;                      // the I/O error; empty: the installation succeeds
        std::vector<std::string> remains;       // the temporary folder afterwards
    };
    const Case cases[] = {
        {"an empty folder", [](const std::string& p) { ::CreateDirectoryA(p.c_str(), nullptr); },
         false, "", {}},
        {"a read-only file",
         [](const std::string& p) {
             testing_support::WriteAll(p, Bytes(100, 0x55));
             ::SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         false, "", {}},
        {"a hidden, read-only, system file",
         [](const std::string& p) {
             testing_support::WriteAll(p, Bytes(100, 0x55));
             ::SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                 FILE_ATTRIBUTE_SYSTEM);
         },
         false, "", {}},
        {"a folder that is not empty",
         [](const std::string& p) {
             ::CreateDirectoryA(p.c_str(), nullptr);
             testing_support::WriteAll(p + "\\autre.txt", Bytes(7, 'a'));
         },
         false, "Accès au fichier refusé", {"Zip.dat\\", "Zip.dat\\autre.txt 7"}},
        {"a file another process holds",
         [](const std::string& p) { testing_support::WriteAll(p, Bytes(9, 'b')); }, true,
         "Erreur E/S 32", {"Zip.dat 9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp, target;
        world_.tempFolder = temp.Path() + "\\";
        world_.log.clear();
        c.make(ZipDat());
        std::unique_ptr<FileHolder> holder;
        if (c.heldByAnotherProcess) {
            holder = std::make_unique<FileHolder>(ZipDat());
            ASSERT_TRUE(holder->Ready()) << "file_holder did not start";
        }
        InstallSettings s = settings_;
        s.targetFolder = target.Path() + "\\module\\";
        TForm1 form(s, kFakes);
        Watch(form);

        // What the error box would say, but for its full stop (the box
        // itself is shown by the toolkit, see ErrorBox below, and costs
        // Wine seconds to draw).
        std::string error;
        try {
            RunInstallation(s, kFakes, form);
        } catch (const vcl::EInOutError& e) {
            error = e.what();
        }
        if (holder) {
            EXPECT_EQ(0, holder->Release());
        }

        EXPECT_EQ(c.error, error);
        if (*c.error) {
            EXPECT_EQ("Installation en cours...", form.Lcours.Caption());
            EXPECT_EQ(2u, world_.log.size()) << "went on past the copy";
            EXPECT_FALSE(testing_support::Exists(s.targetFolder + "trois.bin"));
        } else {
            EXPECT_EQ("Installation terminée.", form.Lcours.Caption());
            EXPECT_TRUE(testing_support::Exists(s.targetFolder + "trois.bin"));
        }
        EXPECT_EQ(c.remains, Listing(temp.Path()));
    }
}

// ---------------------------------------------------------------- the window

TEST_F(Installer, CreatedStateFromTheDescription) {
    EXPECT_EQ("Velkor", form_->Ltitre.Caption());
    EXPECT_EQ("Installation en cours...", form_->Lcours.Caption());
    EXPECT_EQ(0, form_->Progress.Position());
    EXPECT_EQ("0000", Buttons(*form_));
    EXPECT_FALSE(form_->Timer1.Enabled());
    EXPECT_EQ("LANCER", form_->Lancer.Caption());
    EXPECT_EQ("SITE WEB", form_->Site.Caption());
    EXPECT_EQ("QUITTER", form_->Quitter.Caption());
    EXPECT_EQ("Ecrire à l'auteur", form_->Mail.Caption());
    RECT client;
    ASSERT_TRUE(::GetClientRect(form_->Window().Handle(), &client));
    EXPECT_EQ(330, client.right);
    EXPECT_EQ(251, client.bottom);
    EXPECT_EQ(0, ::GetWindowLongA(form_->Window().Handle(), GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
    // The logo, read from the executable's resources: the test program carries them too.
    ASSERT_NE(nullptr, form_->Image1);
    EXPECT_EQ(31u, form_->Image1->FrameCount());
}

// What the sequence is given: the module's settings, as the build made them.
TEST(ModuleSettings, WhatTheModuleInstallsWhere) {
    const InstallSettings s = ModuleSettings();
    EXPECT_EQ("C:\\Program files\\KIV\\Velkor\\", s.targetFolder);
    EXPECT_EQ("Zip.dat", s.tempName);
    EXPECT_EQ("KIV", s.shortcutName);
    EXPECT_EQ("C:\\program files\\kiv\\kiv.exe", s.shortcutTarget);
    EXPECT_EQ("C:\\program files\\kiv\\", s.workingFolder);
    EXPECT_EQ("programmes\\KIV", s.startMenuSubfolder);
}

TEST_F(Installer, FirstPaintArmsTheTimerOnceAndTheSequenceRunsOnce) {
    world_.realExtract = false;
    EXPECT_FALSE(form_->Timer1.Enabled());
    Pump(300);
    EXPECT_FALSE(form_->Timer1.Enabled()) << "armed before any paint";
    const DWORD shown = ::GetTickCount();
    form_->Window().Show();
    EXPECT_TRUE(form_->Timer1.Enabled());

    // The sequence starts about a second later, not before.
    DWORD started = 0;
    while (::GetTickCount() - shown < 5000 && world_.log.empty()) {
        Pump(20);
        if (!world_.log.empty()) started = ::GetTickCount();
    }
    ASSERT_FALSE(world_.log.empty()) << "the sequence never ran";
    EXPECT_GE(started - shown, 900u);
    EXPECT_FALSE(form_->Timer1.Enabled());
    EXPECT_EQ(100, form_->Progress.Position());
    const std::size_t steps = world_.log.size();

    // Repaints after the end arm nothing.
    for (int i = 0; i < 10; ++i) {
        ::RedrawWindow(form_->Window().Handle(), nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        EXPECT_FALSE(form_->Timer1.Enabled());
        Pump(200);
    }
    EXPECT_EQ(steps, world_.log.size());
    EXPECT_EQ("Installation terminée.", form_->Lcours.Caption());
    EXPECT_EQ("1111", Buttons(*form_));
}

TEST_F(Installer, ButtonsWorkOnlyOnceEnabled) {
    // QuitterClick ends the message loop: a quit message is queued.
    form_->Window().Show();
    ::SendMessageA(form_->Quitter.Handle(), BM_CLICK, 0, 0);
    EXPECT_FALSE(app_.Terminated()) << "a disabled button acted";
    form_->EnableButtons();
    ::SendMessageA(form_->Quitter.Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(app_.Terminated());
    MSG msg;
    EXPECT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// ---------------------------------------------------------------- the error box

TEST(ErrorBox, TitleIsTheExecutableNameCutAtItsFirstFullStop) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"C:\\Downloads\\Velkor-setup.exe", "Velkor-setup"},
        {"C:\\a.b\\KIV.SETUP.EXE", "Kiv"},
        {"Z:\\x\\INSTALLER", "Installer"},
        {"setup.exe", "setup"},
        {"C:\\dl\\ÉTÉ-SETUP.EXE", "Été-setup"},  // code page 1252 capitals follow too
        {"C:\\dl\\.exe", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.title, gui::ApplicationTitle(c.path)) << c.path;
}

TEST(ErrorBox, FullStopAppendedWhenTheLastCharacterSortsAfterIt) {
    const struct {
        const char* message;
        const char* text;
    } cases[] = {
        {"Disque plein", "Disque plein."},
        {"Accès au fichier refusé", "Accès au fichier refusé."},  // 0xE9 sorts after "."
        {"Installation incomplète : 3 fichier(s) non installé(s)",
         "Installation incomplète : 3 fichier(s) non installé(s)"},
        {"Erreur E/S 32", "Erreur E/S 32."},
        {"déjà fini.", "déjà fini."},
        {"tiret-", "tiret-"},
        {"barre/", "barre/."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, gui::ErrorBoxText(c.message)) << c.message;
}

TEST(ErrorBox, InOutMessages) {
    const struct {
        int code;
        const char* message;
    } cases[] = {
        {2, "Fichier introuvable"},      {3, "Nom de fichier incorrect"},
        {4, "Trop de fichiers ouverts"}, {5, "Accès au fichier refusé"},
        {101, "Disque plein"},           {32, "Erreur E/S 32"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, std::string(vcl::EInOutError(c.code).what()));
}

// The real box: modal, titled after the executable, error icon, one OK button.
TEST(ErrorBox, ShowsTitleTextIconAndOneButton) {
    KIV_SKIP_WITHOUT_DISPLAY();
    gui::Application app;
    struct Seen {
        std::string title, text;
        int buttons = 0, icons = 0;
        bool found = false;
    } seen;
    std::thread closer([&seen, title = app.Title()] {
        for (int i = 0; i < 200 && !seen.found; ++i) {
            ::Sleep(50);
            HWND box = ::FindWindowA("#32770", title.c_str());
            if (!box) continue;
            seen.found = true;
            char buffer[512];
            ::GetWindowTextA(box, buffer, sizeof buffer);
            seen.title = buffer;
            for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
                char cls[64];
                ::GetClassNameA(c, cls, sizeof cls);
                ::GetWindowTextA(c, buffer, sizeof buffer);
                const LONG style = ::GetWindowLongA(c, GWL_STYLE);
                if (lstrcmpiA(cls, "Button") == 0) {
                    if (::IsWindowVisible(c)) ++seen.buttons;
                } else if ((style & SS_TYPEMASK) == SS_ICON) {
                    ++seen.icons;
                } else if (buffer[0]) {
                    seen.text = buffer;
                }
            }
            ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    });
    app.ShowException(vcl::EInOutError(5));
    closer.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ("app_tests", seen.title);
    EXPECT_EQ("Accès au fichier refusé.", seen.text);
    EXPECT_EQ(1, seen.buttons);
    EXPECT_EQ(1, seen.icons);
}

TEST(Startup, DllLoadingIsRestrictedToTheSystemFolder) {
    // This narrows the test program's own search for the rest of its run,
    // which loads nothing more by name.
    EXPECT_EQ(gui::DllSearch::SystemFolder, gui::RestrictDllLoading());
    // A DLL that exists only beside the executable is not found by name.
    char exe[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    std::string planted(exe);
    planted = planted.substr(0, planted.find_last_of('\\') + 1) + "kivplanted.dll";
    ASSERT_TRUE(::CopyFileA("C:\\windows\\system32\\msimg32.dll", planted.c_str(), FALSE));
    HMODULE loaded = ::LoadLibraryA("kivplanted.dll");
    EXPECT_EQ(nullptr, loaded);
    if (loaded) ::FreeLibrary(loaded);
    // It is loadable from there when asked for that folder explicitly.
    loaded = ::LoadLibraryExA("kivplanted.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    EXPECT_NE(nullptr, loaded);
    if (loaded) ::FreeLibrary(loaded);
    ::DeleteFileA(planted.c_str());
}

}  // namespace
