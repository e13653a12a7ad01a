// Tests of the window layer on the real wizard form: geometry at 96, 144 and 192 DPI, texts, keys,
// the message loop, colours as drawn and the program's resources, all through the Win32 API; also
// writes a screenshot of the window in each of its states at each DPI.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/KVPak_Help.h"
#include "app/KVPak_Layout.h"
#include "app/KVPak_Main.h"
#include "app/run/Messages.h"
#include "app/ui/Gdi.h"
#include "app/ui/Ui.h"
#include "common/Text.h"
#include "builder/WelcomeFit.h"
#include "common/Status.h"
#include "common/Unique.h"
#include "common/WizardText.h"
#include "res/resource.h"

namespace {

using ui::Align;
using ui::Application;
using ui::Form;

constexpr int kOuterWidth = 377;
constexpr int kOuterHeight = 265;

// A Status as a test condition, with the failure's text when it failed.
::testing::AssertionResult Ok(const Status& status)
{
    if (status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << status.Text();
}

void InitializeOnce()
{
    static const Status initialized = Application::Instance().Initialize();
    ASSERT_TRUE(Ok(initialized));
}

// Before anything else in this process: the application alone loads no common controls (a silent
// run makes no window); the first form loads them and can make a progress bar.
TEST(WindowLayer, CommonControlsWaitForTheFirstForm)
{
    InitializeOnce();
    ASSERT_EQ(::GetModuleHandleA("comctl32.dll"), nullptr) << "loaded before any form was made";
    Form form;
    ASSERT_TRUE(
        Ok(form.Create(kFormCaption, kMainFormLayout, kMainFormLayoutCount, kDesignClientWidth, kDesignClientHeight)));
    EXPECT_NE(::GetModuleHandleA("comctl32.dll"), nullptr);
    char className[64] = {};
    ::GetClassNameA(form[idProgressBar].Handle(), className, sizeof className);
    EXPECT_STREQ(className, PROGRESS_CLASSA);
}

// A control's rectangle in the form's client coordinates.
RECT RectIn(const Form& form, HWND control)
{
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT ClientRect(HWND hwnd)
{
    RECT r{};
    ::GetClientRect(hwnd, &r);
    return r;
}

SIZE OuterSize(HWND hwnd)
{
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}

void ExpectRect(const RECT& got, LONG left, LONG top, LONG right, LONG bottom, const char* what)
{
    EXPECT_EQ(got.left, left) << what;
    EXPECT_EQ(got.top, top) << what;
    EXPECT_EQ(got.right, right) << what;
    EXPECT_EQ(got.bottom, bottom) << what;
}

// Takes up what a case left of the application's loop, so that the next case in the same process
// finds none: no main form, no quit request queued, no ending pending.
void EndLoopState()
{
    Application& app = Application::Instance();
    app.SetMainForm(nullptr);
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    if (app.Terminated()) {
        EXPECT_TRUE(Ok(app.Run())) << "a failure was left for the loop";  // returns at once
    }
    EXPECT_FALSE(app.Terminated());
}

// The wizard window as its start-up leaves it, at the process's DPI.
class WizardLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeOnce();
        form_ = std::make_unique<TfKVPak_Main>();
        ASSERT_TRUE(Ok(form_->Create()));
        form_->onClick = [this](int id) {
            clicks_.push_back(id);
            return Status();
        };
    }
    void TearDown() override
    {
        EndLoopState();
        form_.reset();
    }
    void ShowOnly(int page)
    {
        for (int p : {idpError, idpWelcome, idpStatus}) (*form_)[p].SetVisible(p == page);
    }
    RECT Rect(int id) { return RectIn(*form_, (*form_)[id].Handle()); }

    std::unique_ptr<TfKVPak_Main> form_;
    std::vector<int> clicks_;
};

// The positions below are the design's own: the tests' Wine prefix runs at 96 DPI.
TEST_F(WizardLayout, HeaderFooterAndButtonsFollowTheOuterSize)
{
    ASSERT_EQ(form_->Dpi(), ui::kDesignDpi);
    const SIZE outer = OuterSize(form_->Handle());
    EXPECT_EQ(outer.cx, kOuterWidth);
    EXPECT_EQ(outer.cy, kOuterHeight);

    const RECT client = ClientRect(form_->Handle());
    const LONG w = client.right, h = client.bottom;
    ASSERT_LT(w, kDesignClientWidth);
    ExpectRect(Rect(idPanel1), 0, 0, w, 61, "header");
    ExpectRect(Rect(idPanel4), 0, h - 47, w, h, "footer");
    ExpectRect(Rect(idImage1), w - 55, 0, w, 59, "logo at the header's right end, above the bevel");
    ExpectRect(Rect(idBevel2), 0, 59, w, 61, "header bevel");
    ExpectRect(Rect(idBevel1), 0, h - 47, w, h - 45, "footer bevel");
    ExpectRect(Rect(idbInstall), w - 89 - 75, h - 47 + 12, w - 89, h - 47 + 12 + 25, "bInstall");
    ExpectRect(Rect(idbCancel), w - 13 - 75, h - 47 + 12, w - 13, h - 47 + 12 + 25, "bCancel");
    // Anchored left and bottom in a footer whose height did not change: where it was designed.
    ExpectRect(Rect(idlCopyright), 8, h - 47 + 20, 8 + 160, h - 47 + 33, "lCopyright");
    ExpectRect(Rect(idLabel1), 8, 8, 8 + 240, 21, "Label1");
    ExpectRect(Rect(idlTitle2), 24, 27, 24 + 280, 40, "lTitle2");
}

TEST_F(WizardLayout, EachShownPageFillsTheSpaceBetweenHeaderAndFooter)
{
    const RECT client = ClientRect(form_->Handle());
    const LONG w = client.right, bottom = client.bottom - 47;
    for (int page : {idpError, idpWelcome, idpStatus}) {
        ShowOnly(page);
        ExpectRect(Rect(page), 0, 61, w, bottom, (*form_)[page].Def().name);
    }
    // Inside the 5-pixel padding of the pages.
    ExpectRect(Rect(idlError), 5, 66, w - 5, bottom - 5, "lError");
    ExpectRect(Rect(idLabel3), 5, bottom - 5 - 13, w - 5, bottom - 5, "Label3");
    ExpectRect(Rect(idlWelcome), 5, 66, w - 5, bottom - 5 - 13, "lWelcome");
    const RECT bar = Rect(idProgressBar);
    ExpectRect(bar, 5 + 20, bottom - 5 - 20 - 12, w - 5 - 20, bottom - 5 - 20, "ProgressBar");
    ExpectRect(Rect(idlStatus), 5, 66, w - 5, bar.top - 3, "lStatus");
}

TEST_F(WizardLayout, ControlsKeepTheirTextsExactly)
{
    // The table's texts are the window's start texts.
    EXPECT_EQ((*form_)[idLabel1].Text(), KV_PRODUCT_NAME);
    EXPECT_EQ((*form_)[idlTitle2].Text(), "Welcome to the Kavinto package wizard");
    EXPECT_EQ((*form_)[idbInstall].Text(), "Install");
    EXPECT_EQ((*form_)[idLabel3].Text(), "Click Install to continue or Cancel to exit.");
    const std::string texts[] = {
        "\r\t\tIndented second line",
        "A && B & C\r\nCRLF stays\rlone CR stays",
        KV_COPYRIGHT,
        "",
    };
    for (int id : {idlError, idlWelcome, idlTitle2, idbCancel})
        for (const std::string& text : texts) {
            (*form_)[id].SetText(text);
            EXPECT_EQ((*form_)[id].Text(), text) << (*form_)[id].Def().name;
            char buffer[256] = {};
            ::GetWindowTextA((*form_)[id].Handle(), buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer), text);
        }
    EXPECT_FALSE((*form_)[idlCopyright].Enabled());
    char caption[64] = {};
    ::GetWindowTextA(form_->Handle(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Kavinto Package");
}

// The bar holds what it was given at once, whether the window shows it or not.
TEST_F(WizardLayout, TheBarTakesItsRangeAndPositionAtOnceShownOrHidden)
{
    auto& bar = (*form_)[idProgressBar];
    auto systemPosition = [&] { return static_cast<int>(::SendMessageA(bar.Handle(), PBM_GETPOS, 0, 0)); };
    bar.SetMax(10);
    EXPECT_EQ(::SendMessageA(bar.Handle(), PBM_GETRANGE, FALSE, 0), 10);
    bar.SetPosition(7);  // the page and the form are hidden
    EXPECT_EQ(systemPosition(), 7);
    ShowOnly(idpStatus);
    form_->ShowAndBringToFront();
    EXPECT_EQ(systemPosition(), 7);
    bar.SetPosition(200);  // beyond the range: the bar keeps to it
    EXPECT_EQ(systemPosition(), 10);
    ShowOnly(idpWelcome);
    bar.SetPosition(4);
    EXPECT_EQ(systemPosition(), 4);
}

TEST_F(WizardLayout, WindowStartsHiddenWithADialogFrameAndItsOwnTaskbarButton)
{
    EXPECT_FALSE(::IsWindowVisible(form_->Handle()));
    const LONG style = ::GetWindowLongA(form_->Handle(), GWL_STYLE);
    const LONG exStyle = ::GetWindowLongA(form_->Handle(), GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME);
    for (int page : {idpError, idpWelcome, idpStatus}) EXPECT_FALSE((*form_)[page].Visible());
    EXPECT_TRUE((*form_)[idbInstall].Visible());
    EXPECT_TRUE(::GetWindowLongA((*form_)[idbInstall].Handle(), GWL_STYLE) & BS_DEFPUSHBUTTON);
    // No icon in the caption: the window has none of its own, nor its class (the taskbar shows the
    // program file's icon, which the resources test checks).
    for (WPARAM kind : {ICON_SMALL, ICON_BIG, ICON_SMALL2})
        EXPECT_EQ(::SendMessageA(form_->Handle(), WM_GETICON, kind, 0), 0) << "WM_GETICON " << kind;
    EXPECT_EQ(::GetClassLongPtrA(form_->Handle(), GCLP_HICON), 0);
    EXPECT_EQ(::GetClassLongPtrA(form_->Handle(), GCLP_HICONSM), 0);
}

// Enter and Escape as the dialog manager delivers them: DM_GETDEFID, then IDOK or IDCANCEL.
TEST_F(WizardLayout, EnterAndEscapeClickOnlyVisibleEnabledButtons)
{
    struct Case {
        bool installVisible, installEnabled, cancelVisible, cancelEnabled;
        int enter, escape;
    };
    const Case cases[] = {
        {true, true, true, true, idbInstall, idbCancel},
        {false, true, true, true, 0, idbCancel},   // after a failure: Install hidden
        {true, false, true, true, 0, idbCancel},
        {false, true, true, false, 0, 0},          // while installing: Cancel disabled
        {true, true, false, true, idbInstall, 0},
    };
    ui::Control& install = (*form_)[idbInstall];
    ui::Control& cancel = (*form_)[idbCancel];
    for (const Case& c : cases) {
        install.SetVisible(c.installVisible);
        install.SetEnabled(c.installEnabled);
        cancel.SetVisible(c.cancelVisible);
        cancel.SetEnabled(c.cancelEnabled);
        const LRESULT defId = ::SendMessageA(form_->Handle(), DM_GETDEFID, 0, 0);
        EXPECT_EQ(defId, c.enter ? MAKELRESULT(c.enter, DC_HASDEFID) : 0);
        clicks_.clear();
        ::SendMessageA(form_->Handle(), WM_COMMAND, IDOK, 0);
        ::SendMessageA(form_->Handle(), WM_COMMAND, IDCANCEL, 0);
        std::vector<int> want;
        if (c.enter) want.push_back(c.enter);
        if (c.escape) want.push_back(c.escape);
        EXPECT_EQ(clicks_, want) << "install " << c.installVisible << c.installEnabled << " cancel "
                                 << c.cancelVisible << c.cancelEnabled;
    }
}

// Real keys through the application's message pump, with the window shown and focused.
TEST_F(WizardLayout, KeysAndClicksReachOnClick)
{
    Application& app = Application::Instance();
    app.SetMainForm(form_.get());
    ShowOnly(idpWelcome);
    form_->ShowAndBringToFront();
    app.ProcessMessages();
    auto press = [&](HWND focus, WPARAM key) {
        ::SetFocus(focus);
        ::PostMessageA(focus, WM_KEYDOWN, key, 1);
        ::PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
        app.ProcessMessages();
    };
    const HWND install = (*form_)[idbInstall].Handle();
    const HWND cancel = (*form_)[idbCancel].Handle();
    ASSERT_EQ(::GetForegroundWindow(), form_->Handle());

    press(install, VK_RETURN);
    press(cancel, VK_RETURN);  // Enter clicks the focused button
    press(install, VK_ESCAPE);
    EXPECT_EQ(clicks_, (std::vector<int>{idbInstall, idbCancel, idbCancel}));

    clicks_.clear();
    ::SendMessageA(install, BM_CLICK, 0, 0);
    ::SendMessageA(cancel, BM_CLICK, 0, 0);
    EXPECT_EQ(clicks_, (std::vector<int>{idbInstall, idbCancel}));
    EXPECT_FALSE(app.Terminated());
}

// A failure in a click cannot cross the window procedure: the first one ends the loop, and Run
// returns it to the program entry.
TEST_F(WizardLayout, AClicksFailureEndsTheLoopAndRunReturnsTheFirst)
{
    form_->onClick = [this](int id) {
        clicks_.push_back(id);
        return Status(Fault::System, ERROR_ACCESS_DENIED, "click " + std::to_string(id));
    };
    ::SendMessageA((*form_)[idbInstall].Handle(), BM_CLICK, 0, 0);
    ::SendMessageA((*form_)[idbCancel].Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks_, (std::vector<int>{idbInstall, idbCancel}));
    Application& app = Application::Instance();
    EXPECT_TRUE(app.Terminated());
    const Status ended = app.Run();
    EXPECT_EQ(ended.Kind(), Fault::System);
    EXPECT_EQ(ended.Code(), static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ended.Subject(), "click " + std::to_string(idbInstall));
    app.Terminate();
    EXPECT_TRUE(Ok(app.Run())) << "the failure was the ended loop's: the next one starts clean";
}

// ---- The wizard in each state it is seen in, at any DPI ----

const char kSampleWelcome[] =
    "This package adds the French (AZERTY) and Breton layouts to Kavinto Virtual Keyboard.\r\r"
    "Keys && pictures:\r\t2 layouts\r\t14 pictures";
const char kLongFailure[] =
    "An error occured while attempting to write Layouts\\French (AZERTY) with dead keys.kbl to the disk."
    "\r\rError 5 : Access denied\r\r\rInstallation aborted.";

// Each state reached as the installation run reaches it.
struct WizardState {
    const char* name;
    void (*enter)(TfKVPak_Main& form);
    int page, label;  // the page shown and its text
};
void Welcome(TfKVPak_Main& form)
{
    form.SetWelcome(kSampleWelcome);
    form.ShowPage(pgWelcome);
}
void Installing(TfKVPak_Main& form)
{
    Welcome(form);
    form.BeginInstall();
    form.ShowPage(pgStatus);
    form.SetProgressMax(16);
    form.SetStatus("Extracting French (AZERTY) with dead keys.kbl...", 6);
}
// Taking a package off: the same pages with the removal's texts.
void RemovalWelcome(TfKVPak_Main& form)
{
    form.UseRemovalTexts();
    form.SetWelcome(FormatText(msg::kRemoveWelcome, {"C:\\ProgramData\\Kavinto\\Data\\", "16"}));
    form.ShowPage(pgWelcome);
}
void Removing(TfKVPak_Main& form)
{
    RemovalWelcome(form);
    form.BeginInstall();
    form.ShowPage(pgStatus);
    form.SetProgressMax(16);
    form.SetStatus(FormatText(msg::kStatusChecking, {"French (AZERTY) with dead keys.kbl"}), 6);
}
const WizardState kStates[] = {
    {"welcome", Welcome, idpWelcome, idlWelcome},
    {"status", Installing, idpStatus, idlStatus},
    {"placing",
     [](TfKVPak_Main& form) {
         Installing(form);
         form.SetStatus(msg::kStatusPlacing, 16);
     },
     idpStatus, idlStatus},
    {"completed",
     [](TfKVPak_Main& form) {
         Installing(form);
         form.ShowCompleted(msg::kInstalledHostNotRunning);
     },
     idpError, idlError},
    {"failed",
     [](TfKVPak_Main& form) {
         Installing(form);
         form.ShowFailure(kLongFailure);
     },
     idpError, idlError},
    {"remove-welcome", RemovalWelcome, idpWelcome, idlWelcome},
    {"removing", Removing, idpStatus, idlStatus},
    {"removed",
     [](TfKVPak_Main& form) {
         Removing(form);
         form.ShowCompleted(msg::kRemoved);
     },
     idpError, idlError},
};

void Settle()
{
    Application::Instance().ProcessMessages();
    ::Sleep(300);  // the X server draws what Wine sent
    Application::Instance().ProcessMessages();
}

HGDIOBJ FontOf(HWND control)
{
    return reinterpret_cast<HGDIOBJ>(::SendMessageA(control, WM_GETFONT, 0, 0));
}

// The size of a text as DrawText lays it out in a control's font, within a width when it wraps.
SIZE TextSize(HWND control, const std::string& text, UINT flags, LONG width = 0)
{
    const ui::UniqueScreenDc dc(::GetDC(nullptr));
    const ui::Selection font(dc.get(), FontOf(control));
    RECT r{0, 0, width, 0};
    ::DrawTextA(dc.get(), text.data(), static_cast<int>(text.size()), &r, flags | DT_CALCRECT);
    return {r.right - r.left, r.bottom - r.top};
}

TEXTMETRICA TextMetrics(HWND control)
{
    const ui::UniqueScreenDc dc(::GetDC(nullptr));
    const ui::Selection font(dc.get(), FontOf(control));
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc.get(), &metrics);
    return metrics;
}

int TextHeight(HWND control)
{
    return TextMetrics(control).tmHeight;
}

int TextAscent(HWND control)
{
    return TextMetrics(control).tmAscent;
}

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}

