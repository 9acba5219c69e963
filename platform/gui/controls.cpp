/*
 * Builds the window layer on Win32 from a table of ControlSpec rows: a Form creates its popup
 * window, then one child window per row, and owns the Control, Timer and Image objects behind
 * them. Window procedures find their objects through GWLP_USERDATA: the Form pointer arrives
 * through the creation parameters, and each Control pointer is stored right after its window is
 * made. Panels paint their background, bevel and images off screen in one pass. Labels are
 * transparent statics, so changing them repaints the parent's area. Every event handler runs
 * through RunHandler, so no exception reaches the system's window code.
 */
#ifdef _WIN32

#include "platform/gui/controls.h"

#include <commctrl.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/gui/application.h"

namespace gui {

namespace {

constexpr char kPanelClass[] = "KivPanel";
constexpr int kFirstControlId = 100;

// A colour with the kSystem bit set carries a GetSysColor index in its low byte; any other value
// is used as a COLORREF as it stands.
COLORREF Resolve(Colour c) {
    return (c & kSystem) ? ::GetSysColor(static_cast<int>(c & 0xFF)) : c;
}

HFONT MakeFont(const FontSpec& font) {
    // A negative height asks GDI for that character height rather than that cell height.
    return ::CreateFontA(-font.height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                         FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                         DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font.face);
}

// A memory device context with a bitmap selected, released on every way out.
class MemoryDc {
public:
    // Selecting the bitmap keeps the old one in old_, so the destructor can put it back first; GDI
    // does not delete a bitmap that is still selected.
    MemoryDc(HDC like, int w, int h)
        : dc_(::CreateCompatibleDC(like)), bitmap_(::CreateCompatibleBitmap(like, w, h)) {
        old_ = ::SelectObject(dc_, bitmap_);
    }
    ~MemoryDc() {
        ::SelectObject(dc_, old_);
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

// Both classes share the instance and the arrow cursor; only the form's class gets the icon, and
// panels get their own procedure.
void RegisterClasses(HINSTANCE instance, const FormSpec& spec) {
    WNDCLASSA wc = {};
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hIcon = ::LoadIconA(instance, "MAINICON");
    wc.lpfnWndProc = Form::FormProc;
    wc.lpszClassName = spec.className;
    ::RegisterClassA(&wc);  // fails harmlessly when already registered
    wc.hIcon = nullptr;
    wc.lpfnWndProc = Form::PanelProc;
    wc.lpszClassName = kPanelClass;
    ::RegisterClassA(&wc);
}

}  // namespace

// ---------------------------------------------------------------- timers

namespace {
// A function-local static, so the map exists as soon as any timer first uses it. It maps each live
// thread-timer id to its Timer, because SetTimer with no window calls Fire with only the id.
std::map<UINT_PTR, Timer*>& LiveTimers() {
    static std::map<UINT_PTR, Timer*> timers;
    return timers;
}
}  // namespace

// Stopping here removes the map entry, so a tick that arrives later never reaches a destroyed
// Timer.
Timer::~Timer() { SetEnabled(false); }

void Timer::SetEnabled(bool enabled) {
    if (enabled == Enabled()) return;
    if (enabled) {
        // With no window, SetTimer picks a new id each time; 0 means it failed, and then nothing
        // is recorded.
        id_ = ::SetTimer(nullptr, 0, interval_, &Timer::Fire);
        if (id_ != 0) LiveTimers()[id_] = this;
    } else {
        ::KillTimer(nullptr, id_);
        LiveTimers().erase(id_);
        id_ = 0;
    }
}

// The restart makes the new interval count from now. Image::Advance relies on this to give each
// frame its own delay.
void Timer::SetInterval(unsigned intervalMs) {
    interval_ = intervalMs;
    if (Enabled()) {
        SetEnabled(false);
        SetEnabled(true);
    }
}

void CALLBACK Timer::Fire(HWND, UINT, UINT_PTR id, DWORD) {
    // A tick already queued when its timer was stopped finds nothing here.
    auto it = LiveTimers().find(id);
    if (it == LiveTimers().end() || !it->second->OnTimer) return;
    Timer* timer = it->second;
    RunHandler([timer] { timer->OnTimer(); });
}

// ---------------------------------------------------------------- image

// One frame as GDI draws it transparently: the colours, black where
// transparent, and a monochrome mask, white where transparent.
struct Image::Bitmaps {
    // Both bitmaps are freed when the last shared_ptr to this frame goes.
    HBITMAP colour = nullptr;
    HBITMAP mask = nullptr;
    ~Bitmaps() {
        if (colour) ::DeleteObject(colour);
        if (mask) ::DeleteObject(mask);
    }
};

// The picture is a resource of type "GIF" in the running executable; this returns false when it is
// absent or empty.
bool Image::LoadResource(const char* name) {
    HMODULE self = ::GetModuleHandleA(nullptr);
    HRSRC found = ::FindResourceA(self, name, "GIF");
    if (!found) return false;
    HGLOBAL loaded = ::LoadResource(self, found);
    DWORD size = ::SizeofResource(self, found);
    if (!loaded || size == 0) return false;
    return Load(static_cast<const uint8_t*>(::LockResource(loaded)), size);
}

// Stops any running animation and drops the old frames before decoding, so a failed decode leaves
// no stale frames playing.
bool Image::Load(const uint8_t* data, std::size_t size) {
    timer_.SetEnabled(false);
    frames_.clear();
    current_ = 0;
    passes_ = 0;
    std::string error;
    if (!gif::Decode(data, size, animation_, error)) return false;
    const int w = animation_.width, h = animation_.height;
    // Example: a width of 20 gives (35 / 16) * 2 = 4 bytes per mask row, so 32 bits hold 20
    // pixels.
    const int maskStride = ((w + 15) / 16) * 2;  // monochrome rows are WORD-aligned
    for (const gif::Frame& frame : animation_.frames) {
        auto bitmaps = std::make_shared<Bitmaps>();
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        // The DIB is 32-bit top-down, so pixel (x, y) is at y * w + x, and 0x00RRGGBB is its
        // memory layout.
        bitmaps->colour = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmaps->colour) return false;
        std::vector<uint8_t> mask(std::size_t(maskStride) * h, 0);
        auto* out = static_cast<uint32_t*>(bits);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = frame.pixels[std::size_t(y) * w + x];
                // Transparent pixels are black in the colour bitmap and set in the mask; Draw
                // needs both for its AND then OR. Example: x = 10 sets bit 0x80 >> 2 = 0x20 of row
                // byte 1.
                const bool transparent = (p >> 24) == 0;
                out[std::size_t(y) * w + x] = transparent ? 0 : (p & 0xFFFFFF);
                if (transparent) mask[std::size_t(y) * maskStride + x / 8] |= 0x80 >> (x % 8);
            }
        bitmaps->mask = ::CreateBitmap(w, h, 1, 1, mask.data());
        if (!bitmaps->mask) return false;
        frames_.push_back(bitmaps);
    }
    // The control sizes itself to its picture.
    where_.bounds_.right = where_.bounds_.left + w;
    where_.bounds_.bottom = where_.bounds_.top + h;
    // A single frame needs no timer and stays still.
    if (frames_.size() > 1) {
        timer_.OnTimer = [this] { Advance(); };
        const uint16_t delay = animation_.frames[0].delay;
        // Delays are in hundredths of a second. 0 and 1 become 100 ms; for example 5 becomes 50
        // ms.
        timer_.SetInterval(delay < 2 ? 100 : delay * 10u);  // as browsers pace 0 and 1
        timer_.SetEnabled(true);
    }
    return true;
}

// Moves to the next frame and restarts the timer with that frame's delay. passes_ counts complete
// runs. A loop count of n plays n + 1 times; with loopCount 1, the first wrap gives passes_ 1 and
// plays again, and the second gives 2 and stops. When looping ends, the timer stops and the last
// frame stays.
void Image::Advance() {
    std::size_t next = current_ + 1;
    if (next == frames_.size()) {
        ++passes_;
        const bool again = animation_.loopCount == 0 ||
                           (animation_.loopCount > 0 && passes_ <= animation_.loopCount);
        if (!again) {
            timer_.SetEnabled(false);
            return;
        }
        next = 0;
    }
    current_ = next;
    const uint16_t delay = animation_.frames[current_].delay;
    timer_.SetInterval(delay < 2 ? 100 : delay * 10u);
    // The image has no window of its own, so its area of the parent is invalidated and the
    // parent's paint draws it.
    HWND parent = where_.form_.Find(where_.spec_.parent).Handle();
    ::InvalidateRect(parent, &where_.bounds_, FALSE);
}

// Draws the current frame at its bounds, in the coordinates of the DC it is given.
void Image::Draw(HDC dc) const {
    if (frames_.empty()) return;
    const Bitmaps& b = *frames_[current_];
    HDC src = ::CreateCompatibleDC(dc);
    const RECT& r = where_.bounds_;
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Black text and a white background make the mask turn opaque pixels (bit 0) black and
    // transparent ones (bit 1) white. AND then clears only the opaque pixels, and OR adds colour
    // there, over black.
    COLORREF oldText = ::SetTextColor(dc, RGB(0, 0, 0));
    COLORREF oldBack = ::SetBkColor(dc, RGB(255, 255, 255));
    HGDIOBJ old = ::SelectObject(src, b.mask);
    ::BitBlt(dc, r.left, r.top, w, h, src, 0, 0, SRCAND);      // clear the opaque pixels
    ::SelectObject(src, b.colour);
    ::BitBlt(dc, r.left, r.top, w, h, src, 0, 0, SRCPAINT);    // and paint them
    ::SelectObject(src, old);
    ::SetTextColor(dc, oldText);
    ::SetBkColor(dc, oldBack);
    ::DeleteDC(src);
}

// ---------------------------------------------------------------- controls

Control::Control(Form& form, const ControlSpec& spec)
    : form_(form), spec_(spec),
      bounds_{spec.left, spec.top, spec.left + spec.width, spec.top + spec.height} {}

// Only rows with their own font face create font_; the form's shared font is deleted by the Form.
Control::~Control() {
    if (font_) ::DeleteObject(font_);
}

void Control::SetEnabled(bool enabled) {
    if (hwnd_) ::EnableWindow(hwnd_, enabled);
}

// A control without a window, such as an image, reads as disabled.
bool Control::Enabled() const { return hwnd_ && ::IsWindowEnabled(hwnd_); }

void Control::SetCaption(const std::string& text) {
    if (!hwnd_) return;
    ::SetWindowTextA(hwnd_, text.c_str());
    // A transparent label leaves its old text behind unless its background
    // is repainted too.
    if (spec_.kind == Kind::Label)
        ::RedrawWindow(::GetParent(hwnd_), &bounds_, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// One extra character leaves room for the terminator. The string is then cut to the count actually
// copied, which can be shorter.
std::string Control::Caption() const {
    if (!hwnd_) return std::string();
    int n = ::GetWindowTextLengthA(hwnd_);
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    n = ::GetWindowTextA(hwnd_, &text[0], n + 1);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Meaningful only for progress bars; other windows ignore the message.
void Control::SetPosition(int position) {
    if (hwnd_) ::SendMessageA(hwnd_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int Control::Position() const {
    return hwnd_ ? static_cast<int>(::SendMessageA(hwnd_, PBM_GETPOS, 0, 0)) : 0;
}

// A label is redrawn through its parent's area, because its background is whatever the parent
// painted there.
void Control::Refresh() {
    if (!hwnd_) return;
    if (spec_.kind == Kind::Label)
        ::RedrawWindow(::GetParent(hwnd_), &bounds_, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    else
        ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// ---------------------------------------------------------------- form

Form::Form(const FormSpec& spec, const ControlSpec* table, std::size_t count) : spec_(spec) {
    // The Form pointer is passed as the creation parameter; FormProc stores it at WM_NCCREATE so
    // later messages find it.
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    RegisterClasses(instance, spec);
    font_ = MakeFont(spec.font);
    hwnd_ = ::CreateWindowExA(WS_EX_APPWINDOW, spec.className, "", WS_POPUP | WS_CLIPCHILDREN, 0,
                              0, spec.clientWidth, spec.clientHeight, nullptr, nullptr, instance,
                              this);
    // Each row's ID is kFirstControlId plus its table index, so timer and image rows also use up
    // numbers. A parent is found by name, so it must come earlier in the table; otherwise Find
    // throws.
    if (!hwnd_) throw std::runtime_error("Impossible de créer la fenêtre");

    for (std::size_t i = 0; i < count; ++i) {
        const ControlSpec& row = table[i];
        // For a timer row, value is its interval in milliseconds. It gets no window and no
        // Control.
        if (row.kind == Kind::Timer) {
            timers_.push_back(TimerRow{row.name, std::make_unique<Timer>(row.value)});
            timers_.back().timer->SetEnabled(row.enabled);
            continue;
        }
        controls_.push_back(std::make_unique<Control>(*this, row));
        Control& c = *controls_.back();
        HWND parent = row.parent ? Find(row.parent).Handle() : hwnd_;
        const HMENU id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i));
        DWORD style = WS_CHILD | WS_VISIBLE | (row.enabled ? 0 : WS_DISABLED);
        const char* windowClass = nullptr;
        switch (row.kind) {
        case Kind::Panel: windowClass = kPanelClass; break;
        case Kind::Label: windowClass = "STATIC"; style |= SS_CENTER | SS_NOPREFIX; break;
        case Kind::ProgressBar: windowClass = PROGRESS_CLASSA; break;
        case Kind::SpeedButton: windowClass = "BUTTON"; style |= BS_OWNERDRAW; break;
        // An image gets a Control, so Find and the image's parent lookup work, but no window. A
        // missing resource just leaves it blank.
        case Kind::Image: break;  // drawn by its parent, like a label would be
        case Kind::Timer: break;
        }
        if (row.kind == Kind::Image) {
            images_.emplace_back(&c, std::make_unique<Image>(c));
            if (row.text) images_.back().second->LoadResource(row.text);
            continue;
        }
        c.hwnd_ = ::CreateWindowExA(0, windowClass, row.text ? row.text : "", style, row.left,
                                    row.top, row.width, row.height, parent, id, instance, nullptr);
        if (!c.hwnd_) throw std::runtime_error(std::string("Impossible de créer ") + row.name);
        ::SetWindowLongPtrA(c.hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&c));
        HFONT font = font_;
        if (row.font.face) {
            c.font_ = MakeFont(row.font);
            font = c.font_;
        }
        ::SendMessageA(c.hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // For a progress bar, value is the top of its range; the bar starts at 0.
        if (row.kind == Kind::ProgressBar) {
            ::SendMessageA(c.hwnd_, PBM_SETRANGE32, 0, row.value);
            ::SendMessageA(c.hwnd_, PBM_SETPOS, 0, 0);
        }
    }
}

// Clearing the form's user data first makes FormProc pass every teardown message, WM_DESTROY
// included, to the default procedure. Child windows go with their parent, and images are released
// before the Controls they refer to.
Form::~Form() {
    if (::IsWindow(hwnd_)) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);  // no more events once tearing down
        ::DestroyWindow(hwnd_);
    }
    images_.clear();
    timers_.clear();
    controls_.clear();
    if (font_) ::DeleteObject(font_);
}

// A linear search by name over the window controls, which include images; it throws when no row
// has that name.
Control& Form::Find(const char* name) {
    for (auto& c : controls_)
        if (std::strcmp(c->spec_.name, name) == 0) return *c;
    throw std::logic_error(std::string("no control named ") + name);
}

Timer& Form::FindTimer(const char* name) {
    for (auto& t : timers_)
        if (t.name == name) return *t.timer;
    throw std::logic_error(std::string("no timer named ") + name);
}

// Unlike Find, this returns null when no image row has that name.
Image* Form::FindImage(const char* name) {
    for (auto& i : images_)
        if (std::strcmp(i.first->spec_.name, name) == 0) return i.second.get();
    return nullptr;
}

void Form::Show() {
    // Centres the form on the primary screen.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - spec_.clientWidth) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - spec_.clientHeight) / 2;
    ::SetWindowPos(hwnd_, nullptr, x, y, spec_.clientWidth, spec_.clientHeight,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
}

// Posted rather than sent, so the close goes through WM_CLOSE and OnCloseQuery later, from the
// message loop.
void Form::Close() { ::PostMessageA(hwnd_, WM_CLOSE, 0, 0); }

// Only windows under this form's top-level window count; for them, the user data is the Control
// stored when the form was built.
Control* Form::ControlOf(HWND hwnd) {
    if (!hwnd || ::GetAncestor(hwnd, GA_ROOT) != hwnd_) return nullptr;
    return reinterpret_cast<Control*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK Form::FormProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    // WM_NCCREATE is the first message that carries the creation parameters. Messages before it
    // find no Form and go to the default procedure.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(l);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    Form* form = reinterpret_cast<Form*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form) return ::DefWindowProcA(hwnd, message, w, l);
    switch (message) {
    case WM_ERASEBKGND:
        // With clearBrush_ set the background is not painted here; returning 1 still tells the
        // system it was erased.
        if (form->clearBrush_) return 1;
        {
            RECT r;
            ::GetClientRect(hwnd, &r);
            HBRUSH brush = ::CreateSolidBrush(Resolve(form->spec_.colour));
            ::FillRect(reinterpret_cast<HDC>(w), &r, brush);
            ::DeleteObject(brush);
        }
        return 1;
    // BeginPaint and EndPaint validate the area, so WM_PAINT is not sent again; any drawing is
    // left to OnPaint.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        ::BeginPaint(hwnd, &ps);
        ::EndPaint(hwnd, &ps);
        if (form->OnPaint) RunHandler([form] { form->OnPaint(); });
        return 0;
    }
    // Returning 0 keeps the window open. If the handler throws, canClose stays true and the window
    // closes. Breaking out lets the default procedure destroy the window.
    case WM_CLOSE:
        if (form->OnCloseQuery) {
            bool canClose = true;
            RunHandler([form, &canClose] { canClose = form->OnCloseQuery(); });
            if (!canClose) return 0;
        }
        break;
    case WM_DESTROY:
        ::PostQuitMessage(0);  // closing the main window ends the program
        return 0;
    }
    return ::DefWindowProcA(hwnd, message, w, l);
}

// A panel's user data is set only after CreateWindowExA returns, so its creation messages go to
// the default procedure.
LRESULT CALLBACK Form::PanelProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* panel = reinterpret_cast<Control*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!panel) return ::DefWindowProcA(hwnd, message, w, l);
    return panel->form_.PanelMessage(*panel, message, w, l);
}

LRESULT Form::PanelMessage(Control& panel, UINT message, WPARAM w, LPARAM l) {
    HWND hwnd = panel.hwnd_;
    switch (message) {
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT fills everything, off screen
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        PaintPanel(panel, dc);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    // Labels draw with a transparent background and a null brush, so the panel shows through.
    case WM_CTLCOLORSTATIC: {
        Control* label = ControlOf(reinterpret_cast<HWND>(l));
        HDC dc = reinterpret_cast<HDC>(w);
        ::SetBkMode(dc, TRANSPARENT);
        if (label) ::SetTextColor(dc, Resolve(label->spec_.font.colour));
        return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
    }
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(l);
        // Only owner-drawn buttons of this form are drawn here; others get the default handling.
        Control* button = ControlOf(item->hwndItem);
        if (!button) break;
        HDC dc = item->hDC;
        RECT r = item->rcItem;
        HBRUSH face = ::CreateSolidBrush(Resolve(panel.spec_.colour));
        ::FillRect(dc, &r, face);
        ::DeleteObject(face);
        // Flat: no frame at rest, a sunken one while pressed.
        if (item->itemState & ODS_SELECTED) ::DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
        HGDIOBJ oldFont = ::SelectObject(dc, button->font_ ? button->font_ : font_);
        ::SetBkMode(dc, TRANSPARENT);
        std::string text = button->Caption();
        const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
        if (item->itemState & ODS_DISABLED) {
            // Embossed, as a disabled flat button shows.
            RECT lit = r;
            ::OffsetRect(&lit, 1, 1);
            ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
            ::DrawTextA(dc, text.c_str(), -1, &lit, format);
            ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
        } else {
            ::SetTextColor(dc, Resolve(button->spec_.font.colour));
        }
        // Pressed text moves one pixel right and down, matching the sunken edge.
        if (item->itemState & ODS_SELECTED) ::OffsetRect(&r, 1, 1);
        ::DrawTextA(dc, text.c_str(), -1, &r, format);
        ::SelectObject(dc, oldFont);
        return TRUE;
    }
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED) {
            Control* button = ControlOf(reinterpret_cast<HWND>(l));
            // A click on a disabled button, or one with no handler, falls through to the default
            // procedure.
            if (button && button->Enabled() && button->OnClick) {
                RunHandler([button] { button->OnClick(); });
                return 0;
            }
        }
        break;
    case WM_SETCURSOR: {
        // For WM_SETCURSOR, w is the window under the cursor; speed buttons show the hand cursor.
        Control* over = ControlOf(reinterpret_cast<HWND>(w));
        if (over && over->spec_.kind == Kind::SpeedButton) {
            ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_HAND)));
            return TRUE;
        }
        break;
    }
    }
    return ::DefWindowProcA(hwnd, message, w, l);
}

