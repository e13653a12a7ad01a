// Tests of the window layer on the real wizard layout: geometry, texts, keys, the message loop and
// the program's resources, all through the Win32 API; also writes a screenshot of each page.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/ui/Ui.h"
#include "app/KVPak_Layout.h"
#include "res/resource.h"

namespace {

using ui::Align;
using ui::Application;
using ui::Form;

// The outer size counts the frame. It is applied after the form is built at its design size, so
// the tests measure a layout that has been through a resize.
constexpr int kOuterWidth = 377;
constexpr int kOuterHeight = 265;

// The Application is shared by the whole test process, so its initialization hangs on a
// function-local static: the first caller runs it and later calls find it done. The comma
// expression turns the call into the bool the static needs.
void InitializeOnce()
{
    static const bool done = (Application::Instance().Initialize(), true);
    (void)done;
}

// A control's rectangle in the form's client coordinates.
RECT RectIn(const Form& form, HWND control)
{
    // GetWindowRect answers in screen coordinates, and mapping from nullptr (the screen) to the
    // form converts them. A RECT is laid out as two POINTs, hence the count of 2.
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, form.Handle(), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A client rectangle starts at 0, 0, so the callers read right and bottom as width and height.
RECT ClientRect(HWND hwnd)
{
    RECT r{};
    ::GetClientRect(hwnd, &r);
    return r;
}

// Compares side by side with EXPECT, not ASSERT, so one run reports each side that is off; what
// names the control in the failure message. Right and bottom are exclusive, as in Win32.
void ExpectRect(const RECT& got, LONG left, LONG top, LONG right, LONG bottom, const char* what)
{
    EXPECT_EQ(got.left, left) << what;
    EXPECT_EQ(got.top, top) << what;
    EXPECT_EQ(got.right, right) << what;
    EXPECT_EQ(got.bottom, bottom) << what;
}

// The wizard window as its start-up leaves it: outer size 377 x 265, pages aligned to the client.
class WizardLayout : public ::testing::Test {
protected:
    // Builds a fresh form for each test, so texts, visibility and recorded clicks do not carry
    // over. The application must be initialized before the first form exists.
    void SetUp() override
    {
        InitializeOnce();
        form_ = std::make_unique<Form>(kFormCaption, kMainFormLayout, kMainFormLayoutCount, kDesignClientWidth,
                                       kDesignClientHeight);
        form_->SetOuterSize(kOuterWidth, kOuterHeight);
        for (int page : {idpError, idpWelcome, idpStatus}) (*form_)[page].SetAlign(Align::Client);
        // Clicks are only recorded here; no installation logic runs. A test that needs another
        // reaction replaces this handler.
        form_->onClick = [this](int id) { clicks_.push_back(id); };
    }
    void TearDown() override
    {
        // The application outlives the form, so a form registered as its main form is unregistered
        // before reset destroys it.
        if (Application::Instance().MainForm() == form_.get()) Application::Instance().SetMainForm(nullptr);
        form_.reset();
    }
    // Sets the visibility of all three pages on each call, so exactly one is shown whatever the
    // state was before. The pages compete for the same space between header and footer.
    void ShowOnly(int page)
    {
        for (int p : {idpError, idpWelcome, idpStatus}) (*form_)[p].SetVisible(p == page);
    }
    RECT Rect(int id) { return RectIn(*form_, (*form_)[id].Handle()); }

    std::unique_ptr<Form> form_;
    // Ids in the order the clicks arrived; tests compare the whole sequence, so an extra or
    // repeated click fails too.
    std::vector<int> clicks_;
};

// Expected values are written from the client edges (w, h) and not as fixed numbers, because the
// frame's thickness, and with it the client size, depends on the system.
TEST_F(WizardLayout, HeaderFooterAndButtonsFollowTheOuterSize)
{
    RECT outer{};
    ::GetWindowRect(form_->Handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, kOuterWidth);
    EXPECT_EQ(outer.bottom - outer.top, kOuterHeight);

    const RECT client = ClientRect(form_->Handle());
    const LONG w = client.right, h = client.bottom;
    // The client must be narrower than designed. Otherwise controls tied to the right edge could
    // pass without having moved, so the test stops here.
    ASSERT_LT(w, kDesignClientWidth);
    ExpectRect(Rect(idPanel1), 0, 0, w, 61, "header");
    ExpectRect(Rect(idPanel4), 0, h - 47, w, h, "footer");
    ExpectRect(Rect(idImage1), w - 55, 0, w, 59, "logo at the header's right end, above the bevel");
    ExpectRect(Rect(idBevel2), 0, 59, w, 61, "header bevel");
    ExpectRect(Rect(idBevel1), 0, h - 47, w, h - 45, "footer bevel");
    // The button is 75 by 25, its right edge 89 from the client's. Cancel begins at w - 88, which
    // leaves a gap of one pixel. Both start 12 below the footer's top and so end 10 above the
    // client's bottom.
    ExpectRect(Rect(idbInstall), w - 89 - 75, h - 47 + 12, w - 89, h - 47 + 12 + 25, "bInstall");
    ExpectRect(Rect(idbCancel), w - 13 - 75, h - 47 + 12, w - 13, h - 47 + 12 + 25, "bCancel");
    // Anchored left and bottom in a footer whose height did not change: where it was designed.
    ExpectRect(Rect(idlCopyright), 8, h - 47 + 20, 8 + 160, h - 47 + 33, "lCopyright");
    // Left and top anchored controls stay where they were designed, whatever the outer size.
    ExpectRect(Rect(idLabel1), 8, 8, 8 + 240, 21, "Label1");
    ExpectRect(Rect(idlTitle2), 24, 27, 24 + 280, 40, "lTitle2");
}

TEST_F(WizardLayout, EachShownPageFillsTheSpaceBetweenHeaderAndFooter)
{
    const RECT client = ClientRect(form_->Handle());
    const LONG w = client.right, bottom = client.bottom - 47;
    for (int page : {idpError, idpWelcome, idpStatus}) {
        // The page is shown before it is measured and the other two are hidden, since a hidden
        // docked control takes no room in the layout.
        ShowOnly(page);
        ExpectRect(Rect(page), 0, 61, w, bottom, (*form_)[page].Def().name);
    }
    // Inside the 5-pixel padding of the pages.
    ExpectRect(Rect(idlError), 5, 66, w - 5, bottom - 5, "lError");
    // Label3 sits at the bottom of the padded page, 13 high, and lWelcome must end exactly where
    // it begins. After the loop only the status page is visible, but controls on hidden pages
    // still have rectangles to measure.
    ExpectRect(Rect(idLabel3), 5, bottom - 5 - 13, w - 5, bottom - 5, "Label3");
    ExpectRect(Rect(idlWelcome), 5, 66, w - 5, bottom - 5 - 13, "lWelcome");
    const RECT bar = Rect(idProgressBar);
    // The bar is 12 high and keeps 20 more pixels inside the padding at left, right and bottom, so
    // it spans bottom - 37 to bottom - 25. lStatus then ends 3 above it, at bottom - 40.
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
    // Text that a control or a conversion for drawing could alter: tabs, a lone CR, CRLF and
    // ampersands, which Windows otherwise takes as key prefixes. The empty text comes last and so
    // also checks that earlier text is cleared.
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
            // The text is read through the Win32 API as well, so the check covers what the window
            // itself reports and not just what Text returns.
            char buffer[256] = {};
            ::GetWindowTextA((*form_)[id].Handle(), buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer), text);
        }
    EXPECT_FALSE((*form_)[idlCopyright].Enabled());
    char caption[64] = {};
    ::GetWindowTextA(form_->Handle(), caption, sizeof caption);
    EXPECT_STREQ(caption, "Kavinto Package");
}

