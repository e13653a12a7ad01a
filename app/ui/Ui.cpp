// The window layer: the application object, the table-built form and the layer's control classes.
#include "app/ui/Ui.h"

#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/Error.h"
#include "common/SystemLibrary.h"
#include "common/Unique.h"

namespace ui {
namespace {

constexpr char kFormClass[] = "KVPakForm";
constexpr char kPanelClass[] = "KVPakPanel";
constexpr char kLabelClass[] = "KVPakLabel";
constexpr char kBevelClass[] = "KVPakBevel";
constexpr char kImageClass[] = "KVPakImage";
constexpr char kIconName[] = "MAINICON";
constexpr char kFontFace[] = "Tahoma";
constexpr int kFontPoints = 8;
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
    throw std::logic_error("unknown control kind");
}

// Visual styles need both the version 6 common controls (the manifest) and an active theme.
// uxtheme is loaded from the system folder only, as it does not exist on every system.
bool VisualStylesOn()
{
    HMODULE comctl = ::GetModuleHandleA("comctl32.dll");
    if (!comctl) return false;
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

// The layout is designed at 96 pixels per inch with a text height of 13 pixels. At another setting
// the controls grow with the text height of the scaled font, as the form designer's toolkit does.
constexpr int kDesignDpi = 96;
constexpr int kDesignTextHeight = 13;

struct Scale {
    int num = 1, den = 1;
    int operator()(int v) const { return num == den ? v : ::MulDiv(v, num, den); }
    Margins operator()(const Margins& m) const
    {
        return {(*this)(m.left), (*this)(m.top), (*this)(m.right), (*this)(m.bottom)};
    }
};

Scale LayoutScale(int dpi, HGDIOBJ font)
{
    if (dpi == kDesignDpi) return {};
    HDC screen = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(screen, font);
    TEXTMETRICA metrics{};
    const bool measured = ::GetTextMetricsA(screen, &metrics) != FALSE;
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return measured ? Scale{metrics.tmHeight, kDesignTextHeight} : Scale{};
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
void PlaceAligned(const Control& control, Align align, RECT& area)
{
    const Margins& m = control.Def().margins;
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

struct Form::Resources {
    UniqueGdiObject font;
    UniqueGdiObject boldFont;
    std::map<int, UniqueGdiObject> bitmaps;  // by the image control's id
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
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.hInstance = Instance();
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.lpfnWndProc = &Form::WndProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DLIGHT + 1);
        wc.lpszClassName = kFormClass;
        wc.hIcon = static_cast<HICON>(::LoadImageA(Instance(), kIconName, IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                                   ::GetSystemMetrics(SM_CYICON), LR_SHARED));
        wc.hIconSm = static_cast<HICON>(::LoadImageA(Instance(), kIconName, IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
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
        return true;
    }();
    (void)registered;
}

Form::Form(const char* caption, const ControlDef* defs, size_t count, int designClientWidth,
           int designClientHeight)
    : res_(std::make_unique<Resources>())
{
    RegisterClasses();
    res_->visualStyles = VisualStylesOn();
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    res_->font.reset(MakeFont(dpi, FW_NORMAL));
    res_->boldFont.reset(MakeFont(dpi, FW_BOLD));
    const Scale scale = LayoutScale(dpi, res_->font.get());
    designWidth_ = scale(designClientWidth);
    designHeight_ = scale(designClientHeight);

    RECT outer{0, 0, designWidth_, designHeight_};
    ::AdjustWindowRectEx(&outer, kFormStyle, FALSE, kFormExStyle);
    // WM_NCCREATE sets hwnd_; the window is created hidden.
    if (!::CreateWindowExA(kFormExStyle, kFormClass, caption, kFormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, Instance(), this))
        ThrowLastError(::GetLastError(), "CreateWindowEx");
    try {
        for (size_t i = 0; i < count; ++i) {
            ControlDef def = defs[i];
            def.left = scale(def.left);
            def.top = scale(def.top);
            def.width = scale(def.width);
            def.height = scale(def.height);
            def.margins = scale(def.margins);
            def.padding = scale(def.padding);
            CreateControl(def);
        }
        // The dialog manager tabs through siblings in z-order: put each parent's children in tab order.
        std::vector<Control*> ordered;
        for (auto& c : controls_) ordered.push_back(c.get());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Control* a, const Control* b) { return a->def_.tabOrder < b->def_.tabOrder; });
        for (Control* c : ordered)
            ::SetWindowPos(c->hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        Layout(hwnd_);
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
    if (def.id == 0 || byId_.count(def.id)) throw std::logic_error(std::string("bad control id: ") + def.name);
    if (def.parent != 0 && !byId_.count(def.parent))
        throw std::logic_error(std::string("parent not defined before: ") + def.name);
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
    control->hwnd_ = ::CreateWindowExA(exStyle, ClassOf(def.kind), text, style, def.left,
                                       def.top, def.width, def.height, parent,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id)), Instance(),
                                       control.get());
    if (!control->hwnd_) ThrowLastError(::GetLastError(), "CreateWindowEx");
    ::SendMessageA(control->hwnd_, WM_SETFONT,
                   reinterpret_cast<WPARAM>((def.style & sBold) ? res_->boldFont.get() : res_->font.get()), FALSE);
    if (def.kind == Kind::Image && def.resourceId != 0) {
        HANDLE bitmap = ::LoadImageA(Instance(), MAKEINTRESOURCEA(def.resourceId), IMAGE_BITMAP, 0, 0, 0);
        if (!bitmap) ThrowLastError(::GetLastError(), "LoadImage");
        res_->bitmaps[def.id].reset(bitmap);
    }
    byId_[def.id] = control.get();
    controls_.push_back(std::move(control));
}

Control& Form::operator[](int id)
{
    auto it = byId_.find(id);
    if (it == byId_.end()) throw std::out_of_range("no control with id " + std::to_string(id));
    return *it->second;
}

Control* Form::FromHandle(HWND hwnd) const
{
    auto it = byId_.find(::GetDlgCtrlID(hwnd));
    return it != byId_.end() && it->second->hwnd_ == hwnd ? it->second : nullptr;
}

HWND Form::ParentHandle(const Control& control) const
{
    return control.def_.parent == 0 ? hwnd_ : byId_.at(control.def_.parent)->hwnd_;
}

void Form::Layout(HWND parent)
{
    RECT client{};
    ::GetClientRect(parent, &client);
    const Control* owner = FromHandle(parent);
    const int designWidth = owner ? owner->def_.width : designWidth_;
    const int designHeight = owner ? owner->def_.height : designHeight_;
    RECT area = client;
    if (owner) {
        const Margins& p = owner->def_.padding;
        area = {client.left + p.left, client.top + p.top, client.right - p.right, client.bottom - p.bottom};
    }

    std::vector<Control*> children;
    for (auto& c : controls_)
        if (ParentHandle(*c) == parent) children.push_back(c.get());
    for (Align align : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client})
        for (Control* c : children)
            if (c->def_.align == align && c->Visible()) PlaceAligned(*c, align, area);
    for (Control* c : children) {
        if (c->def_.align != Align::None) continue;
        const ControlDef& d = c->def_;
        int x = d.left, y = d.top, width = d.width, height = d.height;
        Anchor1D(d.anchors & akLeft, d.anchors & akRight, designWidth, client.right, x, width);
        Anchor1D(d.anchors & akTop, d.anchors & akBottom, designHeight, client.bottom, y, height);
        MoveControl(*c, x, y, width, height);
    }
    for (Control* c : children)
        if (c->def_.kind == Kind::Panel) Layout(c->hwnd_);
}

void Form::SetOuterSize(int width, int height)
{
    ::SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(hwnd_);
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
    if (hwnd_) ::DestroyWindow(hwnd_);
}

HBRUSH Form::BackBrush(const Control& control) const
{
    if (control.def_.kind != Kind::Panel)
        return control.def_.parent ? BackBrush(*byId_.at(control.def_.parent))
                                   : ::GetSysColorBrush(COLOR_3DLIGHT);
    if (control.def_.style & sWhite) return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    if (control.def_.style & sFormColor)
        return ::GetSysColorBrush(res_->visualStyles ? COLOR_WINDOW : COLOR_BTNFACE);
    return ::GetSysColorBrush(COLOR_3DLIGHT);
}

void Form::Paint(const Control& control, HDC dc) const
{
    RECT r{};
    ::GetClientRect(control.hwnd_, &r);
    ::FillRect(dc, &r, BackBrush(control));
    switch (control.def_.kind) {
    case Kind::Label: {
        const std::string text = WithLineBreaks(control.Text());
        HGDIOBJ old = ::SelectObject(dc, HasStyle(control, sBold) ? res_->boldFont.get() : res_->font.get());
        ::SetBkMode(dc, TRANSPARENT);
        COLORREF colour = ::GetSysColor(COLOR_WINDOWTEXT);
        if (!control.Enabled())
            colour = ::GetSysColor(COLOR_GRAYTEXT);
        else if (HasStyle(control, sGreyText))
            colour = kGreyText;
        ::SetTextColor(dc, colour);
        UINT flags = DT_EXPANDTABS;
        if (HasStyle(control, sWordWrap)) flags |= DT_WORDBREAK;
        if (HasStyle(control, sRightText)) flags |= DT_RIGHT;
        ::DrawTextA(dc, text.data(), static_cast<int>(text.size()), &r, flags);
        ::SelectObject(dc, old);
        break;
    }
    case Kind::Bevel: {
        // A sunken line: shadow over highlight, at the top or (docked at the bottom) at the bottom.
        const int y = control.def_.align == Align::Bottom ? r.bottom - 2 : r.top;
        RECT shadow{r.left, y, r.right, y + 1};
        RECT highlight{r.left, y + 1, r.right, y + 2};
        ::FillRect(dc, &shadow, ::GetSysColorBrush(COLOR_BTNSHADOW));
        ::FillRect(dc, &highlight, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        break;
    }
    case Kind::Image: {
        auto it = res_->bitmaps.find(control.def_.id);
        if (it != res_->bitmaps.end())
            ::DrawStateA(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(it->second.get()), 0, 0, 0, 0, 0,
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
    auto it = byId_.find(id);
    if (id == 0 || it == byId_.end() || it->second->def_.kind != Kind::Button || !onClick) return;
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
    return form->HandleMessage(msg, wp, lp);
}

LRESULT Form::HandleMessage(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_SIZE:
        Layout(hwnd_);
        return 0;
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

Application& Application::Instance()
{
    static Application app;
    return app;
}

void Application::Initialize()
{
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) ThrowLastError(static_cast<DWORD>(hr), "CoInitializeEx");
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    if (!::InitCommonControlsEx(&icc)) ThrowLastError(::GetLastError(), "InitCommonControlsEx");
    Form::RegisterClasses();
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
