// The installer's window and installation sequence under Windows (wine64):
// the order of the steps and what the real window shows at each, the timer
// armed by the first paint only, the errors that stop the sequence, the held
// payload copy and what may already have its name, and the default error box.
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
#include "tests/support/display.h"
#include "tests/support/testing.h"
#include "tools/zipwriter.h"

using testing_support::Bytes;
using testing_support::TempDir;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Three stored entries, the second under a folder that does not exist yet.
Bytes GoodArchive() {
    return zipw::Build({zipw::Stored("un.txt", Text("premier fichier\r\n")),
                        zipw::Stored("sous/deux.txt", Text("deuxième")),
                        zipw::Stored("trois.bin", testing_support::RandomBytes(5000, 3))});
}

// The good archive with its directory damaged: the second central header's
// signature spoilt, or one entry more announced by the end record.
Bytes ArchiveWithDamagedDirectory(bool announceMore) {
    Bytes archive = GoodArchive();
    const std::size_t end = archive.size() - 22;
    if (announceMore) {
        archive[end + 8] += 1;
        archive[end + 10] += 1;
        return archive;
    }
    const uint32_t directory = archive[end + 16] | archive[end + 17] << 8 | archive[end + 18] << 16;
    auto field = [&](std::size_t at) { return archive[directory + at] | archive[directory + at + 1] << 8; };
    const std::size_t second = directory + 46 + field(28) + field(30) + field(32);
    archive[second + 2] ^= 0x40;  // "PK\1\2" no more
    return archive;
}

// The same with a wrong CRC on the second entry.
Bytes ArchiveWithBadEntry() {
    zipw::Entry bad = zipw::Stored("sous/deux.txt", Text("deuxième"));
    bad.crc ^= 1;
    return zipw::Build({zipw::Stored("un.txt", Text("premier fichier\r\n")), bad,
                        zipw::Stored("trois.bin", testing_support::RandomBytes(5000, 3))});
}

// ---------------------------------------------------------------- recording

// What the fakes see; one sequence at a time, so module-level is enough.
struct World {
    Bytes payload;
    std::string tempFolder;
    TForm1* form = nullptr;
    std::vector<std::string> log;
    bool realExtract = true;
    bool walkIncomplete = false;  // the summary says the directory walk stopped early
    bool shortcutThrows = false;
    std::string registerWarning;  // what the registration reports
    void (*duringExtract)(const char* archive) = nullptr;
};
World* gWorld = nullptr;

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

Payload FakePayload() {
    gWorld->log.push_back("payload");
    return Payload{gWorld->payload.data(), static_cast<uint32_t>(gWorld->payload.size())};
}

std::string FakeTempFolder() {
    gWorld->log.push_back("temp folder");
    return gWorld->tempFolder;
}

// The held copy as the engine reads it: only an open that shares deletion
// gets in, the hold having the right to delete it.
Bytes ReadAsTheEngine(const char* path) {
    Bytes bytes;
    host::File file;
    if (host::OpenForRead(path, file) != host::kErrNone) return bytes;
    const int64_t size = file.Size();
    bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (file.Read(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        bytes.clear();
    return bytes;
}

ExtractSummary FakeExtract(const char* archive, const char* target) {
    const Bytes copy = ReadAsTheEngine(archive);
    gWorld->log.push_back(std::string("extract ") + (copy == gWorld->payload ? "copy ok " : "copy wrong ") +
                          Shown(*gWorld->form));
    if (gWorld->duringExtract) gWorld->duringExtract(archive);
    ExtractSummary summary;
    if (gWorld->realExtract) {
        summary = ExtractArchive(archive, target);
    } else {
        summary.listed = summary.complete = true;
        summary.entries = summary.extracted = 3;
    }
    // Every entry listed was installed, but the walk never reached the end record.
    if (gWorld->walkIncomplete) summary.complete = false;
    return summary;
}

ShortcutMade FakeShortcut(const char* name, const char* target, const char* arguments,
                          const char* workingFolder, const char* shortcutFolder,
                          const char* subfolder, bool inStartMenu, bool onDesktop) {
    gWorld->log.push_back(std::string("shortcut ") + name + "|" + target + "|" + arguments + "|" +
                          workingFolder + "|" + shortcutFolder + "|" + subfolder + "|" +
                          (inStartMenu ? "1" : "0") + (onDesktop ? "1" : "0") + " " +
                          Shown(*gWorld->form));
    if (gWorld->shortcutThrows) throw vcl::EOleError("Interface non supportée");
    // As the link object would report it: the Start Menu one made a folder.
    ShortcutMade made;
    made.file = std::string(inStartMenu ? "M:\\menu\\" : "B:\\bureau\\") + name + ".lnk";
    if (inStartMenu) made.createdFolders = {"M:\\menu"};
    return made;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& item : list) out += (out.empty() ? "" : ",") + item;
    return out;
}

// The record as the registration receives it, relative to the target folder.
std::string FakeRegister(const std::string& targetFolder, const uninstall::InstallRecord& record) {
    std::vector<std::string> folders;
    for (std::string f : record.folders) {
        if (f.compare(0, targetFolder.size() - 1, targetFolder, 0, targetFolder.size() - 1) == 0)
            f = "<target>" + f.substr(targetFolder.size() - 1);
        folders.push_back(f);
    }
    gWorld->log.push_back("register files=" + Joined(record.files) + " shortcuts=" +
                          Joined(record.shortcuts) + " folders=" + Joined(folders) + " " +
                          Shown(*gWorld->form));
    return gWorld->registerWarning;
}

const InstallServices kFakes = {FakePayload, FakeTempFolder, FakeExtract, FakeShortcut, FakeRegister};

// Forwards to the window and notes what it shows after each change.
class RecordingView : public InstallView {
public:
    explicit RecordingView(TForm1& f) : f_(f) {}
    void ShowProgress(int p) override {
        f_.ShowProgress(p);
        gWorld->log.push_back("ShowProgress " + Shown(f_));
    }
    void ShowStatus(const std::string& t) override {
        f_.ShowStatus(t);
        gWorld->log.push_back("ShowStatus " + Shown(f_));
    }
    void EnableButtons() override {
        f_.EnableButtons();
        gWorld->log.push_back("EnableButtons " + Shown(f_));
    }
    void ShowWarning(const std::string& t) override {
        gWorld->log.push_back("ShowWarning " + t + " " + Shown(f_));
    }

private:
    TForm1& f_;
};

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
        world_.form = form_.get();
    }
    void TearDown() override {
        form_.reset();
        host::ClearFaults();
        gWorld = nullptr;
    }
    std::string ZipDat() const { return world_.tempFolder + "Zip.dat"; }

    gui::Application app_;  // COM and the common controls, as at start-up
    testing_support::CurrentDirGuard cwd_;
    TempDir temp_, target_;
    World world_;
    InstallSettings settings_;
    std::unique_ptr<TForm1> form_;
};

