// The end-to-end test's eyes and hands on the installer's window, from
// another process, as an accessibility tool would see it:
//   probe state               the window's texts, button states and progress
//   probe first-state SECONDS READY
//                              the same, as soon as the window shows; creates
//                              the file READY once it watches
//   probe wait TEXT SECONDS    waits until the status line reads TEXT, or an
//                              error box shows (exit 2), or time runs out (exit 1)
//   probe box                  the error box's title and texts (exit 1: none)
//   probe close-box            presses the error box's OK button
//   probe click TEXT           clicks the button that reads TEXT
//   probe repaint N            forces N full repaints of the window
//   probe close                asks the window to close, as the system's close command does
//   probe close-at-copy close|alt-f4 SECONDS
//                              waits up to SECONDS for "Zip.dat" to appear in the
//                              temporary folder, then at once asks the window to
//                              close: WM_CLOSE, or Alt+F4 typed on the keyboard;
//                              says whether the copy was still there once
//                              asked, and how long it lasted after it was
//                              seen (exit 1: no copy seen)
//   probe damage EXE PAYLOAD OUT
//                              writes OUT: EXE with one byte of its embedded
//                              PAYLOAD (a copy of the archive) changed, at 100
//   probe message TITLE [SECONDS [TEXT]]
//                              the texts and buttons of any program's message
//                              box titled TITLE (whose text holds TEXT), waiting
//                              up to SECONDS for it (exit 1: none)
//   probe answer TITLE yes|no|ok
//                              presses that button of the message box TITLE
//   probe run COMMAND          starts COMMAND as Windows starts a registered
//                              command line (CreateProcess), without waiting
//   probe hold FILE SECONDS READY
//                              keeps FILE open, readable but not deletable, for
//                              SECONDS; creates READY once it holds it
//   probe damage-directory EXE PAYLOAD OUT N
//                              the same with the signature of the payload's
//                              N-th central directory header spoilt
// Texts are printed in UTF-8, one "key=value" a line.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The installer's texts are code page 1252, whatever locale Wine runs in.
std::string Utf8(const std::string& cp1252) {
    if (cp1252.empty()) return cp1252;
    int n = ::MultiByteToWideChar(1252, 0, cp1252.data(), int(cp1252.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    ::MultiByteToWideChar(1252, 0, cp1252.data(), int(cp1252.size()), &wide[0], n);
    int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(m), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}

// The installer's texts as the probe compares them, from a wide argument.
std::string Cp1252(const wchar_t* wide) {
    int m = ::WideCharToMultiByte(1252, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(m), '\0');
    ::WideCharToMultiByte(1252, 0, wide, -1, &out[0], m, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string TextOf(HWND hwnd) {
    char buffer[1024] = {};
    // WM_GETTEXT works across processes, where GetWindowText would not ask.
    ::SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                          SMTO_ABORTIFHUNG, 2000, nullptr);
    return buffer;
}

std::string ClassOf(HWND hwnd) {
    char name[256] = {};
    ::GetClassNameA(hwnd, name, sizeof name);
    return name;
}

// Window enumeration callbacks are stdcall: plain functions, not lambdas,
// which would convert to the default (cdecl) convention on i686.
BOOL CALLBACK CollectChild(HWND child, LPARAM l) {
    reinterpret_cast<std::vector<HWND>*>(l)->push_back(child);
    return TRUE;
}

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> all;
    ::EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND Installer() { return ::FindWindowA("TForm1", nullptr); }

struct BoxSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindBox(HWND w, LPARAM l) {
    auto* s = reinterpret_cast<BoxSearch*>(l);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(w, &owner);
    if (owner == s->pid && ClassOf(w) == "#32770" && ::IsWindowVisible(w)) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// The error box: a dialog of the installer's process.
HWND ErrorBox() {
    HWND form = Installer();
    if (!form) return nullptr;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(form, &pid);
    BoxSearch search{pid, nullptr};
    ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct State {
    std::string title, status;
    int progress = -1;
    std::vector<std::pair<std::string, bool>> buttons;
};

State Read(HWND form) {
    State s;
    int labels = 0;
    for (HWND child : Descendants(form)) {
        const std::string cls = ClassOf(child);
        if (cls == "Static") {
            (labels++ == 0 ? s.title : s.status) = TextOf(child);
        } else if (cls == "Button") {
            s.buttons.emplace_back(TextOf(child), ::IsWindowEnabled(child) != 0);
        } else if (cls == PROGRESS_CLASSA) {
            DWORD_PTR pos = 0;
            ::SendMessageTimeoutA(child, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &pos);
            s.progress = static_cast<int>(pos);
        }
    }
    return s;
}

int PrintState() {
    HWND form = Installer();
    if (!form) {
        std::puts("window=none");
        return 1;
    }
    State s = Read(form);
    RECT r;
    ::GetClientRect(form, &r);
    std::printf("window=%ldx%ld\n", r.right, r.bottom);
    std::printf("title=%s\nstatus=%s\nprogress=%d\n", Utf8(s.title).c_str(),
                Utf8(s.status).c_str(), s.progress);
    for (auto& b : s.buttons)
        std::printf("button=%s enabled=%d\n", Utf8(b.first).c_str(), b.second ? 1 : 0);
    std::printf("errorbox=%d\n", ErrorBox() ? 1 : 0);
    return 0;
}

// Waits for the window to show, then prints its state at once: started
// before the installer, it sees the window before the sequence runs.
int FirstState(int seconds, const std::string& readyFile) {
    // Tells the script that the watch has begun: only then may the installer start.
    if (FILE* ready = std::fopen(readyFile.c_str(), "wb")) std::fclose(ready);
    for (int i = 0; i < seconds * 200; ++i) {
        HWND form = Installer();
        if (form && ::IsWindowVisible(form)) break;
        ::Sleep(5);
    }
    return PrintState();
}

int PrintBox() {
    HWND box = ErrorBox();
    if (!box) return 1;
    RECT r;
    ::GetWindowRect(box, &r);
    std::printf("boxtitle=%s\nboxrect=%ld,%ld,%ld,%ld\n", Utf8(TextOf(box)).c_str(), r.left, r.top,
                r.right, r.bottom);
    for (HWND child : Descendants(box)) {
        const std::string text = TextOf(child);
        if (text.empty()) continue;
        std::printf("%s=%s\n", ClassOf(child) == "Button" ? "boxbutton" : "boxtext",
                    Utf8(text).c_str());
    }
    return 0;
}

int Wait(const std::string& wanted, int seconds) {
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        if (HWND form = Installer()) {
            if (ErrorBox()) return 2;
            if (Read(form).status == wanted) return 0;
        }
        ::Sleep(100);
    }
    return 1;
}

int Click(const std::string& wanted) {
    HWND form = Installer();
    if (!form) return 1;
    for (HWND child : Descendants(form))
        if (ClassOf(child) == "Button" && TextOf(child) == wanted) {
            // Posted: the handler ends the program, and we need not wait for it.
            ::PostMessageA(child, BM_CLICK, 0, 0);
            return 0;
        }
    return 1;
}

int CloseBox() {
    HWND box = ErrorBox();
    if (!box) return 1;
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
}

int Repaint(int times) {
    HWND form = Installer();
    if (!form) return 1;
    for (int i = 0; i < times; ++i) {
        ::RedrawWindow(form, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
        ::Sleep(100);
    }
    return 0;
}

int Close() {
    HWND form = Installer();
    if (!form) return 1;
    ::PostMessageA(form, WM_CLOSE, 0, 0);
    return 0;
}

// Alt+F4 as the keyboard sends it, to the window that has the focus.
void TypeAltF4() {
    INPUT keys[4] = {};
    const WORD codes[4] = {VK_MENU, VK_F4, VK_F4, VK_MENU};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.wScan = static_cast<WORD>(::MapVirtualKeyA(codes[i], MAPVK_VK_TO_VSC));
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    ::SendInput(4, keys, sizeof keys[0]);
}

// The installer creates its copy at the start of the sequence and deletes it
// once the extraction has ended: a close asked for while it is there comes
// in the middle of the sequence.
int CloseAtCopy(const std::string& how, int seconds) {
    char temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return 1;
    const std::string copy = std::string(temp, n) + "Zip.dat";
    const DWORD start = ::GetTickCount();
    auto late = [&] { return ::GetTickCount() - start > static_cast<DWORD>(seconds) * 1000; };
    // The window first, brought to the front for the keys: the sequence
    // starts a second after it shows.
    HWND form;
    while (!(form = Installer()) || !::IsWindowVisible(form)) {
        if (late()) return 1;
        ::Sleep(1);
    }
    if (how == "alt-f4") ::SetForegroundWindow(form);
    while (::GetFileAttributesA(copy.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (late()) return 1;
        ::Sleep(1);
    }
    const DWORD seen = ::GetTickCount();
    if (how == "alt-f4") {
        TypeAltF4();
    } else {
        ::PostMessageA(form, WM_CLOSE, 0, 0);
    }
    // The copy still there once asked: the request came before the sequence
    // deleted it, so while it ran.
    const bool still = ::GetFileAttributesA(copy.c_str()) != INVALID_FILE_ATTRIBUTES;
    while (::GetFileAttributesA(copy.c_str()) != INVALID_FILE_ATTRIBUTES && !late()) ::Sleep(1);
    std::printf("asked=%s\ncopy-still-there=%d\ncopy-lasted-ms=%lu\n", how.c_str(), still ? 1 : 0,
                static_cast<unsigned long>(::GetTickCount() - seen));
    return 0;
}

bool ReadFile(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    std::size_t n;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return true;
}

uint32_t Le(const std::string& bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Where in the payload the byte to spoil lies: 0 for a byte of the first
// entry's data, N for the signature of the N-th central header; npos when
// the payload has no such header.
std::size_t DamagedByte(const std::string& payload, int header) {
    if (header == 0) return 100;
    const std::size_t end = payload.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos) return end;
    std::size_t at = Le(payload, end + 16, 4);
    for (int n = 1; n < header; ++n) {
        if (at + 46 > end || payload.compare(at, 4, std::string("PK\1\2", 4)) != 0)
            return std::string::npos;
        at += 46 + Le(payload, at + 28, 2) + Le(payload, at + 30, 2) + Le(payload, at + 32, 2);
    }
    return at + 46 <= end ? at + 2 : std::string::npos;
}

int Damage(const char* exePath, const char* payloadPath, const char* outPath, int header) {
    std::string exe, payload;
    if (!ReadFile(exePath, exe) || !ReadFile(payloadPath, payload) || payload.size() < 200) return 1;
    const std::size_t at = exe.find(payload);
    if (at == std::string::npos || exe.find(payload, at + 1) != std::string::npos) return 2;
    const std::size_t spoilt = DamagedByte(payload, header);
    if (spoilt == std::string::npos) return 3;
    exe[at + spoilt] = static_cast<char>(exe[at + spoilt] ^ 0x5A);
    FILE* f = std::fopen(outPath, "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(exe.data(), 1, exe.size(), f) == exe.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

struct TitledSearch {
    const std::string& title;
    const std::string& text;
    HWND found;
};

BOOL CALLBACK FindTitled(HWND w, LPARAM l) {
    auto* s = reinterpret_cast<TitledSearch*>(l);
    if (ClassOf(w) != "#32770" || !::IsWindowVisible(w) || TextOf(w) != s->title) return TRUE;
    for (HWND child : Descendants(w))
        if (TextOf(child).find(s->text) != std::string::npos) {
            s->found = w;
            return FALSE;
        }
    return TRUE;
}

// A visible message box of any process, by its title, whose text holds `text`.
HWND MessageBoxTitled(const std::string& title, const std::string& text) {
    TitledSearch search{title, text, nullptr};
    ::EnumWindows(FindTitled, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// One "boxline=" per line of the box's text, one "boxbutton=" per button.
int PrintMessage(const std::string& title, int seconds, const std::string& text) {
    HWND box = nullptr;
    for (int tenth = 0; !(box = MessageBoxTitled(title, text)) && tenth < seconds * 10; ++tenth)
        ::Sleep(100);
    if (!box) return 1;
    std::printf("boxtitle=%s\n", Utf8(TextOf(box)).c_str());
    for (HWND child : Descendants(box)) {
        const std::string content = TextOf(child);
        if (content.empty()) continue;
        if (ClassOf(child) == "Button") {
            std::printf("boxbutton=%d\n", ::GetDlgCtrlID(child));
            continue;
        }
        std::size_t start = 0;
        while (start <= content.size()) {
            std::size_t end = content.find_first_of("\r\n", start);
            if (end == std::string::npos) end = content.size();
            std::printf("boxline=%s\n", Utf8(content.substr(start, end - start)).c_str());
            start = content.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        }
    }
    return 0;
}

int Answer(const std::string& title, const std::string& button) {
    HWND box = MessageBoxTitled(title, "");
    const int id = button == "yes" ? IDYES : button == "no" ? IDNO : IDOK;
    if (!box || !::GetDlgItem(box, id)) return 1;
    ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
    return 0;
}

int Run(std::string command) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return 1;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 0;
}

int Hold(const std::string& path, int seconds, const std::string& readyFile) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    if (FILE* ready = std::fopen(readyFile.c_str(), "wb")) std::fclose(ready);
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    ::CloseHandle(file);
    return 0;
}

}  // namespace

int main() {
    // Wide arguments: the texts to look for are not in Wine's ANSI code page.
    int argc = 0;
    wchar_t** argw = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Cp1252(argw[i]));
    ::LocalFree(argw);
    const std::string command = argc > 1 ? args[1] : "";
    if (command == "state") return PrintState();
    if (command == "first-state" && argc == 4) return FirstState(std::atoi(args[2].c_str()), args[3]);
    if (command == "box") return PrintBox();
    if (command == "close-box") return CloseBox();
    if (command == "wait" && argc == 4) return Wait(args[2], std::atoi(args[3].c_str()));
    if (command == "click" && argc == 3) return Click(args[2]);
    if (command == "repaint" && argc == 3) return Repaint(std::atoi(args[2].c_str()));
    if (command == "close") return Close();
    if (command == "close-at-copy" && argc == 4 && (args[2] == "close" || args[2] == "alt-f4"))
        return CloseAtCopy(args[2], std::atoi(args[3].c_str()));
    if (command == "damage" && argc == 5)
        return Damage(args[2].c_str(), args[3].c_str(), args[4].c_str(), 0);
    if (command == "damage-directory" && argc == 6 && std::atoi(args[5].c_str()) > 0)
        return Damage(args[2].c_str(), args[3].c_str(), args[4].c_str(), std::atoi(args[5].c_str()));
    if (command == "message" && argc >= 3 && argc <= 5)
        return PrintMessage(args[2], argc > 3 ? std::atoi(args[3].c_str()) : 0, argc > 4 ? args[4] : "");
    if (command == "answer" && argc == 4) return Answer(args[2], args[3]);
    if (command == "run" && argc == 3) return Run(args[2]);
    if (command == "hold" && argc == 5) return Hold(args[2], std::atoi(args[3].c_str()), args[4]);
    std::fputs("usage: probe state | first-state SECONDS READY | box | close-box | wait TEXT SECONDS |"
               " click TEXT | repaint N | close | close-at-copy close|alt-f4 SECONDS |"
               " damage EXE PAYLOAD OUT |"
               " damage-directory EXE PAYLOAD OUT N | message TITLE [SECONDS [TEXT]] |"
               " answer TITLE yes|no|ok | run COMMAND | hold FILE SECONDS READY\n",
               stderr);
    return 64;
}