// Paints the whole panel into a memory bitmap of its client size, then copies it in one BitBlt, so
// the bevel and images do not flicker.
void Form::PaintPanel(Control& panel, HDC dc) {
    RECT client;
    ::GetClientRect(panel.hwnd_, &client);
    MemoryDc off(dc, client.right, client.bottom);
    HDC m = off.Get();
    HBRUSH face = ::CreateSolidBrush(Resolve(panel.spec_.colour));
    ::FillRect(m, &client, face);
    ::DeleteObject(face);

    // Raised bevel: light on the top and left edges, shadow on the others.
    HPEN light = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    HPEN shadow = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldPen = ::SelectObject(m, light);
    RECT r = client;
    // value is the bevel's width in pixels: each pass draws one ring and shrinks r by one pixel.
    // LineTo stops short of its end point, so the last line runs to left - 1 to close the
    // bottom-left corner.
    for (int i = 0; i < panel.spec_.value; ++i) {
        ::SelectObject(m, light);
        ::MoveToEx(m, r.left, r.bottom - 1, nullptr);
        ::LineTo(m, r.left, r.top);
        ::LineTo(m, r.right - 1, r.top);
        ::SelectObject(m, shadow);
        ::LineTo(m, r.right - 1, r.bottom - 1);
        ::LineTo(m, r.left - 1, r.bottom - 1);
        ::InflateRect(&r, -1, -1);
    }
    ::SelectObject(m, oldPen);
    ::DeleteObject(light);
    ::DeleteObject(shadow);

    // Images are drawn only into the panel named as their parent, at bounds taken as panel
    // coordinates.
    for (auto& image : images_)
        if (image.first->spec_.parent && std::strcmp(image.first->spec_.parent, panel.spec_.name) == 0)
            image.second->Draw(m);
    ::BitBlt(dc, 0, 0, client.right, client.bottom, m, 0, 0, SRCCOPY);
}

}  // namespace gui

#endif  // _WIN32