TEST_F(WizardLayout, ProgressSetWhileHiddenIsWhatTheBarShowsOnceShown)
{
    auto& bar = (*form_)[idProgressBar];
    // Asks the native progress bar for its position, so the test sees what the control holds and
    // not what the wrapper remembers.
    auto systemPosition = [&] { return static_cast<int>(::SendMessageA(bar.Handle(), PBM_GETPOS, 0, 0)); };
    bar.SetMax(10);
    ShowOnly(idpStatus);  // the form itself is still hidden
    // Two positions are set while nothing is on screen; the later one, 7, must be what the bar
    // holds once the form appears.
    bar.SetPosition(3);
    bar.SetPosition(7);
    form_->ShowAndBringToFront();
    EXPECT_EQ(systemPosition(), 7);
    bar.SetPosition(9);  // on screen: at once
    EXPECT_EQ(systemPosition(), 9);
    // A hidden page: the position reaches the bar when the page is shown.
    ShowOnly(idpWelcome);
    bar.SetPosition(4);
    ShowOnly(idpStatus);
    EXPECT_EQ(systemPosition(), 4);
    // A range set after a hidden position does not reinterpret it.
    ShowOnly(idpWelcome);
    // 200 is set while the maximum is still 10, so it counts as 10. Raising the maximum to 500
    // afterwards must leave the bar at 10; limiting the value only when the page is shown would
    // give 200.
    bar.SetPosition(200);
    bar.SetMax(500);
    ShowOnly(idpStatus);
    EXPECT_EQ(systemPosition(), 10);
}

