// The end-to-end test's eyes and hands on the installer's window, from
// another process, as an accessibility tool would see it:
//   probe state               the window's texts, button states and progress
//   probe wait TEXT SECONDS    waits until the status line reads TEXT, or an
//                              error box shows (exit 2), or time runs out (exit 1)
//   probe box                  the error box's title and texts (exit 1: none)
//   probe close-box            presses the error box's OK button
//   probe click TEXT           clicks the button that reads TEXT
//   probe repaint N            forces N full repaints of the window
// Texts are printed in UTF-8, one "key=value" a line.
#include <windows.h>

#include <commctrl.h>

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

std::string FromUtf8(const char* utf8) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], n);
    int m = ::WideCharToMultiByte(1252, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(m), '\0');
    ::WideCharToMultiByte(1252, 0, wide.c_str(), -1, &out[0], m, nullptr, nullptr);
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

std::vector<HWND> Descendants(HWND parent) {
    std::vector<HWND> all;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM l) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND Installer() { return ::FindWindowA("TForm1", nullptr); }

// The error box: a dialog of the installer's process.
HWND ErrorBox() {
    HWND form = Installer();
    if (!form) return nullptr;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(form, &pid);
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(w, &owner);
            if (owner == s->pid && ClassOf(w) == "#32770" && ::IsWindowVisible(w)) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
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

int Wait(const char* utf8Status, int seconds) {
    const std::string wanted = FromUtf8(utf8Status);
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        if (HWND form = Installer()) {
            if (ErrorBox()) return 2;
            if (Read(form).status == wanted) return 0;
        }
        ::Sleep(100);
    }
    return 1;
}

int Click(const char* utf8Text) {
    const std::string wanted = FromUtf8(utf8Text);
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

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "state") return PrintState();
    if (command == "box") return PrintBox();
    if (command == "close-box") return CloseBox();
    if (command == "wait" && argc == 4) return Wait(argv[2], std::atoi(argv[3]));
    if (command == "click" && argc == 3) return Click(argv[2]);
    if (command == "repaint" && argc == 3) return Repaint(std::atoi(argv[2]));
    std::fputs("usage: probe state | box | close-box | wait TEXT SECONDS | click TEXT | repaint N\n",
               stderr);
    return 64;
}
