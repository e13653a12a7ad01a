// The controls: their windows, the layer's own control classes and how they paint.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "app/ui/Internal.h"

namespace ui {
namespace {

constexpr char kPanelClass[] = "KVPakPanel";
constexpr char kLabelClass[] = "KVPakLabel";
constexpr char kBevelClass[] = "KVPakBevel";
constexpr char kImageClass[] = "KVPakImage";
constexpr COLORREF kGreyText = RGB(128, 128, 128);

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
    return nullptr;
}

bool HasStyle(const Control& control, Style style)
{
    return (control.Def().style & style) != 0;
}

}  // namespace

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
    ::SendMessageA(hwnd_, PBM_SETRANGE32, 0, max);
}

void Control::SetPosition(int position)
{
    ::SendMessageA(hwnd_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

Status Control::RegisterClasses()
{
    for (const char* name : {kPanelClass, kLabelClass, kBevelClass, kImageClass}) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.hInstance = Module();
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.lpfnWndProc = &Control::Proc;
        wc.lpszClassName = name;
        if (!::RegisterClassExA(&wc)) {
            const DWORD error = ::GetLastError();
            return Status(Fault::System, error, "RegisterClassEx");
        }
    }
    return {};
}

Status Control::CreateWindowIn(HWND parent)
{
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;  // where siblings overlap, the upper one shows
    DWORD exStyle = 0;
    if (!(def_.style & sHidden)) style |= WS_VISIBLE;
    if (def_.style & sDisabled) style |= WS_DISABLED;
    if (def_.kind == Kind::Panel) {
        style |= WS_CLIPCHILDREN;
        exStyle |= WS_EX_CONTROLPARENT;  // Tab and Enter reach the buttons inside
    }
    if (def_.kind == Kind::Button) style |= WS_TABSTOP | ((def_.style & sDefault) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // Placed and given its font by the form's ApplyDpi.
    hwnd_ = ::CreateWindowExA(exStyle, ClassOf(def_.kind), def_.text ? def_.text : "", style, def_.left, def_.top,
                              def_.width, def_.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(def_.id)),
                              Module(), this);
    if (!hwnd_) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "CreateWindowEx");
    }
    if (def_.kind == Kind::Image && def_.resourceId != 0) {
        picture_.reset(::LoadImageA(Module(), MAKEINTRESOURCEA(def_.resourceId), IMAGE_BITMAP, 0, 0, 0));
        if (!picture_) {
            const DWORD error = ::GetLastError();
            return Status(Fault::System, error, "LoadImage");
        }
    }
    return {};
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
        self->Paint(dc);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        self->Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_SETTEXT:
    case WM_ENABLE: {
        const LRESULT result = ::DefWindowProcA(hwnd, msg, wp, lp);
        ::InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(self->Font());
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

HBRUSH Control::BackBrush() const
{
    if (def_.kind != Kind::Panel)
        return def_.parent ? form_->Find(def_.parent)->BackBrush() : ::GetSysColorBrush(COLOR_3DLIGHT);
    if (def_.style & sWhite) return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    // The window's colour is the 3-D light colour; without visual styles the pages and the footer
    // look like classic dialog boxes.
    if ((def_.style & sFormColor) && !form_->VisualStyles()) return ::GetSysColorBrush(COLOR_BTNFACE);
    return ::GetSysColorBrush(COLOR_3DLIGHT);
}

HGDIOBJ Control::Font() const
{
    return HasStyle(*this, sBold) ? form_->res_->boldFont.get() : form_->res_->font.get();
}

void Control::Paint(HDC dc) const
{
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    ::FillRect(dc, &r, BackBrush());
    switch (def_.kind) {
    case Kind::Label: {
        // As the system's labels draw: "&" marks the accelerator, and DrawText clips a text longer
        // than the label at its edges.
        const std::string text = WithLineBreaks(Text());
        const Selection font(dc, Font());
        ::SetBkMode(dc, TRANSPARENT);
        COLORREF colour = ::GetSysColor(COLOR_WINDOWTEXT);
        if (!Enabled())
            colour = ::GetSysColor(COLOR_GRAYTEXT);
        else if (HasStyle(*this, sGreyText))
            colour = kGreyText;
        ::SetTextColor(dc, colour);
        UINT flags = DT_EXPANDTABS;
        if (HasStyle(*this, sRightText)) flags |= DT_RIGHT;
        if (HasStyle(*this, sWordWrap)) flags |= DT_WORDBREAK;
        ::DrawTextA(dc, text.data(), static_cast<int>(text.size()), &r, flags);
        break;
    }
    case Kind::Bevel: {
        // A sunken line, shadow over highlight, at the top or (docked at the bottom) at the bottom;
        // each line as thick as one design pixel at the form's DPI.
        const int line = std::max(form_->res_->scale(1), 1);
        const int y = def_.align == Align::Bottom ? r.bottom - 2 * line : r.top;
        RECT shadow{r.left, y, r.right, y + line};
        RECT highlight{r.left, y + line, r.right, y + 2 * line};
        ::FillRect(dc, &shadow, ::GetSysColorBrush(COLOR_BTNSHADOW));
        ::FillRect(dc, &highlight, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        break;
    }
    case Kind::Image: {
        // At the top left of its area, at the form's scale.
        const HGDIOBJ picture = scaledPicture_ ? scaledPicture_.get() : picture_.get();
        if (picture)
            ::DrawStateA(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(picture), 0, 0, 0, 0, 0,
                         DST_BITMAP | DSS_NORMAL);
        break;
    }
    default:
        break;
    }
}

}  // namespace ui