TEST_F(WizardLayout, WindowStartsHiddenWithADialogFrameAndItsOwnTaskbarButton)
{
    EXPECT_FALSE(::IsWindowVisible(form_->Handle()));
    const LONG style = ::GetWindowLongA(form_->Handle(), GWL_STYLE);
    const LONG exStyle = ::GetWindowLongA(form_->Handle(), GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    // The mask is tested as a whole: a single one of these bits would make the window resizable or
    // give it a minimize or maximize box.
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME);
    for (int page : {idpError, idpWelcome, idpStatus}) EXPECT_FALSE((*form_)[page].Visible());
    EXPECT_TRUE((*form_)[idbInstall].Visible());
    // BS_DEFPUSHBUTTON is 1 and BS_PUSHBUTTON 0, so for a push button this bit alone tells the
    // default button from a plain one.
    EXPECT_TRUE(::GetWindowLongA((*form_)[idbInstall].Handle(), GWL_STYLE) & BS_DEFPUSHBUTTON);
}

// Enter and Escape as the dialog manager delivers them: DM_GETDEFID, then IDOK or IDCANCEL.
TEST_F(WizardLayout, EnterAndEscapeClickOnlyVisibleEnabledButtons)
{
    // enter and escape hold the id of the button expected to be clicked, or 0 when the key must do
    // nothing.
    struct Case {
        bool installVisible, installEnabled, cancelVisible, cancelEnabled;
        int enter, escape;
    };
    // A button must be both visible and enabled to take its key. In the last row Cancel is enabled
    // but hidden, so Escape gives nothing while Enter still reaches Install.
    const Case cases[] = {
        {true, true, true, true, idbInstall, idbCancel},
        {false, true, true, true, 0, idbCancel},   // after a failure: Install hidden
        {true, false, true, true, 0, idbCancel},
        {false, true, true, false, 0, 0},          // while installing: Cancel disabled
        {true, true, false, true, idbInstall, 0},
    };
    ui::Control& install = (*form_)[idbInstall];
    ui::Control& cancel = (*form_)[idbCancel];
    // Each case sets all four states, so no case depends on the one before it.
    for (const Case& c : cases) {
        install.SetVisible(c.installVisible);
        install.SetEnabled(c.installEnabled);
        cancel.SetVisible(c.cancelVisible);
        cancel.SetEnabled(c.cancelEnabled);
        const LRESULT defId = ::SendMessageA(form_->Handle(), DM_GETDEFID, 0, 0);
        // A DM_GETDEFID answer carries the button's id in its low word and DC_HASDEFID in its high
        // word; a plain 0 says that there is no default button.
        EXPECT_EQ(defId, c.enter ? MAKELRESULT(c.enter, DC_HASDEFID) : 0);
        clicks_.clear();
        ::SendMessageA(form_->Handle(), WM_COMMAND, IDOK, 0);
        ::SendMessageA(form_->Handle(), WM_COMMAND, IDCANCEL, 0);
        // IDOK is sent before IDCANCEL, so the wanted list has the Enter click first. With both
        // ids 0 it stays empty, and any recorded click fails the case.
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
    // The keys are posted, not sent, because they must pass through the message loop, where Enter
    // and Escape are turned into clicks. In the key-up's lParam the two top bits mark a key that
    // was down and is now released; the low 1 is the repeat count.
    auto press = [&](HWND focus, WPARAM key) {
        ::SetFocus(focus);
        ::PostMessageA(focus, WM_KEYDOWN, key, 1);
        ::PostMessageA(focus, WM_KEYUP, key, 0xC0000001);
        app.ProcessMessages();
    };
    const HWND install = (*form_)[idbInstall].Handle();
    const HWND cancel = (*form_)[idbCancel].Handle();
    // Key handling depends on focus, which needs the form in the foreground. If another window is
    // in front the results would mean nothing, so the test stops.
    ASSERT_EQ(::GetForegroundWindow(), form_->Handle());

    press(install, VK_RETURN);
    press(cancel, VK_RETURN);  // Enter clicks the focused button
    press(install, VK_ESCAPE);
    // Enter follows the focus, giving Install and then Cancel, while Escape clicks Cancel although
    // Install has the focus.
    EXPECT_EQ(clicks_, (std::vector<int>{idbInstall, idbCancel, idbCancel}));

    clicks_.clear();
    ::SendMessageA(install, BM_CLICK, 0, 0);
    ::SendMessageA(cancel, BM_CLICK, 0, 0);
    EXPECT_EQ(clicks_, (std::vector<int>{idbInstall, idbCancel}));
    EXPECT_FALSE(app.Terminated());
}

TEST_F(WizardLayout, OnClickFailureDoesNotCrossTheWindowProcedure)
{
    // An exception must not unwind through the system code that calls a window procedure. It has
    // to be caught inside, stored, and raised again once control is back in Run.
    form_->onClick = [this](int id) {
        clicks_.push_back(id);
        throw std::runtime_error("failed in a click");  // kept, and raised by the loop
    };
    ::SendMessageA((*form_)[idbInstall].Handle(), BM_CLICK, 0, 0);
    ::SendMessageA((*form_)[idbCancel].Handle(), BM_CLICK, 0, 0);
    // Both clicks are recorded: a stored failure does not stop the next click from reaching the
    // handler.
    EXPECT_EQ(clicks_, (std::vector<int>{idbInstall, idbCancel}));
    // The first failure ends the loop and comes out of Run, where the program entry catches.
    Application& app = Application::Instance();
    EXPECT_TRUE(app.Terminated());
    // Run must leave by the exception. A normal return reaches ADD_FAILURE, so a swallowed failure
    // cannot pass unnoticed.
    try {
        app.Run();
        ADD_FAILURE() << "Run raised nothing";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "failed in a click");
    }
}