std::string Show(const RECT& r)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return text;
}

// Every shown control lies inside its parent and the window, every text fits its label, every
// caption its button, and no text runs under the logo or the buttons.
void ExpectEverythingFits(Form& form, const std::string& where)
{
    const RECT client = ClientRect(form.Handle());
    for (size_t i = 0; i < kMainFormLayoutCount; ++i) {
        const ui::ControlDef& row = kMainFormLayout[i];
        ui::Control& control = form[row.id];
        const HWND hwnd = control.Handle();
        if (!::IsWindowVisible(hwnd)) continue;
        const std::string what = std::string(row.name) + " " + where;
        const RECT inForm = RectIn(form, hwnd);
        EXPECT_TRUE(Inside(inForm, client)) << what << " " << Show(inForm) << " in " << Show(client);
        const HWND parent = ::GetParent(hwnd);
        RECT inParent{};
        ::GetWindowRect(hwnd, &inParent);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&inParent), 2);
        EXPECT_TRUE(Inside(inParent, ClientRect(parent))) << what << " in its parent";
        const LONG width = inForm.right - inForm.left, height = inForm.bottom - inForm.top;
        if (row.kind == ui::Kind::Label) {
            ASSERT_NE(FontOf(hwnd), nullptr) << what;
            const bool wraps = (row.style & ui::sWordWrap) != 0;
            const SIZE text =
                TextSize(hwnd, ui::WithLineBreaks(control.Text()), DT_EXPANDTABS | (wraps ? DT_WORDBREAK : 0), width);
            EXPECT_LE(text.cx, width) << what << ": the text is cut at the right";
            EXPECT_LE(text.cy, height) << what << ": the text is cut at the bottom";
        }
        if (row.kind == ui::Kind::Button) {
            // The caption inside the button's frame and focus rectangle, with a pixel to spare.
            const SIZE text = TextSize(hwnd, control.Text(), DT_SINGLELINE);
            const int frame = 2 * (::GetSystemMetrics(SM_CXEDGE) + 2);
            EXPECT_LE(text.cx + frame, width) << what;
            EXPECT_LE(text.cy + frame, height) << what;
        }
    }
    // The header's texts end before the logo, the copyright line before the first button.
    const LONG logo = RectIn(form, form[idImage1].Handle()).left;
    for (int id : {idLabel1, idlTitle2}) {
        const HWND label = form[id].Handle();
        const LONG end = RectIn(form, label).left + TextSize(label, form[id].Text(), DT_SINGLELINE).cx;
        EXPECT_LE(end, logo) << form[id].Def().name << " " << where << " runs under the logo";
    }
    const HWND copyright = form[idlCopyright].Handle();
    const LONG copyrightEnd = RectIn(form, copyright).left + TextSize(copyright, KV_COPYRIGHT, DT_SINGLELINE).cx;
    EXPECT_LE(copyrightEnd, RectIn(form, form[idbInstall].Handle()).left) << where;
}

