// The window layer: the application object, the table-built form and the layer's control classes.
#include "app/ui/Ui.h"

#include <commctrl.h>
#include <shellscalingapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <utility>

#include "common/Error.h"
#include "common/SystemLibrary.h"
#include "common/WizardText.h"

namespace ui {
namespace {

constexpr char kFormClass[] = "KVPakForm";
constexpr char kPanelClass[] = "KVPakPanel";
constexpr char kLabelClass[] = "KVPakLabel";
constexpr char kBevelClass[] = "KVPakBevel";
constexpr char kImageClass[] = "KVPakImage";
using wizard_text::kFontFace;
using wizard_text::kFontPoints;
constexpr COLORREF kGreyText = RGB(128, 128, 128);
constexpr DWORD kFormStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;

[[noreturn]] void ThrowLastError(DWORD error, const char* what)
{
    throw Error(std::string(what) + ": " + SystemErrorText(error), error);
}

HINSTANCE Instance()
{
    return ::GetModuleHandleA(nullptr);
}

const char* ClassOf(Kind kind)
{
    switch (kind) {
    case Kind::Panel: return kPanelClass;
    case Kind::Label: return kLabelClass;
    case Kind::Button: return WC_BUTTONA;
    case Kind::Bevel: return kBevelClass;
    case Kind::Image: return kImageClass;
    case Kind::ProgressBar: return PROGRESS_CLASSA;
    }
    throw Error("unknown control kind");
}

// Visual styles need both the version 6 common controls (the manifest) and an active theme.
// uxtheme is loaded from the system folder only, as it does not exist on every system.
bool VisualStylesOn(HMODULE comctl)
{
    auto getVersion = BindProc<DLLGETVERSIONPROC>(comctl, "DllGetVersion");
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    if (!getVersion || FAILED(getVersion(&info)) || info.dwMajorVersion < 6) return false;
    const UniqueLibrary uxtheme = LoadSystemLibrary("uxtheme.dll");
    auto isAppThemed = BindProc<BOOL(WINAPI*)()>(uxtheme.get(), "IsAppThemed");
    return isAppThemed && isAppThemed();
}

HGDIOBJ MakeFont(int dpi, int weight)
{
    HFONT font = ::CreateFontA(-::MulDiv(kFontPoints, dpi, 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, kFontFace);
    if (!font) ThrowLastError(::GetLastError(), "CreateFont");
    return font;
}

int SystemDpi()
{
    const UniqueScreenDc screen(::GetDC(nullptr));
    return screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : kDesignDpi;
}

// The layout is designed at 96 pixels per inch with a text height of 13 pixels. At another setting
// the fonts grow with the DPI and the controls with the text height of the scaled font, as the
// form designer's toolkit does, so that every text keeps the room it was designed with.
constexpr int kDesignTextHeight = wizard_text::kLineHeight;

struct Scale {
    int num = 1, den = 1;
    bool Identity() const { return num == den; }
    int operator()(int v) const { return Identity() ? v : ::MulDiv(v, num, den); }
    Margins operator()(const Margins& m) const
    {
        return {(*this)(m.left), (*this)(m.top), (*this)(m.right), (*this)(m.bottom)};
    }
};

Scale LayoutScale(int dpi, HGDIOBJ font)
{
    if (dpi == kDesignDpi) return {};
    const UniqueScreenDc screen(::GetDC(nullptr));
    if (!screen) return {};
    const Selection selected(screen.get(), font);
    TEXTMETRICA metrics{};
    return ::GetTextMetricsA(screen.get(), &metrics) ? Scale{metrics.tmHeight, kDesignTextHeight} : Scale{};
}

Scale LayoutScale(int dpi)
{
    const UniqueGdiObject font(MakeFont(dpi, FW_NORMAL));
    return LayoutScale(dpi, font.get());
}

// A picture scaled for a DPI. Halftone stretching averages the source pixels under each target
// pixel, so edges stay smooth instead of doubling pixels unevenly.
UniqueGdiObject ScaledPicture(HGDIOBJ source, const Scale& scale)
{
    BITMAP bm{};
    if (!::GetObjectA(source, sizeof bm, &bm)) throw Error("not a bitmap");
    const int width = scale(bm.bmWidth), height = scale(bm.bmHeight);
    const UniqueScreenDc screen(::GetDC(nullptr));
    if (!screen) ThrowLastError(::GetLastError(), "GetDC");
    UniqueGdiObject scaled(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!scaled) ThrowLastError(::GetLastError(), "CreateCompatibleBitmap");
    const UniqueMemoryDc from(::CreateCompatibleDC(screen.get()));
    if (!from) ThrowLastError(::GetLastError(), "CreateCompatibleDC");
    const UniqueMemoryDc to(::CreateCompatibleDC(screen.get()));
    if (!to) ThrowLastError(::GetLastError(), "CreateCompatibleDC");
    const Selection fromPicture(from.get(), source), toPicture(to.get(), scaled.get());
    ::SetStretchBltMode(to.get(), HALFTONE);
    ::SetBrushOrgEx(to.get(), 0, 0, nullptr);
    if (!::StretchBlt(to.get(), 0, 0, width, height, from.get(), 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY))
        ThrowLastError(::GetLastError(), "StretchBlt");
    return scaled;
}

bool HasStyle(const Control& control, Style style)
{
    return (control.Def().style & style) != 0;
}

void MoveControl(const Control& control, int x, int y, int width, int height)
{
    ::SetWindowPos(control.Handle(), nullptr, x, y, std::max(width, 0), std::max(height, 0),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE CurrentSize(const Control& control)
{
    RECT r{};
    ::GetWindowRect(control.Handle(), &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Docks one control in what is left of its parent's area and takes its room from that area.
void PlaceAligned(const Control& control, const Margins& m, Align align, RECT& area)
{
    const SIZE size = CurrentSize(control);
    const int fullWidth = area.right - area.left - m.left - m.right;
    const int fullHeight = area.bottom - area.top - m.top - m.bottom;
    switch (align) {
    case Align::Top:
        MoveControl(control, area.left + m.left, area.top + m.top, fullWidth, size.cy);
        area.top += m.top + size.cy + m.bottom;
        break;
    case Align::Bottom:
        MoveControl(control, area.left + m.left, area.bottom - m.bottom - size.cy, fullWidth, size.cy);
        area.bottom -= m.top + size.cy + m.bottom;
        break;
    case Align::Left:
        MoveControl(control, area.left + m.left, area.top + m.top, size.cx, fullHeight);
        area.left += m.left + size.cx + m.right;
        break;
    case Align::Right:
        MoveControl(control, area.right - m.right - size.cx, area.top + m.top, size.cx, fullHeight);
        area.right -= m.left + size.cx + m.right;
        break;
    case Align::Client:
        MoveControl(control, area.left + m.left, area.top + m.top, fullWidth, fullHeight);
        break;
    case Align::None:
        break;
    }
}

// One axis of an anchored control: both anchors stretch it, the far anchor alone moves it, and
// otherwise it keeps its near distance.
void Anchor1D(bool nearAnchor, bool farAnchor, int designParent, int parent, int& pos, int& size)
{
    const int farDistance = designParent - pos - size;
    if (nearAnchor && farAnchor)
        size = parent - pos - farDistance;
    else if (farAnchor)
        pos = parent - farDistance - size;
}

}  // namespace

// What the layer takes from the system at run time, once, when the first form is made: comctl32
// is not imported, so that a run without a window never loads it; the DPI functions are missing
// from older systems.
struct Application::WindowSystem {
    UniqueLibrary comctl32;
    UniqueLibrary shcore;  // only where user32 cannot tell a window's DPI (Windows 8.1)
    // Windows 10 1607 and later
    UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
    // Windows 8.1 and later
    HRESULT(WINAPI* getDpiForMonitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*) = nullptr;

    // The DPI of the monitor a window is on; older systems have one DPI, the system's.
    int WindowDpi(HWND hwnd) const
    {
        if (getDpiForWindow)
            if (const UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
        UINT x = 0, y = 0;
        if (getDpiForMonitor &&
            SUCCEEDED(getDpiForMonitor(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &x, &y)))
            return static_cast<int>(y);
        return SystemDpi();
    }

    // The form's frame around its client area at a DPI. Without the per-DPI function the system
    // draws the frame at its own DPI, and the frame at the design DPI is estimated from it.
    SIZE FrameAt(int dpi) const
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
};

struct Form::Resources {
    UniqueGdiObject font;
    UniqueGdiObject boldFont;
    Scale scale;
    bool visualStyles = false;
};

std::string WithFullStop(const std::string& text)
{
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + '.';
    return text;
}

std::string WithLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) out += '\n';
    }
    return out;
}

std::string FittedText(HDC dc, const std::string& text, int width, int height, UINT flags)
{
    auto heightOf = [&](const std::string& t) {
        RECT r{0, 0, width, 0};
        ::DrawTextA(dc, t.data(), static_cast<int>(t.size()), &r, flags | DT_CALCRECT);
        return static_cast<int>(r.bottom);
    };
    if (heightOf(text) <= height) return text;
    constexpr char kMore[] = "...";
    // The places a cut may fall: character boundaries (a double-byte character stays whole).
    std::vector<size_t> cuts{0};
    for (const char* p = text.c_str(); *p;) {
        p = ::CharNextA(p);
        cuts.push_back(static_cast<size_t>(p - text.c_str()));
    }
    // The longest start of the text that fits with the mark after it (the height grows with it).
    size_t low = 0, high = cuts.size() - 1;
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        if (heightOf(text.substr(0, cuts[mid]) + kMore) <= height)
            low = mid;
        else
            high = mid - 1;
    }
    std::string shown = text.substr(0, cuts[low]);
    while (!shown.empty() && static_cast<unsigned char>(shown.back()) <= ' ') shown.pop_back();
    return shown + kMore;
}

// ---- Control ----

void Control::SetText(const std::string& text)
{
    ::SetWindowTextA(hwnd_, text.c_str());
}

std::string Control::Text() const
{
    std::string text(static_cast<size_t>(::GetWindowTextLengthA(hwnd_)) + 1, '\0');
    text.resize(static_cast<size_t>(::GetWindowTextA(hwnd_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Control::SetVisible(bool visible)
{
    if (visible) form_->BeforeShow();
    ::ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
    // Hidden controls take no room in their parent's alignment.
    if (def_.align != Align::None) form_->Layout(form_->ParentHandle(*this));
}

bool Control::Visible() const
{
    // The control's own flag: IsWindowVisible would also answer false while the form is hidden.
    return (::GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Control::SetEnabled(bool enabled)
{
    ::EnableWindow(hwnd_, enabled);
}

bool Control::Enabled() const
{
    return ::IsWindowEnabled(hwnd_) != FALSE;
}

void Control::SetAlign(Align align)
{
    def_.align = align;
    form_->Layout(form_->ParentHandle(*this));
}

void Control::SetMax(int max)
{
    ApplyPendingPosition();  // clamped by the range it was set under
    ::SendMessageA(hwnd_, PBM_SETRANGE32, 0, max);
}

void Control::SetPosition(int position)
{
    if (::IsWindowVisible(hwnd_))
        ::SendMessageA(hwnd_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    else
        pendingPosition_ = std::max(position, 0);
}

void Control::ApplyPendingPosition()
{
    if (pendingPosition_ < 0) return;
    ::SendMessageA(hwnd_, PBM_SETPOS, static_cast<WPARAM>(std::exchange(pendingPosition_, -1)), 0);
}

void Control::BeforeShow()
{
    ApplyPendingPosition();
    if (std::exchange(systemTextStale_, false)) ::DefWindowProcA(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text_.c_str()));
}

LRESULT CALLBACK Control::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTA*>(lp);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* self = reinterpret_cast<Control*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcA(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT fills the whole area
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        self->form_->Paint(*self, dc);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETTEXT:
        self->text_ = lp ? reinterpret_cast<const char*>(lp) : "";
        self->systemTextStale_ = !::IsWindowVisible(hwnd);
        if (self->systemTextStale_) return TRUE;
        ::DefWindowProcA(hwnd, msg, wp, lp);  // the copy other programs read, and its event
        ::InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case WM_GETTEXT: {
        if (wp == 0) return 0;
        const size_t n = std::min(self->text_.size(), static_cast<size_t>(wp) - 1);
        char* dst = reinterpret_cast<char*>(lp);
        std::copy_n(self->text_.data(), n, dst);
        dst[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(self->text_.size());
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(self->form_->FontOf(*self));
    case WM_ENABLE: {
        const LRESULT result = ::DefWindowProcA(hwnd, msg, wp, lp);
        ::InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    // Panels pass their children's notifications to the form, which handles them in one place.
    case WM_COMMAND:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return ::SendMessageA(self->form_->hwnd_, msg, wp, lp);
    case WM_NCDESTROY:
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        break;
    }
    return ::DefWindowProcA(hwnd, msg, wp, lp);
}

// ---- Form ----

void Form::RegisterClasses()
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = Instance();
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.lpfnWndProc = &Form::WndProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DLIGHT + 1);
    wc.lpszClassName = kFormClass;
    // No icon: a dialog frame without one shows none in its caption, and the taskbar shows the
    // program file's own icon for the window.
    if (!::RegisterClassExA(&wc)) ThrowLastError(::GetLastError(), "RegisterClassEx");
    for (const char* name : {kPanelClass, kLabelClass, kBevelClass, kImageClass}) {
        WNDCLASSEXA child{};
        child.cbSize = sizeof child;
        child.hInstance = Instance();
        child.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        child.lpfnWndProc = &Control::Proc;
        child.lpszClassName = name;
        if (!::RegisterClassExA(&child)) ThrowLastError(::GetLastError(), "RegisterClassEx");
    }
}

Form::Form(const char* caption, const ControlDef* defs, size_t count, int designClientWidth,
           int designClientHeight)
    : designClientWidth_(designClientWidth), designClientHeight_(designClientHeight),
      res_(std::make_unique<Resources>())
{
    const Application::WindowSystem& windows = Application::Instance().Windows();
    res_->visualStyles = VisualStylesOn(windows.comctl32.get());
    // Made at the design size: its DPI is known once it exists, and the layout follows it.
    // WM_NCCREATE sets hwnd_; the window is created hidden.
    if (!::CreateWindowExA(kFormExStyle, kFormClass, caption, kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           designClientWidth, designClientHeight, nullptr, nullptr, Instance(), this))
        ThrowLastError(::GetLastError(), "CreateWindowEx");
    try {
        for (size_t i = 0; i < count; ++i) CreateControl(defs[i]);
        // The dialog manager tabs through siblings in z-order: put each parent's children in tab order.
        std::vector<Control*> ordered;
        for (auto& c : controls_) ordered.push_back(c.get());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Control* a, const Control* b) { return a->def_.tabOrder < b->def_.tabOrder; });
        for (Control* c : ordered)
            ::SetWindowPos(c->hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ApplyDpi(windows.WindowDpi(hwnd_));
        FitWindow();
    } catch (...) {
        ::DestroyWindow(hwnd_);
        throw;
    }
}

Form::~Form()
{
    // Destroying the object is no user's close: it must not end the application (a quit request
    // left in the queue would also close the error box shown after a failed start-up at once).
    Application& app = Application::Instance();
    if (app.MainForm() == this) app.SetMainForm(nullptr);
    if (hwnd_) ::DestroyWindow(hwnd_);
}

void Form::CreateControl(const ControlDef& def)
{
    if (def.id == 0 || Find(def.id)) throw Error(std::string("bad control id: ") + def.name);
    if (def.parent != 0 && !Find(def.parent))
        throw Error(std::string("parent not defined before: ") + def.name);
    auto control = std::make_unique<Control>();
    control->def_ = def;
    control->form_ = this;

    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;  // where siblings overlap, the upper one shows
    DWORD exStyle = 0;
    if (!(def.style & sHidden)) style |= WS_VISIBLE;
    if (def.style & sDisabled) style |= WS_DISABLED;
    if (def.kind == Kind::Panel) {
        style |= WS_CLIPCHILDREN;
        exStyle |= WS_EX_CONTROLPARENT;  // Tab and Enter reach the buttons inside
    }
    if (def.kind == Kind::Button) style |= WS_TABSTOP | ((def.style & sDefault) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);

    const char* text = def.text ? def.text : "";
    if (control->OwnClass()) control->text_ = text;
    HWND parent = ParentHandle(*control);
    // Placed and given its font by ApplyDpi.
    control->hwnd_ = ::CreateWindowExA(exStyle, ClassOf(def.kind), text, style, def.left, def.top, def.width,
                                       def.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id)),
                                       Instance(), control.get());
    if (!control->hwnd_) ThrowLastError(::GetLastError(), "CreateWindowEx");
    if (def.kind == Kind::Image && def.resourceId != 0) {
        control->picture_.reset(::LoadImageA(Instance(), MAKEINTRESOURCEA(def.resourceId), IMAGE_BITMAP, 0, 0, 0));
        if (!control->picture_) ThrowLastError(::GetLastError(), "LoadImage");
    }
    controls_.push_back(std::move(control));
}

void Form::ApplyDpi(int dpi)
{
    UniqueGdiObject font(MakeFont(dpi, FW_NORMAL));
    UniqueGdiObject boldFont(MakeFont(dpi, FW_BOLD));
    const Scale scale = LayoutScale(dpi, font.get());
    for (auto& c : controls_) {
        const ControlDef& d = c->def_;
        c->at_ = {scale(d.left), scale(d.top), scale(d.width), scale(d.height), scale(d.margins), scale(d.padding)};
        if (c->picture_ && !scale.Identity())
            c->scaledPicture_ = ScaledPicture(c->picture_.get(), scale);
        else
            c->scaledPicture_.reset();
        ::SendMessageA(c->hwnd_, WM_SETFONT,
                       reinterpret_cast<WPARAM>((d.style & sBold) ? boldFont.get() : font.get()), FALSE);
        // Docked controls keep the size they have across the docked axis: give them their new one.
        MoveControl(*c, c->at_.left, c->at_.top, c->at_.width, c->at_.height);
    }
    // The old fonts go once no control uses them.
    res_->font = std::move(font);
    res_->boldFont = std::move(boldFont);
    res_->scale = scale;
    dpi_ = dpi;
    clientWidth_ = scale(designClientWidth_);
    clientHeight_ = scale(designClientHeight_);
}

SIZE Form::ClientSizeAt(int dpi) const
{
    const Scale scale = dpi == dpi_ ? res_->scale : LayoutScale(dpi);
    if (outerSize_.cx == 0) return {scale(designClientWidth_), scale(designClientHeight_)};
    const SIZE designFrame = Application::Instance().Windows().FrameAt(kDesignDpi);
    return {scale(outerSize_.cx - designFrame.cx), scale(outerSize_.cy - designFrame.cy)};
}

SIZE Form::OuterSizeAt(int dpi) const
{
    const SIZE client = ClientSizeAt(dpi);
    const SIZE frame = Application::Instance().Windows().FrameAt(dpi);
    return {client.cx + frame.cx, client.cy + frame.cy};
}

void Form::FitWindow()
{
    // The client area the layout is made for, inside the frame the window has (the system may draw
    // it at its own DPI rather than the window's, as Wine does).
    const SIZE client = ClientSizeAt(dpi_);
    RECT outer{}, inner{};
    ::GetWindowRect(hwnd_, &outer);
    ::GetClientRect(hwnd_, &inner);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, client.cx + (outer.right - outer.left) - inner.right,
                   client.cy + (outer.bottom - outer.top) - inner.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(hwnd_);  // also when the size stayed and no WM_SIZE came
}

bool Form::FollowMonitorDpi()
{
    const int dpi = Application::Instance().Windows().WindowDpi(hwnd_);
    if (dpi == dpi_) return false;
    ApplyDpi(dpi);
    FitWindow();
    ::RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    return true;
}

bool Form::VisualStyles() const
{
    return res_->visualStyles;
}

Control& Form::operator[](int id)
{
    Control* control = Find(id);
    if (!control) throw Error("no control with id " + std::to_string(id));
    return *control;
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
    const int designWidth = owner ? owner->at_.width : clientWidth_;
    const int designHeight = owner ? owner->at_.height : clientHeight_;
    RECT area = client;
    if (owner) {
        const Margins& p = owner->at_.padding;
        area = {client.left + p.left, client.top + p.top, client.right - p.right, client.bottom - p.bottom};
    }

    std::vector<Control*> children;
    for (auto& c : controls_)
        if (ParentHandle(*c) == parent) children.push_back(c.get());
    for (Align align : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client})
        for (Control* c : children)
            if (c->def_.align == align && c->Visible()) PlaceAligned(*c, c->at_.margins, align, area);
    for (Control* c : children) {
        if (c->def_.align != Align::None) continue;
        const Placement& at = c->at_;
        const unsigned anchors = c->def_.anchors;
        int x = at.left, y = at.top, width = at.width, height = at.height;
        Anchor1D(anchors & akLeft, anchors & akRight, designWidth, client.right, x, width);
        Anchor1D(anchors & akTop, anchors & akBottom, designHeight, client.bottom, y, height);
        MoveControl(*c, x, y, width, height);
    }
    for (Control* c : children)
        if (c->def_.kind == Kind::Panel) Layout(c->hwnd_);
}

void Form::SetOuterSize(int width, int height)
{
    outerSize_ = {width, height};
    FitWindow();
}

void Form::BeforeShow()
{
    for (auto& control : controls_) control->BeforeShow();
}

void Form::ShowAndBringToFront()
{
    BeforeShow();
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
}

void Form::Close()
{
    if (hwnd_) ::SendMessageA(hwnd_, WM_CLOSE, 0, 0);
}

HBRUSH Form::BackBrush(const Control& control) const
{
    if (control.def_.kind != Kind::Panel)
        return control.def_.parent ? BackBrush(*Find(control.def_.parent)) : ::GetSysColorBrush(COLOR_3DLIGHT);
    if (control.def_.style & sWhite) return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    // The window's colour is the 3-D light colour; without visual styles the pages and the footer
    // look like classic dialog boxes.
    if ((control.def_.style & sFormColor) && !res_->visualStyles) return ::GetSysColorBrush(COLOR_BTNFACE);
    return ::GetSysColorBrush(COLOR_3DLIGHT);
}

HGDIOBJ Form::FontOf(const Control& control) const
{
    return HasStyle(control, sBold) ? res_->boldFont.get() : res_->font.get();
}

void Form::Paint(const Control& control, HDC dc) const
{
    RECT r{};
    ::GetClientRect(control.hwnd_, &r);
    ::FillRect(dc, &r, BackBrush(control));
    switch (control.def_.kind) {
    case Kind::Label: {
        std::string text = WithLineBreaks(control.Text());
        const Selection font(dc, FontOf(control));
        ::SetBkMode(dc, TRANSPARENT);
        COLORREF colour = ::GetSysColor(COLOR_WINDOWTEXT);
        if (!control.Enabled())
            colour = ::GetSysColor(COLOR_GRAYTEXT);
        else if (HasStyle(control, sGreyText))
            colour = kGreyText;
        ::SetTextColor(dc, colour);
        UINT flags = DT_EXPANDTABS;
        if (HasStyle(control, sRightText)) flags |= DT_RIGHT;
        if (HasStyle(control, sNoPrefix)) flags |= DT_NOPREFIX;
        if (HasStyle(control, sWordWrap)) {
            flags |= DT_WORDBREAK;
            text = FittedText(dc, text, r.right, r.bottom, flags);  // never half a line, and a cut shows
        }
        ::DrawTextA(dc, text.data(), static_cast<int>(text.size()), &r, flags);
        break;
    }
    case Kind::Bevel: {
        // A sunken line, shadow over highlight, at the top or (docked at the bottom) at the bottom;
        // each line as thick as one design pixel at the form's DPI.
        const int line = std::max(res_->scale(1), 1);
        const int y = control.def_.align == Align::Bottom ? r.bottom - 2 * line : r.top;
        RECT shadow{r.left, y, r.right, y + line};
        RECT highlight{r.left, y + line, r.right, y + 2 * line};
        ::FillRect(dc, &shadow, ::GetSysColorBrush(COLOR_BTNSHADOW));
        ::FillRect(dc, &highlight, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        break;
    }
    case Kind::Image: {
        // At the top left of its area, at the form's scale.
        const HGDIOBJ picture = control.scaledPicture_ ? control.scaledPicture_.get() : control.picture_.get();
        if (picture)
            ::DrawStateA(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(picture), 0, 0, 0, 0, 0,
                         DST_BITMAP | DSS_NORMAL);
        break;
    }
    default:
        break;
    }
}

int Form::EnterButton() const
{
    auto usable = [](const Control* c) { return c && c->def_.kind == Kind::Button && c->Visible() && c->Enabled(); };
    HWND focus = ::GetFocus();
    const Control* focused = focus ? FromHandle(focus) : nullptr;
    if (usable(focused)) return focused->def_.id;
    for (auto& c : controls_)
        if (HasStyle(*c, sDefault) && usable(c.get())) return c->def_.id;
    return 0;
}

int Form::EscapeButton() const
{
    for (auto& c : controls_)
        if (c->def_.kind == Kind::Button && HasStyle(*c, sCancel) && c->Visible() && c->Enabled())
            return c->def_.id;
    return 0;
}

void Form::Click(int id)
{
    Control* control = Find(id);
    if (id == 0 || !control || control->def_.kind != Kind::Button || !onClick) return;
    try {
        onClick(id);
    } catch (...) {
        Application::Instance().Fail(std::current_exception());
    }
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
    // A failure cannot cross the window procedure: it ends the application's loop, which raises it.
    try {
        return form->HandleMessage(msg, wp, lp);
    } catch (...) {
        Application::Instance().Fail(std::current_exception());
        return 0;
    }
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
        *reinterpret_cast<SIZE*>(lp) = OuterSizeAt(static_cast<int>(wp));
        return TRUE;
    }
    // Moved to a monitor of another DPI: laid out again, in the rectangle the system suggests.
    case WM_DPICHANGED: {
        const int dpi = HIWORD(wp);
        if (dpi != dpi_) ApplyDpi(dpi);
        const RECT& r = *reinterpret_cast<const RECT*>(lp);
        ::SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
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
        if (const Control* c = FromHandle(reinterpret_cast<HWND>(lp)))
            return reinterpret_cast<LRESULT>(BackBrush(*c));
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

// ---- Application ----

Application Application::instance_;

Application::Application() = default;
Application::~Application() = default;

Application& Application::Instance()
{
    return instance_;
}

void Application::Initialize()
{
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) ThrowLastError(static_cast<DWORD>(hr), "CoInitializeEx");
}

const Application::WindowSystem& Application::Windows()
{
    if (windows_) return *windows_;
    auto windows = std::make_unique<WindowSystem>();
    // By name, not by path: the manifest's dependency then selects the version 6 controls. The
    // search itself is confined to the system folder since the program's start (HardenDllSearch).
    windows->comctl32.reset(::LoadLibraryA("comctl32.dll"));
    if (!windows->comctl32) ThrowLastError(::GetLastError(), "comctl32.dll");
    auto initCommonControls =
        BindProc<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(windows->comctl32.get(), "InitCommonControlsEx");
    if (!initCommonControls) ThrowLastError(::GetLastError(), "InitCommonControlsEx");
    const INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    if (!initCommonControls(&icc)) ThrowLastError(::GetLastError(), "InitCommonControlsEx");
    Form::RegisterClasses();

    const HMODULE user32 = ::GetModuleHandleA("user32.dll");
    windows->getDpiForWindow = BindProc<decltype(windows->getDpiForWindow)>(user32, "GetDpiForWindow");
    windows->adjustWindowRectExForDpi =
        BindProc<decltype(windows->adjustWindowRectExForDpi)>(user32, "AdjustWindowRectExForDpi");
    if (!windows->getDpiForWindow) {
        windows->shcore = LoadSystemLibrary("shcore.dll");
        windows->getDpiForMonitor =
            BindProc<decltype(windows->getDpiForMonitor)>(windows->shcore.get(), "GetDpiForMonitor");
    }
    windows_ = std::move(windows);
    return *windows_;
}

void Application::SetTitle(const std::string& title)
{
    title_ = title;
}

void Application::SetMainForm(Form* form)
{
    mainForm_ = form;
}

void Application::Dispatch(MSG& msg)
{
    // Tab, Enter and Escape in the main form work as in a dialog box.
    if (mainForm_ && mainForm_->Handle() && ::IsDialogMessageA(mainForm_->Handle(), &msg)) return;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
}

void Application::Run()
{
    while (!terminated_) {
        MSG msg;
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) ThrowLastError(::GetLastError(), "GetMessage");
        if (got == 0) {
            terminated_ = true;
            break;
        }
        Dispatch(msg);
    }
    terminated_ = false;  // this loop has taken the ending up: a later Run waits for another
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Application::ProcessMessages()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            return;
        }
        Dispatch(msg);
    }
}

void Application::Terminate()
{
    terminated_ = true;
    ::PostQuitMessage(0);
}

void Application::Fail(std::exception_ptr failure)
{
    if (!failure_) failure_ = failure;
    Terminate();
}

void ShowErrorBox(const std::string& text)
{
    ::MessageBoxA(nullptr, WithFullStop(text).c_str(), Application::Instance().Title().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace ui