// The colours as drawn, and a screenshot of each page for people to look at.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // bottom-up rows padded to 4 bytes, as in a BMP file
    // Reads one pixel with y counted from the top. The caller keeps x and y inside the image, as
    // nothing is checked here.
    COLORREF At(int x, int y) const
    {
        // Rounds a row up to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3)
        // & ~3 = 16.
        const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
        // Rows are stored bottom-up, so y = 0 is the last one, at height - 1. The bytes of a pixel
        // run blue, green, red, hence the reversed order given to RGB.
        const uint8_t* p = &bgr[(static_cast<size_t>(height - 1 - y)) * stride + static_cast<size_t>(x) * 3];
        return RGB(p[2], p[1], p[0]);
    }
};

// The client area as it stands on the screen (without a window manager the frame is not drawn).
Capture CaptureClient(HWND hwnd)
{
    // The client rectangle is mapped to screen coordinates because the copy is taken from the
    // screen itself. Whatever covers the window at that moment is captured with it.
    RECT r{};
    ::GetClientRect(hwnd, &r);
    ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    Capture cap;
    cap.width = r.right - r.left;
    cap.height = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, cap.width, cap.height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, cap.width, cap.height, screen, r.left, r.top, SRCCOPY);
    ::SelectObject(memory, old);
    // The bitmap has been taken out of the memory DC by now, as GetDIBits requires.
    BITMAPINFO info{};
    // A positive height asks for bottom-up rows, which is the order that At and SaveBmp rely on.
    // The buffer must have its full padded size before GetDIBits writes into it.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), cap.width, cap.height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    cap.bgr.resize(((static_cast<size_t>(cap.width) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(cap.height));
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(cap.height), cap.bgr.data(), &info, DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return cap;
}