// ---------------------------------------------------------------- the sequence

TEST_F(Installer, StepsInOrderAndWhatTheWindowShowsAtEach) {
    RecordingView view(*form_);
    RunInstallation(settings_, kFakes, view);

    const std::string start = "progress=0 status=Installation en cours... buttons=0000";
    const std::string shortcut = "KIV|C:\\program files\\kiv\\kiv.exe||C:\\program files\\kiv\\||";
    const std::vector<std::string> want = {
        "payload",
        "temp folder",
        "extract copy ok " + start,
        "ShowProgress progress=33 status=Installation en cours... buttons=0000",
        "shortcut " + shortcut + "programmes\\KIV|10 progress=33 status=Installation en cours... buttons=0000",
        "ShowProgress progress=66 status=Installation en cours... buttons=0000",
        "shortcut " + shortcut + "|01 progress=66 status=Installation en cours... buttons=0000",
        // The target folder was missing: the installation made it.
        "register files=un.txt,sous\\deux.txt,trois.bin shortcuts=M:\\menu\\KIV.lnk,B:\\bureau\\KIV.lnk"
        " folders=<target>,M:\\menu progress=66 status=Installation en cours... buttons=0000",
        "ShowStatus progress=66 status=Installation terminée. buttons=0000",
        "EnableButtons progress=66 status=Installation terminée. buttons=1111",
        "ShowProgress progress=100 status=Installation terminée. buttons=1111",
    };
    EXPECT_EQ(want, world_.log);

    // The payload is installed and its copy is gone.
    Bytes got;
    ASSERT_TRUE(testing_support::ReadAll(settings_.targetFolder + "sous\\deux.txt", got));
    EXPECT_EQ(Text("deuxième"), got);
    EXPECT_TRUE(testing_support::ReadAll(settings_.targetFolder + "trois.bin", got));
    EXPECT_EQ(testing_support::RandomBytes(5000, 3), got);
    EXPECT_FALSE(testing_support::Exists(ZipDat()));
}

TEST_F(Installer, AFailedRegistrationIsSaidOverTheFinishedWindow) {
    world_.registerWarning = "Velkor est installé, mais n'a pas pu être inscrit (erreur 5)";
    RecordingView view(*form_);
    RunInstallation(settings_, kFakes, view);
    ASSERT_FALSE(world_.log.empty());
    EXPECT_EQ("ShowWarning " + world_.registerWarning +
                  " progress=100 status=Installation terminée. buttons=1111",
              world_.log.back());
}

TEST_F(Installer, AnEarlierCopyIsReplacedThenDeleted) {
    ASSERT_TRUE(testing_support::WriteAll(ZipDat(), Bytes(100000, 0x55)));
    RunInstallation(settings_, kFakes, *form_);
    EXPECT_EQ("extract copy ok progress=0 status=Installation en cours... buttons=0000",
              world_.log.at(2));
    EXPECT_FALSE(testing_support::Exists(ZipDat()));
    EXPECT_EQ(100, form_->Progress.Position());
}