// Every control's place, and the window's size: what a layout leaves.
struct Geometry {
    SIZE outer;
    std::vector<RECT> controls;
    bool operator==(const Geometry& o) const
    {
        if (outer.cx != o.outer.cx || outer.cy != o.outer.cy || controls.size() != o.controls.size()) return false;
        for (size_t i = 0; i < controls.size(); ++i)
            if (!::EqualRect(&controls[i], &o.controls[i])) return false;
        return true;
    }
};

Geometry GeometryOf(Form& form)
{
    Geometry g{OuterSize(form.Handle()), {}};
    for (size_t i = 0; i < kMainFormLayoutCount; ++i)
        g.controls.push_back(RectIn(form, form[kMainFormLayout[i].id].Handle()));
    return g;
}

// What Windows does when the window moves to a monitor of another DPI (per-monitor v2): asks the
// size for the new DPI, then suggests the rectangle of that size where the window is.
SIZE MoveToDpi(Form& form, int dpi)
{
    SIZE size = OuterSize(form.Handle());
    const bool answered = ::SendMessageA(form.Handle(), WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi),
                                         reinterpret_cast<LPARAM>(&size)) != 0;
    EXPECT_TRUE(answered) << "the form gives its own size at " << dpi << " DPI";
    RECT r{};
    ::GetWindowRect(form.Handle(), &r);
    RECT suggested{r.left, r.top, r.left + size.cx, r.top + size.cy};
    ::SendMessageA(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    return size;
}

// The window's frame around a client area at a DPI.
RECT FrameAt(Form& form, int dpi)
{
    using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    const auto adjust = reinterpret_cast<AdjustForDpi>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi")));
    RECT frame{};
    EXPECT_NE(adjust, nullptr);
    if (adjust)
        adjust(&frame, static_cast<DWORD>(::GetWindowLongA(form.Handle(), GWL_STYLE)), FALSE,
               static_cast<DWORD>(::GetWindowLongA(form.Handle(), GWL_EXSTYLE)), static_cast<UINT>(dpi));
    return frame;
}