// The pixels already have the row order and padding of a BMP file, so two headers in front are
// enough. A 10 by 2 image has rows of 32 bytes, and the file is 14 + 40 + 64 = 118 bytes.
void SaveBmp(const Capture& cap, const std::string& path)
{
    BITMAPINFOHEADER info{sizeof info, cap.width, cap.height, 1, 24, BI_RGB,
                          static_cast<DWORD>(cap.bgr.size()), 0, 0, 0, 0};
    BITMAPFILEHEADER file{};
    // Stored in little-endian order, this value gives the letters BM that open a BMP file.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(cap.bgr.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(reinterpret_cast<const char*>(cap.bgr.data()), static_cast<std::streamsize>(cap.bgr.size()));
    // A failed ASSERT leaves only this function, so the caller still goes on to its pixel checks.
    ASSERT_TRUE(out.good()) << path;
}

TEST_F(WizardLayout, PagesAsDrawn)
{
    ::CreateDirectoryA(KV_SCREENSHOT_DIR, nullptr);
    Application& app = Application::Instance();
    ui::Control& title = (*form_)[idlTitle2];
    (*form_)[idlWelcome].SetText(
        "This package adds the French (AZERTY) and Breton layouts to Kavinto Virtual Keyboard.\r\r"
        "Keys & pictures:\r\t2 layouts\r\t14 pictures");
    (*form_)[idlStatus].SetText("Extracting French (AZERTY).kbl...");
    (*form_)[idProgressBar].SetMax(16);
    (*form_)[idProgressBar].SetPosition(6);
    (*form_)[idlError].SetText("The host could not be started: its file is missing, or it holds a very long "
                               "name that wraps inside the page.\rInstallation aborted.");
    struct Shot {
        int page;
        const char* title;
        const char* file;
    };
    const Shot shots[] = {
        {idpWelcome, "Welcome to the Kavinto package wizard", "ui-welcome.bmp"},
        {idpStatus, "Installing...", "ui-status.bmp"},
        {idpError, "Installation failed...", "ui-message.bmp"},
    };
    form_->ShowAndBringToFront();
    for (const Shot& shot : shots) {
        title.SetText(shot.title);
        ShowOnly(shot.page);
        ::RedrawWindow(form_->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        // Pending messages are handled, the screen gets 300 ms to show the result, and whatever
        // arrived meanwhile is handled too. The capture reads the real screen, so taking it
        // earlier could catch a half-drawn page.
        app.ProcessMessages();
        ::Sleep(300);
        app.ProcessMessages();
        const Capture cap = CaptureClient(form_->Handle());
        SaveBmp(cap, std::string(KV_SCREENSHOT_DIR) + "/" + shot.file);
        // Rect answers in client coordinates and the capture begins at the client's origin, so the
        // two can be combined without conversion.
        auto pixel = [&](const RECT& r, int dx, int dy) { return cap.At(r.left + dx, r.top + dy); };
        EXPECT_EQ(pixel(Rect(idPanel1), 2, 2), RGB(255, 255, 255)) << "header";
        // Either system colour is accepted for the page, but the footer must then match whichever
        // was found.
        const COLORREF page = pixel(Rect(shot.page), 1, 1);
        EXPECT_TRUE(page == ::GetSysColor(COLOR_WINDOW) || page == ::GetSysColor(COLOR_BTNFACE)) << std::hex << page;
        EXPECT_EQ(pixel(Rect(idPanel4), 2, 10), page) << "footer and page share their colour";
        const RECT bevel = Rect(idBevel1);
        EXPECT_EQ(pixel(bevel, 5, 0), ::GetSysColor(COLOR_BTNSHADOW));
        EXPECT_EQ(pixel(bevel, 5, 1), ::GetSysColor(COLOR_BTNHIGHLIGHT));
        // The logo's arrow at the top middle is blue, not the header's white.
        EXPECT_NE(pixel(Rect(idImage1), 27, 5), RGB(255, 255, 255));
        // Some pixel of the bold title is darker than the header.
        const RECT label = Rect(idLabel1);
        // The header is white, so a red value below 128 can only come from drawn text. The scan
        // covers the label's full height and its first 60 columns, and stops at the first such
        // pixel.
        bool inked = false;
        for (int y = 0; y < label.bottom - label.top && !inked; ++y)
            for (int x = 0; x < 60 && !inked; ++x) inked = GetRValue(pixel(label, x, y)) < 128;
        EXPECT_TRUE(inked) << "Label1 is drawn";
    }
}

// The program's resources as Windows reads them from this executable (it links the same objects).
TEST(Resources, VersionIconLogoAndManifest)
{
    char path[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValue hands out pointers into this buffer, so it must outlive fixed, translation and
    // the strings read below.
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
    // Four bytes are one pair of words, language and code page, so exactly one translation is
    // listed.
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
        // The block's name is that same pair in hexadecimal: 0409 for the language and 04E4 for
        // code page 1252.
        const std::string key = std::string("\\StringFileInfo\\040904E4\\") + name;
        ASSERT_TRUE(::VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        // The reported length may count the terminating null, so strnlen cuts the value there and
        // never reads past the length.
        EXPECT_EQ(std::string(value, strnlen(value, length)), want) << name;
    }

    // The icon group lists the three 32-bit images.
    HMODULE self = ::GetModuleHandleA(nullptr);
    HRSRC group = ::FindResourceA(self, "MAINICON", MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const BYTE*>(::LockResource(::LoadResource(self, group)));
    // An ASSERT, because the loop below reads three entries and must not run past a shorter
    // directory.
    ASSERT_EQ(dir[4], 3);  // idCount
    std::vector<std::tuple<int, int, int>> images;
    for (int i = 0; i < 3; ++i) {
        // The header takes 6 bytes and each entry 14, so the third image starts at offset 34.
        // Bytes 0 and 1 are width and height; bytes 6 and 7 are the bit count, low byte first.
        const BYTE* entry = dir + 6 + 14 * i;  // GRPICONDIRENTRY
        images.emplace_back(entry[0], entry[1], entry[6] | entry[7] << 8);
    }
    EXPECT_EQ(images, (std::vector<std::tuple<int, int, int>>{{16, 16, 32}, {33, 34, 32}, {49, 49, 32}}));

    // LR_CREATEDIBSECTION keeps the format stored in the resource. Without it the bitmap would be
    // converted to the screen's format and the bit count below would describe the screen.
    HANDLE logo = ::LoadImageA(self, MAKEINTRESOURCEA(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    ASSERT_NE(logo, nullptr);
    DIBSECTION dib{};
    // GetObject returns the full DIBSECTION size only for a DIB section, so this also proves that
    // dsBmih has been filled in.
    ASSERT_EQ(::GetObjectA(logo, sizeof dib, &dib), static_cast<int>(sizeof dib));
    EXPECT_EQ(dib.dsBmih.biWidth, 55);
    EXPECT_EQ(dib.dsBmih.biHeight, 58);
    EXPECT_EQ(dib.dsBmih.biBitCount, 24);
    ::DeleteObject(logo);

    HRSRC manifestRes = ::FindResourceA(self, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_NE(manifestRes, nullptr);
    // Resource data has no terminating null to rely on, so the string is built with the resource's
    // size.
    const std::string manifest(static_cast<const char*>(::LockResource(::LoadResource(self, manifestRes))),
                               ::SizeofResource(self, manifestRes));
    for (const char* part : {"name=\"UACAwareApplication\"", "name=\"Microsoft.Windows.Common-Controls\"",
                             "publicKeyToken=\"6595b64144ccf1df\"", "level=\"requireAdministrator\"",
                             "uiAccess=\"false\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

// A small table of its own for the alignment rules that the wizard's table does not use.
TEST(Alignment, DocksInOrderWithMarginsAndKeepsAnchorDistances)
{
    InitializeOnce();
    // Ids start at 1 because a parent of 0 stands for the form itself, as in the Box, Stretch and
    // Corner rows.
    enum { idBox = 1, idTop, idLeft, idRight, idClient, idStretch, idCorner };
    using namespace ui;
    // The braces that end a row are margins and then padding, each as left, top, right, bottom.
    // Box has no margins and a padding of 4; Right has margins 1, 2, 3, 4 and no padding.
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
    Form form("Alignment", defs, std::size(defs), 200, 200);
    RECT outer{};
    ::GetWindowRect(form.Handle(), &outer);
    const RECT client = ClientRect(form.Handle());
    ASSERT_EQ(client.right, 200);
    // The frame does not change with the size, so what is added to the outer size is added to the
    // client: 200 x 200 grows by 100 and 50.
    form.SetOuterSize(outer.right - outer.left + 100, outer.bottom - outer.top + 50);  // client 300 x 250
    auto rect = [&](int id) { return RectIn(form, form[id].Handle()); };

    ExpectRect(rect(idBox), 0, 0, 300, 150, "Box stretched by its four anchors");
    // The padding leaves 4 to 296 by 4 to 146 inside Box. Top takes 15 rows of that, so the
    // controls docked after it start at 19.
    ExpectRect(rect(idTop), 4, 4, 296, 19, "Top");
    ExpectRect(rect(idLeft), 4, 19, 24, 146, "Left");
    ExpectRect(rect(idRight), 296 - 3 - 30, 19 + 2, 296 - 3, 146 - 4, "Right with margins");
    // Right covers 263 to 293, and its left margin of 1 ends the client control at 262. Its other
    // neighbour, Left, ends at 24.
    ExpectRect(rect(idClient), 24, 19, 296 - 3 - 30 - 1, 146, "Client takes the rest");
    ExpectRect(rect(idStretch), 10, 110, 290, 130, "left and right anchors stretch");
    // Corner was designed 10 from the right and 20 from the bottom of a 200 x 200 client. It keeps
    // both distances and its size, so it moves by 100 and 50.
    ExpectRect(rect(idCorner), 250, 200, 290, 230, "right and bottom anchors move");

    // A hidden docked control gives its room back.
    form[idTop].SetVisible(false);
    EXPECT_EQ(rect(idLeft).top, 4);
    // The alignment is changed while the control is hidden and must take effect once it is shown:
    // 15 rows up from 146 give a top of 131.
    form[idTop].SetAlign(Align::Bottom);
    form[idTop].SetVisible(true);
    ExpectRect(rect(idTop), 4, 146 - 15, 296, 146, "Top moved to the bottom");
}

// The last character alone decides, by its code against that of the full stop, 0x2E. A slash
// (0x2F) is just above and gets one; a closing parenthesis (0x29), an exclamation mark (0x21) and
// a CR are below and do not.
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
    // In a\r\r\nb the first CR is not followed by LF and becomes a break of its own, while the
    // second already belongs to a CRLF and stays. A lone LF is left as it is.
    const Case cases[] = {
        {"a\rb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\r\t\tb", "\r\n\t\tb"}, {"a\r", "a\r\n"},
        {"a\r\r\nb", "a\r\n\r\nb"}, {"a\nb", "a\nb"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::WithLineBreaks(c.text), c.want);
}

// The message loop's quit handling. Last in the file: the application stays terminated.
TEST(ApplicationLoop, ProcessMessagesConsumesAQuitAndRunThenReturnsAtOnce)
{
    InitializeOnce();
    Application& app = Application::Instance();
    // If the application were already terminated, the check after ProcessMessages would prove
    // nothing, so the test stops here.
    ASSERT_FALSE(app.Terminated());
    ::PostQuitMessage(0);
    app.ProcessMessages();
    EXPECT_TRUE(app.Terminated());
    MSG msg;
    EXPECT_FALSE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "the quit was consumed";
    // The quit message is gone from the queue, so Run has to go by the terminated state; a loop
    // that waited for a message would hang the test.
    app.Run();  // returns at once: terminated already, and nothing is left to wait for
}

TEST(ApplicationLoop, ClosingTheMainFormTerminates)
{
    InitializeOnce();
    Application& app = Application::Instance();
    Form form(kFormCaption, kMainFormLayout, kMainFormLayoutCount, kDesignClientWidth, kDesignClientHeight);
    app.SetMainForm(&form);
    form.Close();
    // Close destroys the window and unregisters the form at once, before the local form goes out
    // of scope, so the application keeps no pointer to it.
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_EQ(app.MainForm(), nullptr);
    EXPECT_TRUE(app.Terminated());
    MSG msg;
    // PM_REMOVE also takes the quit request out, so it does not stay behind in this thread's
    // queue.
    EXPECT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "a quit request was queued";
}

}  // namespace
