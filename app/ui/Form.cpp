// The form: its window made from a checked table, its messages, and its layout for the DPI of the
// monitor it is on (fonts, scale, pictures, the frame's size).
#include <windows.h>

#include <algorithm>
#include <utility>

#include "app/ui/Internal.h"
#include "common/WizardText.h"

namespace ui {
namespace {

constexpr char kFormClass[] = "KVPakForm";
constexpr DWORD kFormStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
constexpr int kDesignTextHeight = wizard_text::kLineHeight;

// The table is fixed: a bad row is the program's own mistake, found before any window is made, so
// that a form's controls can be looked up without a check of their own.
Status CheckTable(const ControlDef* defs, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const ControlDef& row = defs[i];
        const std::string name = row.name ? row.name : "";
        auto earlier = [&](int id) -> const ControlDef* {
            for (size_t j = 0; j < i; ++j)
                if (defs[j].id == id) return &defs[j];
            return nullptr;
        };
        if (row.id == 0 || earlier(row.id)) return Status(Fault::System, 0, "bad control id: " + name);
        if (row.parent == 0) continue;
        const ControlDef* parent = earlier(row.parent);
        if (!parent || parent->kind != Kind::Panel)
            return Status(Fault::System, 0, "parent is no panel defined before: " + name);
    }
    return {};
}

Result<UniqueGdiObject> MakeFont(int dpi, int weight)
{
    UniqueGdiObject font(::CreateFontA(-::MulDiv(wizard_text::kFontPoints, dpi, 72), 0, 0, 0, weight, FALSE, FALSE,
                                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                       DEFAULT_PITCH | FF_DONTCARE, wizard_text::kFontFace));
    if (!font) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "CreateFont");
    }
    return font;
}

int SystemDpi()
{
    const UniqueScreenDc screen(::GetDC(nullptr));
    return screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : kDesignDpi;
}

// The scale of a DPI: the text height of its font against the design's.
Scale LayoutScale(int dpi, HGDIOBJ font)
{
    if (dpi == kDesignDpi) return {};
    const UniqueScreenDc screen(::GetDC(nullptr));
    if (!screen) return {};
    const Selection selected(screen.get(), font);
    TEXTMETRICA metrics{};
    return ::GetTextMetricsA(screen.get(), &metrics) ? Scale{metrics.tmHeight, kDesignTextHeight} : Scale{};
}

Result<Scale> LayoutScale(int dpi)
{
    const Result<UniqueGdiObject> font = MakeFont(dpi, FW_NORMAL);
    if (!font) return font.Failure();
    return LayoutScale(dpi, font->get());
}

// A picture scaled for a DPI. Halftone stretching averages the source pixels under each target
// pixel, so edges stay smooth instead of doubling pixels unevenly.
Result<UniqueGdiObject> ScaledPicture(HGDIOBJ source, const Scale& scale)
{
    BITMAP bm{};
    if (!::GetObjectA(source, sizeof bm, &bm)) return Status(Fault::System, ERROR_INVALID_DATA, "GetObject");
    const int width = scale(bm.bmWidth), height = scale(bm.bmHeight);
    const UniqueScreenDc screen(::GetDC(nullptr));
    if (!screen) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "GetDC");
    }
    UniqueGdiObject scaled(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!scaled) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "CreateCompatibleBitmap");
    }
    const UniqueMemoryDc from(::CreateCompatibleDC(screen.get()));
    if (!from) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "CreateCompatibleDC");
    }
    const UniqueMemoryDc to(::CreateCompatibleDC(screen.get()));
    if (!to) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "CreateCompatibleDC");
    }
    {
        const Selection fromPicture(from.get(), source), toPicture(to.get(), scaled.get());
        ::SetStretchBltMode(to.get(), HALFTONE);
        ::SetBrushOrgEx(to.get(), 0, 0, nullptr);
        if (!::StretchBlt(to.get(), 0, 0, width, height, from.get(), 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY)) {
            const DWORD error = ::GetLastError();
            return Status(Fault::System, error, "StretchBlt");
        }
    }
    return scaled;
}

