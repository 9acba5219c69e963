// The progress protocol against a real window: WM_COMMAND through
// SendMessageA to a 16-bit handle, the percentage word at lParam, and the
// engine's own message pump. Windows only (built into engine_tests there).
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/engine_state.h"
#include "tests/engine/entry_testing.h"
#include "tests/engine/progress_sink.h"
#include "tests/support/display.h"

using namespace testing_support;
using namespace entry_testing;

namespace {

constexpr UINT kPosted = WM_APP + 1;

class WindowSink : public ProgressSink {
public:
    WindowSink() {
        static const ATOM atom = [] {
            WNDCLASSA wc = {};
            wc.lpfnWndProc = Proc;
            wc.hInstance = ::GetModuleHandleA(nullptr);
            wc.lpszClassName = "KivProgressTestWindow";
            return ::RegisterClassA(&wc);
        }();
        EXPECT_NE(atom, 0);
        hwnd_ = ::CreateWindowA("KivProgressTestWindow", "progress", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                100, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(hwnd_, nullptr);
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~WindowSink() override { ::DestroyWindow(hwnd_); }

    uint16_t Handle() const override {
        return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(hwnd_) & 0xFFFF);
    }
    HWND Full() const { return hwnd_; }

    std::function<void()> onPosted;  // runs when kPosted is dispatched
    int posted = 0;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<WindowSink*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self && msg == WM_COMMAND) {
            self->Receive(static_cast<int16_t>(wParam), reinterpret_cast<uint16_t*>(lParam));
            return 0;
        }
        if (self && msg == kPosted) {
            ++self->posted;
            if (self->onPosted) self->onPosted();
            return 0;
        }
        return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    }

    HWND hwnd_ = nullptr;
};

std::unique_ptr<ProgressSink> MakeWindowSink() { return std::make_unique<WindowSink>(); }

INSTANTIATE_TEST_SUITE_P(Window, ProgressProtocol, ::testing::Values(&MakeWindowSink));

// Tests with a real window, which needs a display.
class ProgressWindow : public ::testing::Test {
protected:
    void SetUp() override { KIV_SKIP_WITHOUT_DISPLAY(); }
};

// The engine keeps only the low word of the handle; user32 must take it.
TEST_F(ProgressWindow, SixteenBitHandleReachesTheWindow) {
    WindowSink sink;
    HWND low = reinterpret_cast<HWND>(static_cast<uintptr_t>(sink.Handle()));
    if ((reinterpret_cast<uintptr_t>(sink.Full()) >> 16) == 0)
        GTEST_SKIP() << "this window's handle fits 16 bits already: nothing to show";
    uint16_t word = 42;
    ::SendMessageA(low, WM_COMMAND, static_cast<WPARAM>(static_cast<intptr_t>(int16_t{-7})),
                   reinterpret_cast<LPARAM>(&word));
    EXPECT_EQ(sink.seen, std::vector<uint16_t>{42});
    EXPECT_EQ(sink.commands, std::vector<int16_t>{-7});
}

// Messages waiting in the queue are dispatched by the engine's pump during
// the extraction, and a handler that starts another extraction is refused.
TEST_F(ProgressWindow, EnginePumpDispatchesQueuedMessages) {
    TempDir dir;
    CurrentDirGuard cwd;
    HostDefaultsGuard hooks;
    const Bytes content = TextBytes(100000, 31);
    Archive a = WriteArchive(dir, {zipw::Stored("a.txt", content)});
    WindowSink sink;
    UnzipResult nested = urOk;
    sink.onPosted = [&] { nested = Unzip(a.path, dir / "nested.txt"); };
    ASSERT_TRUE(::PostMessageA(sink.Full(), kPosted, 0, 0));
    EXPECT_EQ(Unzip(a.path, dir / "a.txt", 0, 0, sink.Handle(), 5), urOk);
    EXPECT_EQ(sink.posted, 1);
    EXPECT_EQ(nested, urBusy);
    EXPECT_FALSE(Exists(dir / "nested.txt"));
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "a.txt", got));
    EXPECT_EQ(got, content);
    MSG msg;
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // the queue was emptied
}

// A quit message met by the engine's pump goes back to the queue with its
// exit code: the caller's own loop still ends on it after the extraction.
TEST_F(ProgressWindow, QuitMessageSurvivesTheEnginePump) {
    TempDir dir;
    CurrentDirGuard cwd;
    HostDefaultsGuard hooks;
    const Bytes content = TextBytes(100000, 33);
    Archive a = WriteArchive(dir, {zipw::Stored("a.txt", content), zipw::Stored("b.txt", content)});
    WindowSink sink;
    ASSERT_TRUE(::PostMessageA(sink.Full(), kPosted, 0, 0));
    ::PostQuitMessage(7);
    // Several pumps in each entry, two entries: the quit is taken and put back each time.
    EXPECT_EQ(Unzip(a.path, dir / "a.txt", 0, static_cast<int32_t>(a.offsets[0])), urOk);
    EXPECT_EQ(Unzip(a.path, dir / "b.txt", 0, static_cast<int32_t>(a.offsets[1])), urOk);
    EXPECT_EQ(sink.posted, 1);  // what was queued before it was still dispatched
    Bytes got;
    ASSERT_TRUE(ReadAll(dir / "b.txt", got));
    EXPECT_EQ(got, content);

    // Peeked rather than waited for, so that a lost quit fails instead of hanging.
    MSG msg = {};
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was lost";
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // taken once, by the loop
}

}  // namespace

namespace {

// The abort key through the real key state: a key pressed with SendInput is
// down for GetAsyncKeyState until released.
void PressKey(WORD vk, bool down) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ::SendInput(1, &in, sizeof in);
}

TEST(AbortKeyWin32, RealKeyDownStopsTheCopy) {
    TempDir dir;
    CurrentDirGuard cwd;
    HostDefaultsGuard hooks;
    Archive a = WriteArchive(dir, {zipw::Stored("a.txt", TextBytes(100000, 32))});
    PressKey(VK_F9, true);
    const bool down = (::GetAsyncKeyState(VK_F9) & 0x8000) != 0;
    if (!down) {
        PressKey(VK_F9, false);
        GTEST_SKIP() << "injected key presses do not reach GetAsyncKeyState here";
    }
    EXPECT_EQ(Unzip(a.path, dir / "a.txt", 0, 0, 0, VK_F9), urUserAbort);
    EXPECT_FALSE(Exists(dir / "a.txt"));
    PressKey(VK_F9, false);
    EXPECT_EQ(::GetAsyncKeyState(VK_F9) & 0x8000, 0);
    EXPECT_EQ(Unzip(a.path, dir / "a.txt", 0, 0, 0, VK_F9), urOk);
}

}  // namespace
