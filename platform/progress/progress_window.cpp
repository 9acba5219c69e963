// Both implementations of the progress receiver.
#include "platform/progress/progress_window.h"

#ifdef _WIN32

#include <windows.h>
#include <io.h>
#include <cstdio>

namespace host {

namespace {

constexpr char kClassName[] = "KivProgressReceiver";

// Only WM_COMMAND is handled: the low word of wParam reaches the receiver as a signed 16-bit
// value, and lParam as a pointer to 16-bit words. Every other message gets the default handling.
LRESULT CALLBACK ReceiverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        // This is the pointer that the constructor stores after creating the window; until then it
        // reads 0, so an earlier message reaches no receiver.
        auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self && self->receiver)
            self->receiver(self->context, static_cast<int16_t>(LOWORD(wParam)),
                           reinterpret_cast<uint16_t*>(lParam));
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// The window keeps `this`, which is why copying is deleted: a copy would leave the window calling
// the original object.
ProgressWindow::ProgressWindow(ProgressReceiver r, void* c) : receiver(r), context(c) {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA cls = {};
    cls.lpfnWndProc = ReceiverProc;
    cls.hInstance = instance;
    cls.lpszClassName = kClassName;
    ::RegisterClassA(&cls);  // fails harmlessly when already registered
    // HWND_MESSAGE makes a message-only window, which is never shown and exists only to receive
    // messages.
    HWND window = ::CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    instance, nullptr);
    // On failure native_ and handle_ both stay 0, so Handle() reports that there is no receiver
    // and the destructor destroys nothing.
    if (!window) return;
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    native_ = reinterpret_cast<intptr_t>(window);
    // The engine names windows by 16 bits; user32 resolves a handle by its low word.
    handle_ = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(window) & 0xFFFF);
}

ProgressWindow::~ProgressWindow() {
    if (native_) ::DestroyWindow(reinterpret_cast<HWND>(native_));
}

bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace host

#else

#include <unistd.h>

namespace host {

namespace {
constexpr uint16_t kMadeUpHandle = 0x4B56;  // "KV": any non-zero value will do
}

ProgressWindow::ProgressWindow(ProgressReceiver r, void* c) : receiver(r), context(c) {
    // Every instance registers under the same fixed handle, and the destructor unregisters that
    // handle.
    RegisterProgressReceiver(kMadeUpHandle, r, c);
    handle_ = kMadeUpHandle;
}

ProgressWindow::~ProgressWindow() {
    UnregisterProgressReceiver(kMadeUpHandle);
    (void)native_;
}

// Descriptor 2 is standard error.
bool StderrIsTerminal() { return ::isatty(2) != 0; }

}  // namespace host

#endif