void MoveControl(const Control& control, const Rect& r)
{
    ::SetWindowPos(control.Handle(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// ---- The window system's DPI ----

int Application::WindowSystem::WindowDpi(HWND hwnd) const
{
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
    UINT x = 0, y = 0;
    if (getDpiForMonitor &&
        SUCCEEDED(getDpiForMonitor(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y)))
        return static_cast<int>(y);
    return SystemDpi();
}

// Without the per-DPI function the system draws the frame at its own DPI, and the frame at the
// design DPI is estimated from it.
SIZE Application::WindowSystem::FrameAt(int dpi) const
{
    RECT r{};
    if (adjustWindowRectExForDpi &&
        adjustWindowRectExForDpi(&r, kFormStyle, FALSE, kFormExStyle, static_cast<UINT>(dpi)))
        return {r.right - r.left, r.bottom - r.top};
    ::AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    if (dpi != kDesignDpi) return {r.right - r.left, r.bottom - r.top};
    const int system = SystemDpi();
    return {::MulDiv(r.right - r.left, kDesignDpi, system), ::MulDiv(r.bottom - r.top, kDesignDpi, system)};
}

// ---- Form ----

Status Form::RegisterFormClass()
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = Module();
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.lpfnWndProc = &Form::WndProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DLIGHT + 1);
    wc.lpszClassName = kFormClass;
    // No icon: a dialog frame without one shows none in its caption, and the taskbar shows the
    // program file's own icon for the window.
    if (!::RegisterClassExA(&wc)) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "RegisterClassEx");
    }
    return {};
}

Form::Form() : res_(std::make_unique<Resources>()) {}

Form::~Form()
{
    // Destroying the object is no user's close: it must not end the application (a quit request
    // left in the queue would also close the error box shown after a failed start-up at once).
    Application& app = Application::Instance();
    if (app.MainForm() == this) app.SetMainForm(nullptr);
    if (hwnd_) ::DestroyWindow(hwnd_);
}

Status Form::Create(const char* caption, const ControlDef* defs, size_t count, int designClientWidth,
                    int designClientHeight)
{
    designClientWidth_ = designClientWidth;
    designClientHeight_ = designClientHeight;
    Status built = Build(caption, defs, count);
    if (!built) {
        if (hwnd_) ::DestroyWindow(hwnd_);  // its WM_NCDESTROY forgets the handles
        controls_.clear();
    }
    return built;
}

Status Form::Build(const char* caption, const ControlDef* defs, size_t count)
{
    if (Status checked = CheckTable(defs, count); !checked) return checked;
    Application& app = Application::Instance();
    if (Status windows = app.SetUpWindows(); !windows) return windows;
    // Made at the design size: its DPI is known once it exists, and the layout follows it.
    // WM_NCCREATE sets hwnd_; the window is created hidden.
    if (!::CreateWindowExA(kFormExStyle, kFormClass, caption, kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           designClientWidth_, designClientHeight_, nullptr, nullptr, Module(), this)) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "CreateWindowEx");
    }
    for (size_t i = 0; i < count; ++i)
        if (Status created = CreateControl(defs[i]); !created) return created;
    // The dialog manager tabs through siblings in z-order: put each parent's children in tab order
    // (equal orders keep the table's).
    std::vector<Control*> ordered;
    for (auto& c : controls_) {
        auto at = ordered.end();
        while (at != ordered.begin() && (*(at - 1))->def_.tabOrder > c->def_.tabOrder) --at;
        ordered.insert(at, c.get());
    }
    for (Control* c : ordered)
        ::SetWindowPos(c->hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (Status laidOut = ApplyDpi(app.Windows().WindowDpi(hwnd_)); !laidOut) return laidOut;
    FitWindow();
    return {};
}

Status Form::CreateControl(const ControlDef& def)
{
    auto control = std::make_unique<Control>();
    control->def_ = def;
    control->form_ = this;
    Control& made = *control;
    controls_.push_back(std::move(control));  // the form's from here on, also when it fails below
    return made.CreateWindowIn(ParentHandle(made));
}

Status Form::ApplyDpi(int dpi)
{
    Result<UniqueGdiObject> font = MakeFont(dpi, FW_NORMAL);
    if (!font) return font.Failure();
    Result<UniqueGdiObject> boldFont = MakeFont(dpi, FW_BOLD);
    if (!boldFont) return boldFont.Failure();
    const Scale scale = LayoutScale(dpi, font->get());
    // Every picture is made before anything changes: a failure leaves the form as it was.
    std::vector<UniqueGdiObject> pictures(controls_.size());
    for (size_t i = 0; i < controls_.size(); ++i) {
        if (!controls_[i]->picture_ || scale.Identity()) continue;
        Result<UniqueGdiObject> picture = ScaledPicture(controls_[i]->picture_.get(), scale);
        if (!picture) return picture.Failure();
        pictures[i] = std::move(*picture);
    }
    for (size_t i = 0; i < controls_.size(); ++i) {
        Control& c = *controls_[i];
        const ControlDef& d = c.def_;
        c.at_ = {scale(d.left), scale(d.top), scale(d.width), scale(d.height), scale(d.margins), scale(d.padding)};
        c.scaledPicture_ = std::move(pictures[i]);
        ::SendMessageA(c.hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>((d.style & sBold) ? boldFont->get() : font->get()),
                       FALSE);
        // Where the layout places nothing (a hidden docked control) the placement still scales.
        MoveControl(c, {c.at_.left, c.at_.top, c.at_.left + c.at_.width, c.at_.top + c.at_.height});
    }
    // The old fonts go once no control uses them.
    res_->font = std::move(*font);
    res_->boldFont = std::move(*boldFont);
    res_->scale = scale;
    dpi_ = dpi;
    clientWidth_ = scale(designClientWidth_);
    clientHeight_ = scale(designClientHeight_);
    return {};
}