// The layout at a DPI follows the fonts: the fonts by the DPI, the controls and the client area by
// the height of text in the scaled font against 13 pixels at 96 DPI.
void ExpectScaledFor(Form& form, int dpi)
{
    EXPECT_EQ(form.Dpi(), dpi);
    for (int id : {idlTitle2, idbInstall}) {
        LOGFONTA font{};
        ASSERT_TRUE(::GetObjectA(FontOf(form[id].Handle()), sizeof font, &font)) << form[id].Def().name;
        EXPECT_EQ(font.lfHeight, -::MulDiv(8, dpi, 72)) << form[id].Def().name;
    }
    const int text = TextHeight(form[idlTitle2].Handle());
    auto scaled = [&](int v) { return dpi == ui::kDesignDpi ? v : ::MulDiv(v, text, 13); };
    auto height = [&](int id) { const RECT r = RectIn(form, form[id].Handle()); return r.bottom - r.top; };
    auto width = [&](int id) { const RECT r = RectIn(form, form[id].Handle()); return r.right - r.left; };
    EXPECT_EQ(height(idPanel1), scaled(61));
    EXPECT_EQ(height(idPanel4), scaled(47));
    EXPECT_EQ(width(idImage1), scaled(55));
    EXPECT_EQ(width(idbInstall), scaled(75));
    EXPECT_EQ(height(idbInstall), scaled(25));
    // The client area as at 96 DPI (377 x 265 in the frame of 96 DPI), scaled like the controls.
    const RECT design = FrameAt(form, ui::kDesignDpi);
    const RECT client = ClientRect(form.Handle());
    EXPECT_EQ(client.right, scaled(kOuterWidth - (design.right - design.left)));
    EXPECT_EQ(client.bottom, scaled(kOuterHeight - (design.bottom - design.top)));
}

// In a process at 96 DPI, the window moved to monitors of 144 and 192 DPI and back.
TEST_F(WizardLayout, MovedToMonitorsOfOtherDpisItIsLaidOutForEachAndBackAsBefore)
{
    Welcome(*form_);
    Settle();
    const Geometry before = GeometryOf(*form_);
    for (int dpi : {144, 192}) {
        MoveToDpi(*form_, dpi);
        Settle();
        ExpectScaledFor(*form_, dpi);
        ExpectEverythingFits(*form_, "moved to " + std::to_string(dpi) + " DPI");
    }
    const SIZE back = MoveToDpi(*form_, ui::kDesignDpi);
    EXPECT_EQ(back.cx, kOuterWidth);
    EXPECT_EQ(back.cy, kOuterHeight);
    EXPECT_TRUE(GeometryOf(*form_) == before);
    ExpectScaledFor(*form_, ui::kDesignDpi);
}

// A failure met while the form is laid out for a new DPI (its fonts, its logo scaled) cannot cross
// the window procedure either: the form stays as it was, and the loop ends with the failure.
TEST_F(WizardLayout, AFailedLayoutForANewDpiEndsTheLoopAndLeavesTheFormAsItWas)
{
    // The logo at this DPI would take gigabytes.
    constexpr WORD kHugeDpi = 65535;
    const Geometry before = GeometryOf(*form_);
    RECT r{};
    ::GetWindowRect(form_->Handle(), &r);
    ::SendMessageA(form_->Handle(), WM_DPICHANGED, MAKEWPARAM(kHugeDpi, kHugeDpi), reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(form_->Dpi(), ui::kDesignDpi);
    EXPECT_TRUE(GeometryOf(*form_) == before);
    Application& app = Application::Instance();
    EXPECT_TRUE(app.Terminated());
    const Status ended = app.Run();
    EXPECT_FALSE(ended.Ok());
    EXPECT_EQ(ended.Subject(), "CreateCompatibleBitmap") << ended.Text();
}

// The colours as drawn, and a screenshot of the window (its frame included) for people to look at.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // bottom-up rows padded to 4 bytes, as in a BMP file
    COLORREF At(int x, int y) const
    {
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
        const uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - y)) * stride + static_cast<size_t>(x) * 3];
        return RGB(p[2], p[1], p[0]);
    }
};

Capture CaptureScreen(const RECT& r);

// The window's rectangle as it stands on the screen.
Capture CaptureWindow(HWND hwnd)
{
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    return CaptureScreen(r);
}