// Every error stops the sequence where it is: the window keeps its status and
// disabled buttons, and the later steps do not run.
TEST_F(Installer, ErrorsStopTheSequence) {
    struct Case {
        const char* name;
        Bytes payload;
        host::Op fail;                 // an injected failure (Op::Count_: none)
        bool missingTempFolder;
        bool shortcutThrows;
        std::string message;           // the exception's message
        int progress;                  // what the window shows afterwards
        bool copyRemains;              // "Zip.dat" still in the temporary folder
        std::size_t logSize;           // how far the sequence went
        bool walkIncomplete;           // the extraction's summary says the walk stopped early
    };
    const std::string damaged = "Installation incomplète : l'archive d'installation est endommagée";
    const Case cases[] = {
        {"payload missing", Bytes{}, host::Op::Count_, false, false,
         "L'archive d'installation est illisible", 0, false, 3, false},
        {"payload damaged", Text("PK ceci n'est pas une archive"), host::Op::Count_, false, false,
         "L'archive d'installation est illisible", 0, false, 3, false},
        {"archive without entries", zipw::Build({}), host::Op::Count_, false, false,
         "L'archive d'installation est illisible", 0, false, 3, false},
        {"an entry fails", ArchiveWithBadEntry(), host::Op::Count_, false, false,
         "Installation incomplète : 1 fichier(s) non installé(s)", 0, false, 3, false},
        {"copy cannot be created", GoodArchive(), host::Op::Create, false, false,
         "Accès au fichier refusé", 0, false, 2, false},
        {"temporary folder missing", GoodArchive(), host::Op::Count_, true, false,
         "Nom de fichier incorrect", 0, false, 2, false},
        {"copy cannot be written", GoodArchive(), host::Op::Write, false, false, "", 0, false, 2, false},
        {"first shortcut fails", GoodArchive(), host::Op::Count_, false, true,
         "Interface non supportée", 33, false, 4, false},
        {"the walk stopped early", GoodArchive(), host::Op::Count_, false, false, damaged, 0,
         false, 3, true},
        {"a directory header damaged", ArchiveWithDamagedDirectory(false), host::Op::Count_, false,
         false, damaged, 0, false, 3, false},
        {"fewer entries than announced", ArchiveWithDamagedDirectory(true), host::Op::Count_, false,
         false, damaged, 0, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp, target;
        world_.payload = c.payload;
        world_.tempFolder = temp.Path() + (c.missingTempFolder ? "\\absent\\" : "\\");
        world_.shortcutThrows = c.shortcutThrows;
        world_.walkIncomplete = c.walkIncomplete;
        world_.log.clear();
        InstallSettings s = settings_;
        s.targetFolder = target.Path() + "\\module\\";
        TForm1 form(s, kFakes);
        world_.form = &form;
        if (c.fail != host::Op::Count_) host::FailNth(c.fail, 1);

        bool raised = false;
        try {
            RunInstallation(s, kFakes, form);
        } catch (const vcl::EInOutError& e) {
            raised = true;
            if (!c.message.empty()) {
                EXPECT_EQ(c.message, e.what());
            }
        } catch (const vcl::Exception& e) {
            raised = true;
            EXPECT_EQ(c.message, e.what());
        }
        host::ClearFaults();
        EXPECT_TRUE(raised);
        EXPECT_EQ(c.logSize, world_.log.size());
        EXPECT_EQ(c.progress, form.Progress.Position());
        EXPECT_EQ("Installation en cours...", form.Lcours.Caption());
        EXPECT_EQ("0000", Buttons(form));
        EXPECT_EQ(c.copyRemains, testing_support::Exists(world_.tempFolder + "Zip.dat"));
    }
}

TEST_F(Installer, AnIncompleteExtractionStillInstallsTheOtherEntries) {
    world_.payload = ArchiveWithBadEntry();
    EXPECT_THROW(RunInstallation(settings_, kFakes, *form_), vcl::Exception);
    EXPECT_TRUE(testing_support::Exists(settings_.targetFolder + "un.txt"));
    EXPECT_TRUE(testing_support::Exists(settings_.targetFolder + "trois.bin"));
    EXPECT_FALSE(testing_support::Exists(settings_.targetFolder + "sous\\deux.txt"));
}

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
    HWND window = gWorld->form->Window().Handle();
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
        world_.form = &form;
        form.Window().Show();
        HWND window = form.Window().Handle();

        std::atomic<bool> stop{false};
        std::string boxText;
        std::thread closer(CloseErrorBoxes, app_.Title(), std::cref(stop), std::ref(boxText));
        form.Timer1Timer(nullptr);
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
        world_.form = &form;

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