SIZE Form::ClientSizeAt(const Scale& scale) const
{
    if (outerSize_.cx == 0) return {scale(designClientWidth_), scale(designClientHeight_)};
    const SIZE designFrame = Application::Instance().Windows().FrameAt(kDesignDpi);
    return {scale(outerSize_.cx - designFrame.cx), scale(outerSize_.cy - designFrame.cy)};
}

SIZE Form::OuterSizeAt(int dpi, const Scale& scale) const
{
    const SIZE client = ClientSizeAt(scale);
    const SIZE frame = Application::Instance().Windows().FrameAt(dpi);
    return {client.cx + frame.cx, client.cy + frame.cy};
}

void Form::FitWindow()
{
    // The client area the layout is made for, inside the frame the window has (the system may draw
    // it at its own DPI rather than the window's, as Wine does).
    const SIZE client = ClientSizeAt(res_->scale);
    RECT outer{}, inner{};
    ::GetWindowRect(hwnd_, &outer);
    ::GetClientRect(hwnd_, &inner);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, client.cx + (outer.right - outer.left) - inner.right,
                   client.cy + (outer.bottom - outer.top) - inner.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(hwnd_);  // also when the size stayed and no WM_SIZE came
}

Status Form::FollowMonitorDpi()
{
    const int dpi = Application::Instance().Windows().WindowDpi(hwnd_);
    if (dpi == dpi_) return {};
    if (Status applied = ApplyDpi(dpi); !applied) return applied;
    FitWindow();
    ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return {};
}

bool Form::VisualStyles() const
{
    return Application::Instance().Windows().visualStyles;
}

void Form::SetOuterSize(int width, int height)
{
    outerSize_ = {width, height};
    FitWindow();
}

Control* Form::Find(int id) const
{
    for (auto& c : controls_)
        if (c->def_.id == id) return c.get();
    return nullptr;
}

Control* Form::FromHandle(HWND hwnd) const
{
    Control* control = Find(::GetDlgCtrlID(hwnd));
    return control && control->hwnd_ == hwnd ? control : nullptr;
}

HWND Form::ParentHandle(const Control& control) const
{
    return control.def_.parent == 0 ? hwnd_ : Find(control.def_.parent)->hwnd_;
}

void Form::Layout(HWND parent)
{
    // Once the window is gone every control's parent reads as null, each panel among them.
    if (!parent) return;
    RECT client{};
    ::GetClientRect(parent, &client);
    const Control* owner = FromHandle(parent);
    LayoutParent room{client.right, client.bottom, clientWidth_, clientHeight_, {}};
    if (owner) {
        room.designWidth = owner->at_.width;
        room.designHeight = owner->at_.height;
        room.padding = owner->at_.padding;
    }
    std::vector<Control*> children;
    std::vector<LayoutChild> placements;
    for (auto& c : controls_)
        if (ParentHandle(*c) == parent) {
            children.push_back(c.get());
            placements.push_back({c->at_, c->def_.align, c->def_.anchors, c->Visible()});
        }
    const std::vector<std::optional<Rect>> placed = LayOut(room, placements);
    for (size_t i = 0; i < children.size(); ++i)
        if (placed[i]) MoveControl(*children[i], *placed[i]);
    for (Control* c : children)
        if (c->def_.kind == Kind::Panel) Layout(c->hwnd_);
}

void Form::ShowAndBringToFront()
{
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
}

void Form::Close()
{
    if (hwnd_) ::SendMessageA(hwnd_, WM_CLOSE, 0, 0);
}