// A bitmap of this size, drawn by draw into a memory DC compatible with the screen, as pixels.
Capture Painted(int width, int height, const std::function<void(HDC memory, HDC screen)>& draw)
{
    Capture cap;
    cap.width = width;
    cap.height = height;
    const ui::UniqueScreenDc screen(::GetDC(nullptr));
    const ui::UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
    const UniqueGdiObject bitmap(::CreateCompatibleBitmap(screen.get(), cap.width, cap.height));
    {
        const ui::Selection selected(memory.get(), bitmap.get());
        draw(memory.get(), screen.get());
    }
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), cap.width, cap.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    cap.bgr.resize(((static_cast<size_t>(cap.width) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(cap.height));
    ::GetDIBits(memory.get(), static_cast<HBITMAP>(bitmap.get()), 0, static_cast<UINT>(cap.height), cap.bgr.data(),
                &info, DIB_RGB_COLORS);
    return cap;
}

// A rectangle of the screen, in screen coordinates.
Capture CaptureScreen(const RECT& r)
{
    return Painted(r.right - r.left, r.bottom - r.top, [&](HDC memory, HDC screen) {
        ::BitBlt(memory, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    });
}

void SaveBmp(const Capture& cap, const std::string& path)
{
    BITMAPINFOHEADER info{sizeof info, cap.width, cap.height, 1, 24, BI_RGB,
                          static_cast<DWORD>(cap.bgr.size()), 0, 0, 0, 0};
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(cap.bgr.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(cap.bgr.data()), static_cast<std::streamsize>(cap.bgr.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Draws the wizard in each state at the form's DPI: checks the colour of each part
// and saves ui-STATE-DPI.bmp.
void ExpectStatesDrawn(int dpi)
{
    ::CreateDirectoryA(KV_SCREENSHOT_DIR, nullptr);
    for (const WizardState& state : kStates) {
        TfKVPak_Main form;
        ASSERT_TRUE(Ok(form.Create()));
        ASSERT_EQ(form.Dpi(), dpi);
        state.enter(form);
        ::RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        Settle();
        const std::string where = std::string(state.name) + " at " + std::to_string(dpi) + " DPI";
        ExpectEverythingFits(form, where);

        const Capture cap = CaptureWindow(form.Handle());
        SaveBmp(cap, std::string(KV_SCREENSHOT_DIR) + "/ui-" + state.name + "-" + std::to_string(dpi) + ".bmp");
        RECT window{};
        ::GetWindowRect(form.Handle(), &window);
        // A point of a control, in design pixels from its top left corner, on the capture.
        auto pixel = [&](int id, int dx, int dy) {
            RECT r{};
            ::GetWindowRect(form[id].Handle(), &r);
            auto scaled = [&](int v) { return ::MulDiv(v, dpi, ui::kDesignDpi); };
            return cap.At(r.left - window.left + scaled(dx), r.top - window.top + scaled(dy));
        };
        EXPECT_EQ(pixel(idPanel1, 2, 2), RGB(255, 255, 255)) << "header, " << where;
        // With visual styles the window's colour, the 3-D light colour; without, the button face.
        const COLORREF formColour = ::GetSysColor(form.VisualStyles() ? COLOR_3DLIGHT : COLOR_BTNFACE);
        EXPECT_EQ(pixel(state.page, 1, 1), formColour) << "page, " << where;
        EXPECT_EQ(pixel(idPanel4, 2, 10), formColour) << "footer, " << where;
        RECT labelRect{};
        ::GetWindowRect(form[state.label].Handle(), &labelRect);
        EXPECT_EQ(cap.At(labelRect.right - window.left - 2, labelRect.bottom - window.top - 2), formColour)
            << "the label on the page, " << where;
        // The footer's line: shadow over highlight.
        EXPECT_EQ(pixel(idBevel1, 5, 0), ::GetSysColor(COLOR_BTNSHADOW)) << where;
        RECT bevel{};
        ::GetWindowRect(form[idBevel1].Handle(), &bevel);
        int y = bevel.top - window.top;
        const int x = bevel.left - window.left + 5;
        while (y < bevel.bottom - window.top && cap.At(x, y) == ::GetSysColor(COLOR_BTNSHADOW)) ++y;
        EXPECT_EQ(cap.At(x, y), ::GetSysColor(COLOR_BTNHIGHLIGHT)) << where;
        // The logo's arrow at the top middle is blue, not the header's white.
        EXPECT_NE(pixel(idImage1, 27, 5), RGB(255, 255, 255)) << where;
        // Some pixel of the bold title is darker than the header.
        RECT title{};
        ::GetWindowRect(form[idLabel1].Handle(), &title);
        bool inked = false;
        for (LONG py = title.top; py < title.bottom && !inked; ++py)
            for (LONG px = title.left; px < title.left + 80 && !inked; ++px)
                inked = GetRValue(cap.At(px - window.left, py - window.top)) < 128;
        EXPECT_TRUE(inked) << "Label1 is drawn, " << where;
    }
}

// ---- Texts as drawn ----

bool SamePixels(const Capture& a, const Capture& b)
{
    return a.width == b.width && a.height == b.height && a.bgr == b.bgr;
}

// A label as it stands on the screen.
Capture CaptureControl(HWND control)
{
    RECT r{};
    ::GetWindowRect(control, &r);
    return CaptureScreen(r);
}

// What a label of this size, font and background shows when it draws text with these flags.
Capture Drawn(HWND label, const std::string& text, UINT flags, COLORREF background)
{
    RECT r{};
    ::GetClientRect(label, &r);
    return Painted(r.right, r.bottom, [&](HDC memory, HDC) {
        const UniqueGdiObject brush(::CreateSolidBrush(background));
        ::FillRect(memory, &r, static_cast<HBRUSH>(brush.get()));
        const ui::Selection font(memory, FontOf(label));
        ::SetBkMode(memory, TRANSPARENT);
        ::SetTextColor(memory, ::GetSysColor(COLOR_WINDOWTEXT));
        RECT area = r;
        ::DrawTextA(memory, text.data(), static_cast<int>(text.size()), &area, flags);
    });
}

// The label's background: its bottom right pixel, where no text reaches.
COLORREF BackgroundOf(const Capture& label)
{
    return label.At(label.width - 1, label.height - 1);
}

constexpr UINT kPageTextFlags = DT_EXPANDTABS | DT_WORDBREAK;

// What a control paints (WM_PRINTCLIENT), into a bitmap of its size: shown or not.
Capture PaintedBy(HWND control)
{
    const RECT r = ClientRect(control);
    return Painted(r.right, r.bottom, [&](HDC memory, HDC) {
        ::SendMessageA(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    });
}

// The package's texts (its welcome text, entry names in the status line, messages naming them) are
// drawn as the system's labels draw: "&&" shows one "&"; a single "&" shows none and underlines the
// character after it.
TEST_F(WizardLayout, LabelsTakeAnAmpersandAsTheAcceleratorPrefix)
{
    for (int id : {idlWelcome, idlStatus, idlError}) {
        ui::Control& control = (*form_)[id];
        const HWND label = control.Handle();
        SCOPED_TRACE(control.Def().name);
        control.SetText("A&&B");
        const Capture doubled = PaintedBy(label);
        const COLORREF background = BackgroundOf(doubled);
        EXPECT_TRUE(SamePixels(doubled, Drawn(label, "A&B", kPageTextFlags | DT_NOPREFIX, background)))
            << "one & shown";

        control.SetText("A&B");
        const Capture single = PaintedBy(label);
        EXPECT_TRUE(SamePixels(single, Drawn(label, "A&B", kPageTextFlags, background)))
            << "as DrawText draws a prefix";
        // Against "AB" as it is, only an underline under B differs: no "&", and B where it would be.
        const Capture plain = Drawn(label, "AB", kPageTextFlags | DT_NOPREFIX, background);
        const LONG bStart = TextSize(label, "A", DT_NOPREFIX).cx, bEnd = TextSize(label, "AB", DT_NOPREFIX).cx;
        const int baseline = TextAscent(label);
        int underline = 0, elsewhere = 0;
        for (int y = 0; y < single.height; ++y)
            for (int x = 0; x < single.width; ++x)
                if (single.At(x, y) != plain.At(x, y))
                    ++(x >= bStart && x < bEnd && y >= baseline ? underline : elsewhere);
        EXPECT_GT(underline, 0) << "B is underlined";
        EXPECT_EQ(elsewhere, 0) << "pixels other than B's underline differ from \"AB\"";
    }
}

// A step's status line is on the screen when SetStatus returns, with no further turn of the loop:
// the step after it may block (closing the host waits for it), and a line left waiting for the
// next turn would stand stale for all that time.
TEST_F(WizardLayout, AStepsStatusLineIsOnScreenWhenSetStatusReturns)
{
    Installing(*form_);
    Settle();
    form_->SetStatus("Extracting qwertz.png...", 12);
    form_->SetStatus(msg::kStatusClosing, 16);
    ::Sleep(300);  // no message is handled meanwhile: the X server draws what Wine sent
    const HWND label = (*form_)[idlStatus].Handle();
    const Capture shown = CaptureControl(label);
    EXPECT_TRUE(SamePixels(shown, Drawn(label, msg::kStatusClosing, kPageTextFlags, BackgroundOf(shown))));
    EXPECT_EQ(::SendMessageA((*form_)[idProgressBar].Handle(), PBM_GETPOS, 0, 0), 16);
}

// A welcome text longer than its page is cut at the label's edge as DrawText cuts it: the lines
// that fit and the top of the next one, with nothing added to mark the cut.
TEST_F(WizardLayout, AWelcomeTextLongerThanItsPageIsCutAtItsEdge)
{
    ShowOnly(idpWelcome);
    const HWND label = (*form_)[idlWelcome].Handle();
    const int fit = static_cast<int>(ClientRect(label).bottom) / TextHeight(label);
    ASSERT_GT(fit, 2);
    auto lines = [](int count, const char* lastEnd) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += (i > 1 ? "\r\nLine " : "Line ") + std::to_string(i);
        return text + lastEnd;
    };
    for (int count : {fit, fit + 1, 3 * fit}) {
        SCOPED_TRACE(std::to_string(count) + " lines on a page of " + std::to_string(fit));
        form_->SetWelcome(lines(count, ""));
        const Capture shown = PaintedBy(label);
        const COLORREF background = BackgroundOf(shown);
        EXPECT_TRUE(SamePixels(shown, Drawn(label, lines(count, ""), kPageTextFlags, background)));
        if (count > fit) {
            EXPECT_FALSE(SamePixels(shown, Drawn(label, lines(fit, "..."), kPageTextFlags, background)))
                << "the last whole line ends with a mark";
        }
    }
}

// kvpak warns when a welcome text will not fit its page, from its own copy of the page's room and
// the font's widths: both must be the window's, and its line count the window's line count.
TEST_F(WizardLayout, TheWelcomeFitEstimateIsTheWindows)
{
    ASSERT_EQ(form_->Dpi(), ui::kDesignDpi);
    ShowOnly(idpWelcome);
    const HWND label = (*form_)[idlWelcome].Handle();
    const RECT room = ClientRect(label);
    EXPECT_EQ(room.right, wizard_text::kWelcomeWidth);
    EXPECT_EQ(room.bottom, wizard_text::kWelcomeHeight);

    const ui::UniqueScreenDc dc(::GetDC(nullptr));
    const ui::Selection font(dc.get(), FontOf(label));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc.get(), &metrics);
    EXPECT_EQ(metrics.tmHeight, wizard_text::kLineHeight);
    EXPECT_EQ(8 * metrics.tmAveCharWidth, wizard_text::kTabWidth);
    auto width = [&](char16_t c) {
        SIZE size{};
        const wchar_t w = c;
        ::GetTextExtentPoint32W(dc.get(), &w, 1, &size);
        return static_cast<int>(size.cx);
    };
    std::string measured;  // in the table's form, to paste when the font changes
    bool same = true;
    for (char16_t c = 0x20; c <= 0xFF; ++c) {
        measured += std::to_string(width(c)) + ",";
        same = same && width(c) == wizard_text::kLatin1Widths[c - 0x20];
    }
    EXPECT_TRUE(same) << "measured: " << measured;
    for (const wizard_text::CharWidth& w : wizard_text::kOtherWidths)
        EXPECT_EQ(width(w.c), w.width) << "U+" << std::hex << static_cast<int>(w.c);

    // Line counts as the window breaks them: words, blanks at the edge, a word wider than the page,
    // tabs, every kind of line break, empty lines, characters outside ASCII, accelerator prefixes.
    const std::u16string word = u"Kavinto ";
    std::u16string paragraph, longWord(80, u'W'), blanks, prefixes, doubled;
    for (int i = 0; i < 40; ++i) paragraph += word + (i % 3 ? u"layouts, " : u"Fran\u00E7ais \u2014 ");
    for (int i = 0; i < 30; ++i) blanks += u"a  b   ";
    for (int i = 0; i < 60; ++i) prefixes += u"Smith & Jones ";
    for (int i = 0; i < 60; ++i) doubled += u"Smith && Jones ";
    const std::u16string texts[] = {
        u"",
        u"Welcome",
        paragraph,
        u"Short\rlines\nof\r\nall\r\rkinds\n\n",
        longWord + u" and " + longWord,
        u"\tTabbed\t\tcolumns\tof\ttext \t" + paragraph,
        blanks,
        u"\u20AC\u2026 \u201Cquoted\u201D \u0152uvre " + paragraph,
        paragraph + u"   ",
        prefixes,
        doubled,
        u"&a&a&a&a&a &a&a&a&a&a &a&a&a&a&a &a&a&a&a&a &a&a&a&a&a &a&a&a&a&a &a&a&a&a&a &a&a&a&a&a",
        u"Ends&\rwith&\r\nan &&&",
    };
    for (const std::u16string& text : texts) {
        std::wstring shown;  // as the label draws it: a lone CR becomes CR LF
        for (size_t i = 0; i < text.size(); ++i) {
            shown += static_cast<wchar_t>(text[i]);
            if (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')) shown += L'\n';
        }
        RECT r{0, 0, room.right, 0};
        ::DrawTextW(dc.get(), shown.data(), static_cast<int>(shown.size()), &r, kPageTextFlags | DT_CALCRECT);
        const WelcomeFit fit = MeasureWelcome(text);
        EXPECT_EQ(fit.lines, r.bottom / metrics.tmHeight) << std::string(text.begin(), text.begin() + std::min<size_t>(text.size(), 40));
        EXPECT_EQ(fit.pageLines, room.bottom / metrics.tmHeight);
    }
}

// The box of /? at the form's DPI: each text whole on its one line, no text over another, the
// columns each starting at one edge, everything inside the window; saves ui-help-DPI.bmp.
void ExpectHelpReadsCleanly(int dpi)
{
    THelpBox box;
    ASSERT_TRUE(Ok(box.Create()));
    ASSERT_EQ(box.Dpi(), dpi);
    box.ShowAndBringToFront();
    Settle();
    const std::string where = "at " + std::to_string(dpi) + " DPI";
    const RECT client = ClientRect(box.Handle());
    std::vector<RECT> texts;
    std::set<LONG> lefts;
    for (const ui::ControlDef& row : HelpLayout()) {
        const HWND hwnd = box[row.id].Handle();
        const RECT r = RectIn(box, hwnd);
        EXPECT_TRUE(Inside(r, client)) << row.text << " " << where;
        if (row.kind == ui::Kind::Button) {
            const SIZE caption = TextSize(hwnd, row.text, DT_SINGLELINE);
            EXPECT_LE(caption.cx + 2 * (::GetSystemMetrics(SM_CXEDGE) + 2), r.right - r.left) << where;
        }
        if (row.kind != ui::Kind::Label) continue;
        const SIZE text = TextSize(hwnd, row.text, DT_SINGLELINE);
        EXPECT_LE(text.cx, r.right - r.left) << "\"" << row.text << "\" is cut " << where;
        EXPECT_LE(text.cy, r.bottom - r.top) << "\"" << row.text << "\" is cut " << where;
        for (const RECT& other : texts) {
            RECT overlap{};
            EXPECT_FALSE(::IntersectRect(&overlap, &r, &other)) << "\"" << row.text << "\" overlaps " << where;
        }
        texts.push_back(r);
        lefts.insert(r.left);
    }
    EXPECT_EQ(lefts.size(), 3u) << "left edges: the margin, the command line's second line, the meanings " << where;
    SaveBmp(CaptureWindow(box.Handle()), std::string(KV_SCREENSHOT_DIR) + "/ui-help-" + std::to_string(dpi) + ".bmp");
}

// ---- At a system DPI of its own: a child process ----
//
// Wine reads its DPI (the LogPixels value) once, when a process starts: the test sets it, starts
// this program again with one test selected, and puts the value back as soon as the child has
// taken it (the child signals an event from inside its test). Under Xvfb no window manager draws
// the windows' frames; for the screenshots the child is also started with Wine drawing them
// itself (the X11 driver's Decorated setting, read at the same time).

constexpr char kDpiVariable[] = "KV_UI_TEST_DPI";
constexpr char kReadyVariable[] = "KV_UI_TEST_READY";
constexpr char kSizeVariable[] = "KV_UI_TEST_SIZE";

// A registry value of the current user, set for a while and then put back as it was.
class ValueForAWhile {
public:
    ValueForAWhile(const char* keyName, const char* valueName, DWORD type, const void* data, DWORD size)
        : valueName_(valueName)
    {
        EXPECT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                    nullptr, key_.put(), nullptr),
                  ERROR_SUCCESS)
            << keyName;
        DWORD previousSize = sizeof previous_;
        had_ = ::RegQueryValueExA(key_.get(), valueName, nullptr, &previousType_, previous_, &previousSize) ==
               ERROR_SUCCESS;
        previousSize_ = previousSize;
        EXPECT_EQ(::RegSetValueExA(key_.get(), valueName, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS)
            << valueName;
    }
    ~ValueForAWhile() { Restore(); }
    ValueForAWhile(const ValueForAWhile&) = delete;
    ValueForAWhile& operator=(const ValueForAWhile&) = delete;
    void Restore()
    {
        if (!key_) return;
        if (had_)
            ::RegSetValueExA(key_.get(), valueName_, 0, previousType_, previous_, previousSize_);
        else
            ::RegDeleteValueA(key_.get(), valueName_);
        key_.reset();
    }

private:
    UniqueKey key_;
    const char* valueName_;
    bool had_ = false;
    DWORD previousType_ = 0, previousSize_ = 0;
    BYTE previous_[64] = {};
};

// The outer size the wizard asks for when moved from this process's DPI to another one.
SIZE SizeWhenMovedTo(int dpi)
{
    TfKVPak_Main form;
    EXPECT_TRUE(Ok(form.Create()));
    SIZE size = OuterSize(form.Handle());
    ::SendMessageA(form.Handle(), WM_GETDPISCALEDSIZE, static_cast<WPARAM>(dpi), reinterpret_cast<LPARAM>(&size));
    return size;
}

void RunChildAtDpi(int dpi)
{
    InitializeOnce();
    const SIZE moved = SizeWhenMovedTo(dpi);
    char self[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const std::string ready = "KVPakUiTestsDpiReady" + std::to_string(::GetCurrentProcessId());
    const UniqueHandle readyEvent(::CreateEventA(nullptr, TRUE, FALSE, ready.c_str()));
    ASSERT_TRUE(readyEvent);
    ::SetEnvironmentVariableA(kDpiVariable, std::to_string(dpi).c_str());
    ::SetEnvironmentVariableA(kReadyVariable, ready.c_str());
    ::SetEnvironmentVariableA(kSizeVariable, (std::to_string(moved.cx) + "x" + std::to_string(moved.cy)).c_str());
    std::string line = std::string("\"") + self + "\" --gtest_filter=WizardAtSystemDpi.*";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;  // the child's report goes where this one's goes
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const DWORD logPixels = static_cast<DWORD>(dpi);
    ValueForAWhile dpiValue("Control Panel\\Desktop", "LogPixels", REG_DWORD, &logPixels, sizeof logPixels);
    ValueForAWhile frames("Software\\Wine\\X11 Driver", "Decorated", REG_SZ, "N", 2);
    const BOOL started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    const DWORD startError = ::GetLastError();
    for (const char* name : {kDpiVariable, kReadyVariable, kSizeVariable}) ::SetEnvironmentVariableA(name, nullptr);
    ASSERT_TRUE(started) << "cannot start " << line << ": " << startError;
    const UniqueHandle process(pi.hProcess), thread(pi.hThread);
    const HANDLE waits[] = {readyEvent.get(), process.get()};
    const DWORD first = ::WaitForMultipleObjects(2, waits, FALSE, 120000);
    dpiValue.Restore();
    frames.Restore();
    EXPECT_EQ(first, WAIT_OBJECT_0) << "the child's test did not start";
    ASSERT_EQ(::WaitForSingleObject(process.get(), 300000), WAIT_OBJECT_0) << "the child did not end";
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u) << "the child's test failed at " << dpi << " DPI (its report is above)";
}

TEST(WizardDpi, At96)
{
    RunChildAtDpi(96);
}

TEST(WizardDpi, At144)
{
    RunChildAtDpi(144);
}

TEST(WizardDpi, At192)
{
    RunChildAtDpi(192);
}

// Runs only in the child that RunChildAtDpi starts.
TEST(WizardAtSystemDpi, LaidOutForItFitsAndIsDrawn)
{
    const char* dpiText = std::getenv(kDpiVariable);
    if (!dpiText) GTEST_SKIP() << "runs in the process that WizardDpi starts";
    const int dpi = std::atoi(dpiText);
    {
        // The screen's device context: Wine's display driver has read its settings by now.
        const ui::UniqueScreenDc screen(::GetDC(nullptr));
        const UniqueHandle ready(::OpenEventA(EVENT_MODIFY_STATE, FALSE, std::getenv(kReadyVariable)));
        ASSERT_TRUE(ready);
        ::SetEvent(ready.get());
        ASSERT_EQ(::GetDeviceCaps(screen.get(), LOGPIXELSY), dpi) << "Wine did not take the LogPixels value";
    }
    InitializeOnce();

    TfKVPak_Main form;
    ASSERT_TRUE(Ok(form.Create()));
    ExpectScaledFor(form, dpi);
    // The window is its client area in the frame of this DPI, of the size that a window moved
    // here from 96 DPI asked for.
    const SIZE outer = OuterSize(form.Handle());
    const RECT frame = FrameAt(form, dpi);
    const RECT client = ClientRect(form.Handle());
    EXPECT_EQ(outer.cx, client.right + frame.right - frame.left);
    EXPECT_EQ(outer.cy, client.bottom + frame.bottom - frame.top);
    EXPECT_EQ(std::to_string(outer.cx) + "x" + std::to_string(outer.cy), std::getenv(kSizeVariable));
    // Moved to 96 DPI and back: as it was.
    Welcome(form);
    Settle();
    const Geometry before = GeometryOf(form);
    MoveToDpi(form, ui::kDesignDpi);
    ExpectScaledFor(form, ui::kDesignDpi);
    ExpectEverythingFits(form, "moved to 96 DPI");
    MoveToDpi(form, dpi);
    EXPECT_TRUE(GeometryOf(form) == before);

    ExpectStatesDrawn(dpi);
    ExpectHelpReadsCleanly(dpi);
}

// The program's resources as Windows reads them from this executable (it links the same objects).
TEST(Resources, VersionIconLogoAndManifest)
{
    char path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoA(path, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 4));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 4));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                 &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1252);
    const std::pair<const char*, const char*> strings[] = {
        {"FileDescription", "Kavinto Package"}, {"FileVersion", "4.1.1.0"},
        {"ProductName", "Kavinto Virtual Keyboard"}, {"ProductVersion", "4"},
        {"CompanyName", "Marnholt"}, {"LegalCopyright", "Copyright \xA9 2026 Marnholt"},
        {"InternalName", ""}, {"LegalTrademarks", ""}, {"OriginalFilename", ""}, {"Comments", ""},
    };
    for (const auto& [name, want] : strings) {
        char* value = nullptr;
        const std::string key = std::string("\\StringFileInfo\\040904E4\\") + name;
        ASSERT_TRUE(::VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        EXPECT_EQ(std::string(value, strnlen(value, length)), want) << name;
    }

    // The icon group lists the sizes Windows asks for (small and large icons at 96 and 144 DPI),
    // 4 bits per pixel: the pictures have a handful of flat colours.
    HMODULE self = ::GetModuleHandleA(nullptr);
    HRSRC group = ::FindResourceA(self, "MAINICON", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const BYTE*>(::LockResource(::LoadResource(self, group)));
    ASSERT_EQ(dir[4], 4);  // idCount
    std::vector<std::tuple<int, int, int>> images;
    for (int i = 0; i < 4; ++i) {
        const BYTE* entry = dir + 6 + 14 * i;  // GRPICONDIRENTRY
        images.emplace_back(entry[0], entry[1], entry[6] | entry[7] << 8);
    }
    EXPECT_EQ(images, (std::vector<std::tuple<int, int, int>>{{16, 16, 4}, {24, 24, 4}, {32, 32, 4}, {48, 48, 4}}));

    HANDLE logo = ::LoadImageA(self, MAKEINTRESOURCEA(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_NE(logo, nullptr);
    DIBSECTION dib{};
    ASSERT_EQ(::GetObjectA(logo, sizeof dib, &dib), static_cast<int>(sizeof dib));
    EXPECT_EQ(dib.dsBmih.biWidth, 55);
    EXPECT_EQ(dib.dsBmih.biHeight, 58);
    EXPECT_EQ(dib.dsBmih.biBitCount, 4);
    ::DeleteObject(logo);

    HRSRC manifestRes = ::FindResourceA(self, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_NE(manifestRes, nullptr);
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(self, manifestRes))),
                               ::SizeofResource(self, manifestRes));
    for (const char* part : {"name=\"UACAwareApplication\"", "name=\"Microsoft.Windows.Common-Controls\"",
                             "publicKeyToken=\"6595b64144ccf1df\"", "level=\"requireAdministrator\"",
                             "uiAccess=\"false\"", ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>",
                             "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// A small table of its own for the alignment rules that the wizard's table does not use.
TEST(Alignment, DocksInOrderWithMarginsAndKeepsAnchorDistances)
{
    InitializeOnce();
    enum { idBox = 1, idTop, idLeft, idRight, idClient, idStretch, idCorner };
    using namespace ui;
    const ControlDef defs[] = {
        {idBox, "Box", Kind::Panel, 0, 0, 0, 200, 100, Align::None, akLeft | akTop | akRight | akBottom, 0, 0, "",
         {}, {4, 4, 4, 4}},
        // Table order differs from dock order: Client first, Right before Left.
        {idClient, "Client", Kind::Label, idBox, 0, 0, 10, 10, Align::Client, 0, 0, 0, ""},
        {idRight, "Right", Kind::Label, idBox, 0, 0, 30, 10, Align::Right, 0, 0, 0, "", {1, 2, 3, 4}},
        {idLeft, "Left", Kind::Label, idBox, 0, 0, 20, 10, Align::Left, 0, 0, 0, ""},
        {idTop, "Top", Kind::Label, idBox, 0, 0, 10, 15, Align::Top, 0, 0, 0, ""},
        {idStretch, "Stretch", Kind::Label, 0, 10, 110, 180, 20, Align::None, akLeft | akRight | akTop, 0, 0, ""},
        {idCorner, "Corner", Kind::Label, 0, 150, 150, 40, 30, Align::None, akRight | akBottom, 0, 0, ""},
    };
    Form form;
    ASSERT_TRUE(Ok(form.Create("Alignment", defs, std::size(defs), 200, 200)));
    RECT outer{};
    ::GetWindowRect(form.Handle(), &outer);
    const RECT client = ClientRect(form.Handle());
    ASSERT_EQ(client.right, 200);
    form.SetOuterSize(outer.right - outer.left + 100, outer.bottom - outer.top + 50);  // client 300 x 250
    auto rect = [&](int id) { return RectIn(form, form[id].Handle()); };

    ExpectRect(rect(idBox), 0, 0, 300, 150, "Box stretched by its four anchors");
    ExpectRect(rect(idTop), 4, 4, 296, 19, "Top");
    ExpectRect(rect(idLeft), 4, 19, 24, 146, "Left");
    ExpectRect(rect(idRight), 296 - 3 - 30, 19 + 2, 296 - 3, 146 - 4, "Right with margins");
    ExpectRect(rect(idClient), 24, 19, 296 - 3 - 30 - 1, 146, "Client takes the rest");
    ExpectRect(rect(idStretch), 10, 110, 290, 130, "left and right anchors stretch");
    ExpectRect(rect(idCorner), 250, 200, 290, 230, "right and bottom anchors move");

    // A hidden docked control gives its room back.
    form[idTop].SetVisible(false);
    EXPECT_EQ(rect(idLeft).top, 4);
    form[idTop].SetAlign(Align::Bottom);
    form[idTop].SetVisible(true);
    ExpectRect(rect(idTop), 4, 146 - 15, 296, 146, "Top moved to the bottom");
}

// A table is fixed: a bad row is the program's mistake, refused before any window is made, so that
// a form looks its controls up without a check of its own.
TEST(FormTable, ABadRowIsRefusedBeforeAnyWindowIsMade)
{
    InitializeOnce();
    using namespace ui;
    const ControlDef page{1, "Page", Kind::Panel, 0, 0, 0, 100, 100, Align::None, 0, 0, 0, ""};
    const ControlDef text{2, "Text", Kind::Label, 0, 0, 0, 10, 10, Align::None, 0, 0, 0, ""};
    auto row = [](ControlDef def, int id, int parent) {
        def.id = id;
        def.parent = parent;
        return def;
    };
    const struct {
        std::vector<ControlDef> rows;
        const char* failure;
    } cases[] = {
        {{page, row(text, 0, 1)}, "bad control id: Text"},
        {{page, row(text, 1, 0)}, "bad control id: Text"},                       // the page's id again
        {{page, row(text, 2, 3)}, "parent is no panel defined before: Text"},    // no such row
        {{row(text, 2, 1), page}, "parent is no panel defined before: Text"},    // defined after it
        {{text, row(page, 1, 2)}, "parent is no panel defined before: Page"},    // a label
    };
    for (const auto& c : cases) {
        Form form;
        const Status made = form.Create("Bad table", c.rows.data(), c.rows.size(), 100, 100);
        EXPECT_FALSE(made.Ok()) << c.failure;
        EXPECT_EQ(made.Text(), c.failure);
        EXPECT_EQ(form.Handle(), nullptr);
        EXPECT_EQ(::FindWindowA(nullptr, "Bad table"), nullptr);
    }
    Form good;
    const std::vector<ControlDef> rows{page, row(text, 2, 1)};
    ASSERT_TRUE(Ok(good.Create("Good table", rows.data(), rows.size(), 100, 100)));
    EXPECT_EQ(good.Find(3), nullptr);
    EXPECT_EQ(good.Find(2), &good[2]);
    EXPECT_EQ(::GetParent(good[2].Handle()), good[1].Handle());
}

TEST(FullStop, AppendedOnlyAfterACharacterAboveTheFullStop)
{
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"abc", "abc."},   {"abc.", "abc."},   {"abc!", "abc!"},  {"", ""},
        {"code 5", "code 5."}, {"aborted\r", "aborted\r"}, {"Op\xE9ration", "Op\xE9ration."},
        {"a)", "a)"},      {"a/", "a/."},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::WithFullStop(c.text), c.want) << c.text;
}

TEST(LineBreaks, LoneCarriageReturnsBecomeLineBreaks)
{
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"a\rb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\r\t\tb", "\r\n\t\tb"}, {"a\r", "a\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb"}, {"a\nb", "a\nb"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::WithLineBreaks(c.text), c.want);
}

// The message loop's quit handling.
class ApplicationLoop : public ::testing::Test {
protected:
    void TearDown() override { EndLoopState(); }
};

TEST_F(ApplicationLoop, ProcessMessagesConsumesAQuitAndRunThenReturnsAtOnce)
{
    InitializeOnce();
    Application& app = Application::Instance();
    ASSERT_FALSE(app.Terminated());
    ::PostQuitMessage(0);
    app.ProcessMessages();
    EXPECT_TRUE(app.Terminated());
    MSG msg;
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "the quit was consumed";
    EXPECT_TRUE(Ok(app.Run()));  // returns at once: terminated already, and nothing is left to wait for
    EXPECT_FALSE(app.Terminated()) << "the loop took its ending up";
}

// Closing the main form (Cancel, the close box, Alt+F4) ends the loop; the window stays until the
// program ends, so that a run in progress goes on showing its steps and its last page on it.
TEST_F(ApplicationLoop, ClosingTheMainFormTerminatesAndTheWindowStaysForTheRun)
{
    InitializeOnce();
    Application& app = Application::Instance();
    TfKVPak_Main form;
    ASSERT_TRUE(Ok(form.Create()));
    app.SetMainForm(&form);
    Installing(form);
    ::SendMessageA(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);  // what the close box and Alt+F4 send
    EXPECT_TRUE(app.Terminated());
    MSG msg;
    EXPECT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "a quit request was queued";
    ASSERT_TRUE(::IsWindow(form.Handle()));
    EXPECT_EQ(app.MainForm(), &form);

    form.SetStatus(msg::kStatusStarting, 16);  // takes the quit request up, as the run's next step does
    form.ShowCompleted(msg::kInstalled);
    EXPECT_TRUE(::IsWindowVisible(form.Handle()));
    EXPECT_TRUE(form[idpError].Visible());
    EXPECT_EQ(form[idlError].Text(), msg::kInstalled);
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    EXPECT_TRUE(Ok(app.Run()));  // the run has returned to the loop: it ends at once
    form.Close();
    EXPECT_TRUE(::IsWindow(form.Handle())) << "Cancel does not destroy the main window either";
    EXPECT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
