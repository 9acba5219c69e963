// The window layer's form and controls over the Win32 API: a borderless form
// built from a table of component descriptions, a bevelled panel, transparent
// labels (STATIC), flat buttons (owner-drawn BUTTON) with the hand cursor, a
// progress bar (msctls_progress32), timers and the animated GIF image. Real
// child windows, so that accessibility tools can read texts and states.
// Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/gif/gif.h"

namespace gui {

// Colours as COLORREF (0x00BBGGRR); kSystem | index names a system colour.
using Colour = COLORREF;
constexpr Colour kSystem = 0xFF000000u;
constexpr Colour Rgb(int r, int g, int b) {
    return static_cast<Colour>(r | (g << 8) | (b << 16));
}
constexpr Colour kNavy = Rgb(0, 0, 128);
constexpr Colour kRed = Rgb(255, 0, 0);
constexpr Colour kButtonFace = kSystem | COLOR_BTNFACE;
constexpr Colour kWindowText = kSystem | COLOR_WINDOWTEXT;

enum class Kind { Panel, Label, ProgressBar, SpeedButton, Image, Timer };

struct FontSpec {
    const char* face = nullptr;  // null: the parent's font
    int height = 0;              // character height in pixels at 96 dpi
    Colour colour = kWindowText;
    bool bold = false;
};

// One row of a window description. Rows are created in table order; a row's
// parent is named, and must come before it (null: the form itself).
struct ControlSpec {
    const char* name;
    Kind kind;
    const char* parent;
    int left, top, width, height;
    const char* text;        // caption; for an image, the name of its GIF resource
    FontSpec font;
    Colour colour;           // background (panel)
    bool enabled;
    int value;               // panel: bevel width; progress bar: maximum; timer: interval (ms)
};

struct FormSpec {
    const char* className;   // window class, also how tools find the window
    int clientWidth, clientHeight;
    Colour colour;
    FontSpec font;
};

class Form;

class Control {
public:
    Control(Form& form, const ControlSpec& spec);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const ControlSpec& Spec() const { return spec_; }
    HWND Handle() const { return hwnd_; }
    // The control's rectangle in its parent's client area.
    RECT Bounds() const { return bounds_; }

    void SetEnabled(bool enabled);
    bool Enabled() const;
    void SetCaption(const std::string& text);
    std::string Caption() const;
    // Progress bar position.
    void SetPosition(int position);
    int Position() const;
    // Redraws the control now, with what lies beneath it (labels are transparent).
    void Refresh();

    std::function<void()> OnClick;

private:
    friend class Form;
    friend class Image;
    Form& form_;
    const ControlSpec& spec_;
    RECT bounds_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
};

// A timer of the window layer: fires OnTimer every interval while enabled.
class Timer {
public:
    explicit Timer(unsigned intervalMs) : interval_(intervalMs) {}
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const { return id_ != 0; }
    void SetInterval(unsigned intervalMs);

    std::function<void()> OnTimer;

private:
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD);
    unsigned interval_;
    UINT_PTR id_ = 0;
};

// The image control: draws its GIF picture transparently over its parent and
// plays the animation in a loop by itself.
class Image {
public:
    explicit Image(Control& where) : where_(where) {}
    // Loads the picture from a GIF resource of the running executable; false
    // (and an empty image) when it is missing or cannot be decoded.
    bool LoadResource(const char* name);
    bool Load(const uint8_t* data, std::size_t size);
    // Draws the current frame at the control's place on a device context.
    void Draw(HDC dc) const;
    std::size_t FrameCount() const { return frames_.size(); }

private:
    void Advance();
    struct Bitmaps;
    Control& where_;
    gif::Animation animation_;
    std::vector<std::shared_ptr<Bitmaps>> frames_;
    std::size_t current_ = 0;
    int passes_ = 0;
    Timer timer_{100};
};

class Form {
public:
    Form(const FormSpec& spec, const ControlSpec* table, std::size_t count);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND Handle() const { return hwnd_; }
    Control& Find(const char* name);
    Timer& FindTimer(const char* name);
    Image* FindImage(const char* name);

    // Shows the form centred on the screen.
    void Show();
    // True: the form never fills its own background.
    void SetClearBrush(bool clear) { clearBrush_ = clear; }

    // Asks the form to close, as the system's close command does (posted).
    void Close();

    // Events.
    std::function<void()> OnPaint;
    // Asked before the form closes; false keeps it open.
    std::function<bool()> OnCloseQuery;

    // The window procedures of the form and of its panels.
    static LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);

private:
    friend class Control;
    friend class Image;
    struct TimerRow {
        std::string name;
        std::unique_ptr<Timer> timer;
    };
    Control* ControlOf(HWND hwnd);
    LRESULT PanelMessage(Control& panel, UINT message, WPARAM w, LPARAM l);
    void PaintPanel(Control& panel, HDC dc);

    const FormSpec& spec_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    bool clearBrush_ = false;
    std::vector<std::unique_ptr<Control>> controls_;
    std::vector<TimerRow> timers_;
    std::vector<std::pair<Control*, std::unique_ptr<Image>>> images_;
};

}  // namespace gui