int Form::EnterButton() const
{
    auto usable = [](const Control* c) { return c && c->def_.kind == Kind::Button && c->Visible() && c->Enabled(); };
    HWND focus = ::GetFocus();
    const Control* focused = focus ? FromHandle(focus) : nullptr;
    if (usable(focused)) return focused->def_.id;
    for (auto& c : controls_)
        if ((c->def_.style & sDefault) && usable(c.get())) return c->def_.id;
    return 0;
}

int Form::EscapeButton() const
{
    for (auto& c : controls_)
        if (c->def_.kind == Kind::Button && (c->def_.style & sCancel) && c->Visible() && c->Enabled())
            return c->def_.id;
    return 0;
}

void Form::Click(int id)
{
    Control* control = Find(id);
    if (id == 0 || !control || control->def_.kind != Kind::Button || !onClick) return;
    // A failure cannot cross the window procedure: it ends the application's loop, which returns it.
    if (Status clicked = onClick(id); !clicked) Application::Instance().Fail(std::move(clicked));
}

LRESULT CALLBACK Form::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        form->hwnd_ = hwnd;
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form) return ::DefWindowProcA(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        form->hwnd_ = nullptr;
        for (auto& c : form->controls_) c->hwnd_ = nullptr;
        return ::DefWindowProcA(hwnd, msg, wp, lp);
    }
    return form->HandleMessage(msg, wp, lp);
}

LRESULT Form::HandleMessage(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_SIZE:
        Layout(hwnd_);
        return 0;
    // On a monitor of another DPI (per-monitor awareness v2, Windows 10 1703): the size the window
    // takes there, so that it matches a window made there.
    case WM_GETDPISCALEDSIZE: {
        if (outerSize_.cx == 0) break;  // the system scales the window's size
        const int dpi = static_cast<int>(wp);
        const Result<Scale> scale = dpi == dpi_ ? Result<Scale>(res_->scale) : LayoutScale(dpi);
        if (!scale) break;  // the same, and WM_DPICHANGED reports the failure
        *reinterpret_cast<SIZE*>(lp) = OuterSizeAt(dpi, *scale);
        return TRUE;
    }
    // Moved to a monitor of another DPI: laid out again, in the rectangle the system suggests. A
    // failure cannot cross the window procedure: it ends the application's loop, which returns it.
    case WM_DPICHANGED: {
        const int dpi = HIWORD(wp);
        if (dpi != dpi_) {
            if (Status applied = ApplyDpi(dpi); !applied) {
                Application::Instance().Fail(std::move(applied));
                return 0;
            }
        }
        const RECT& r = *reinterpret_cast<const RECT*>(lp);
        ::SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        // Where the system's suggestion is a plain scaling of the window (per-monitor v1) or its
        // frame did not follow, the client area is made the layout's own.
        FitWindow();
        ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        return 0;
    }
    case WM_COMMAND:
        // IsDialogMessage turns Enter into IDOK (or the DM_GETDEFID answer) and Escape into IDCANCEL.
        if (LOWORD(wp) == IDOK)
            Click(EnterButton());
        else if (LOWORD(wp) == IDCANCEL)
            Click(EscapeButton());
        else if (HIWORD(wp) == BN_CLICKED && lp != 0 && FromHandle(reinterpret_cast<HWND>(lp)))
            Click(LOWORD(wp));
        return 0;
    case DM_GETDEFID: {
        const int id = EnterButton();
        return id ? MAKELRESULT(id, DC_HASDEFID) : 0;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (const Control* c = FromHandle(reinterpret_cast<HWND>(lp))) return reinterpret_cast<LRESULT>(c->BackBrush());
        break;
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) lastFocus_ = ::GetFocus();
        break;
    case WM_SETFOCUS: {
        HWND target = lastFocus_;
        if (!target || !::IsChild(hwnd_, target) || !::IsWindowVisible(target) || !::IsWindowEnabled(target))
            target = ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
        if (target) ::SetFocus(target);
        return 0;
    }
    // The close box, Alt+F4 and the system menu's Close end the application's loop; the main window
    // itself stays until the program ends, since a run in progress goes on showing its status and
    // its last page on it. Destroyed here, it would leave the run a form without windows.
    case WM_CLOSE:
        if (Application::Instance().MainForm() != this) break;
        Application::Instance().Terminate();
        return 0;
    case WM_DESTROY: {
        Application& app = Application::Instance();
        if (app.MainForm() == this) {
            app.SetMainForm(nullptr);
            app.Terminate();
        }
        return 0;
    }
    }
    return ::DefWindowProcA(hwnd_, msg, wp, lp);
}

}  // namespace ui
