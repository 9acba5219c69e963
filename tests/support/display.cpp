#include "tests/support/display.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_support {

bool CanCreateWindows() {
#ifdef _WIN32
    // Asked once: a hidden pop-up of a system class, destroyed at once.
    static const bool can = [] {
        HWND probe = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       ::GetModuleHandleA(nullptr), nullptr);
        if (!probe) return false;
        ::DestroyWindow(probe);
        return true;
    }();
    return can;
#else
    return true;
#endif
}

}  // namespace testing_support
