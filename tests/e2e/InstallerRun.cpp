// Starting a package and watching its windows from outside through the Win32 API.
#include "InstallerRun.h"

#include <commctrl.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Expected.h"
#include "Sandbox.h"
#include "tests/support/Tokens.h"
#include "app/KVPak_Help.h"
#include "app/KVPak_Layout.h"
#include "common/WizardText.h"

namespace {

// Starts a package as a separate process and steers it purely from outside: windows are found by
// process id, told apart by caption and control ids, read through their text and style bits, and
// answered with posted messages. The constructor launches the process, and each successful wait
// for a window stores the handle that later calls work on, so WaitForWindow must come before Read
// or Click, WaitForHelp before CloseHelp and WaitForErrorBox before ConfirmErrorBox. WaitForExit
// ends a run and notes visible windows on the way. RunToEnd and RunThroughWizard chain these steps
// in the right order.
constexpr DWORD kTimeLimitMs = 20000;
// The wait loops add this per turn instead of reading a clock: 20000 / 10 gives 2000 turns, and
// time spent looking at windows comes on top.
constexpr DWORD kPollMs = 10;
constexpr UINT kAnswerMs = 2000;  // the installer's window answers at its next turn
constexpr int kMessageBoxTextId = 0xFFFF;  // the static control that holds a message box's text

std::string ClassOf(HWND w)
{
    // A class name over 63 characters is cut; a failed call returns 0 and gives an empty string.
    char buf[64];
    int n = ::GetClassNameA(w, buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
}

// For another process's window GetWindowText reads the caption the system keeps and sends no
// message, so a busy installer does not hold up the read.
std::string TextOf(HWND w)
{
    // The marker keeps a missing control distinct from one whose text is empty.
    if (!w) return "<no control>";
    char buf[8192];
    int n = ::GetWindowTextA(w, buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
}

// Looks at the control's own bits: with WS_VISIBLE it ignores whether the parents are visible,
// unlike IsWindowVisible. A null handle has no style.
bool HasStyle(HWND w, LONG style) { return w && (::GetWindowLongA(w, GWL_STYLE) & style) != 0; }

// Travels through the LPARAM of EnumChildWindows: id goes in, found comes out and stays null
// without a match.
struct ChildSearch {
    int id;
    HWND found;
};

BOOL CALLBACK MatchChild(HWND w, LPARAM lp)
{
    auto* s = reinterpret_cast<ChildSearch*>(lp);
    if (::GetDlgCtrlID(w) != s->id) return TRUE;
    s->found = w;
    // FALSE stops the enumeration, so the first control with the id wins.
    return FALSE;
}

// Controls are nested in panels: the search goes through every descendant.
HWND FindDescendant(HWND parent, int id)
{
    ChildSearch search{id, nullptr};
    ::EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK MatchVisibleWindow(HWND w, LPARAM lp)
{
    auto* s = reinterpret_cast<WindowSearch*>(lp);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(w, &owner);
    if (owner == s->pid && ::IsWindowVisible(w)) s->found.push_back(w);
    // TRUE keeps the enumeration going, because a process may have several visible windows.
    return TRUE;
}

// The process's visible top-level windows.
std::vector<HWND> VisibleWindows(DWORD pid)
{
    WindowSearch search{pid, {}};
    ::EnumWindows(MatchVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The help and error boxes are recognised by this same caption, so the Cancel control has to
// decide.
bool IsWizard(HWND w) { return TextOf(w) == expect::kWizardCaption && FindDescendant(w, idbCancel); }

// #32770 is the system's dialog class, which message boxes use; the missing idbCancel rules out
// the wizard.
bool IsErrorBox(HWND w)
{
    return ClassOf(w) == "#32770" && TextOf(w) == expect::kWizardCaption && !FindDescendant(w, idbCancel);
}

}  // namespace

bool StartPackage(const std::string& package, std::string& line, PROCESS_INFORMATION& pi, As who)
{
    if (who == As::Administrator) return StartProgram(package, line, Sandbox::PackageFolder(), pi);
    const UniqueHandle token = StandardUserToken();
    // Without a token nothing is started and the result is false, so a run meant for a standard
    // user never falls back to the administrator.
    return token && StartProgram(package, line, Sandbox::PackageFolder(), pi, token.get());
}

// A failed start leaves process_ empty. The window waits then skip their loops and report a
// failure, and WaitForExit returns kHung.
InstallerRun::InstallerRun(const std::string& package, const std::string& args, As who)
{
    // Package C:\p.exe with args /Silent gives "C:\p.exe" /Silent; empty args add no trailing
    // blank.
    std::string line = "\"" + package + "\"" + (args.empty() ? "" : " " + args);
    PROCESS_INFORMATION pi{};
    if (!StartPackage(package, line, pi, who)) return;
    ::CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    // The open handle in process_ keeps the system from reusing this id, so VisibleWindows cannot
    // pick up another program's windows.
    pid_ = pi.dwProcessId;
}

InstallerRun::~InstallerRun()
{
    // A wait of 0 ms only asks whether the process still runs. TerminateProcess returns before the
    // process is gone, hence the second wait.
    if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), kHung);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

bool InstallerRun::WaitForWindow()
{
    for (DWORD waited = 0; process_ && waited < kTimeLimitMs; waited += kPollMs) {
        for (HWND w : VisibleWindows(pid_))
            if (IsWizard(w)) {
                window_ = w;
                return true;
            }
        // This wait is also the pause between two looks, and it notices at once when the process
        // ends.
        if (::WaitForSingleObject(process_.get(), kPollMs) != WAIT_TIMEOUT) {
            DWORD code = 0;
            ::GetExitCodeProcess(process_.get(), &code);
            ADD_FAILURE() << "the installer ended (exit code " << code << ") without showing its window";
            return false;
        }
    }
    ADD_FAILURE() << "the wizard window did not become visible";
    return false;
}

// Until WaitForWindow has succeeded every id gives null, which TextOf turns into its marker and
// HasStyle into false.
HWND InstallerRun::Control(int id) const { return window_ ? FindDescendant(window_, id) : nullptr; }

std::string InstallerRun::Caption(int controlId) const
{
    char text[256] = "";
    const HWND control = Control(controlId);
    // Unlike TextOf, a missing control leaves the text empty here.
    if (control) ::GetWindowTextA(control, text, sizeof text);
    return text;
}

// The controls are read one after the other while the installer may be changing them: only two
// equal reads in a row make a view of one moment.
WizardView InstallerRun::Read() const
{
    WizardView v = ReadOnce();
    // At most 51 reads in all; if no two neighbours agree, the latest one is returned.
    for (int tries = 0; tries < 50; ++tries) {
        WizardView again = ReadOnce();
        if (again == v) break;
        v = std::move(again);
    }
    return v;
}

WizardView InstallerRun::ReadOnce() const
{
    WizardView v;
    v.title2 = TextOf(Control(idlTitle2));
    const bool message = HasStyle(Control(idpError), WS_VISIBLE);
    const bool welcome = HasStyle(Control(idpWelcome), WS_VISIBLE);
    const bool status = HasStyle(Control(idpStatus), WS_VISIBLE);
    // The bools add up as 0 or 1. If the message panel is already shown while the status panel is
    // not yet hidden, the sum is 2 and page stays -1.
    if (message + welcome + status == 1) v.page = message ? kPageMessage : welcome ? kPageWelcome : kPageStatus;
    v.welcome = TextOf(Control(idlWelcome));
    v.message = TextOf(Control(idlError));
    v.status = TextOf(Control(idlStatus));
    v.installVisible = HasStyle(Control(idbInstall), WS_VISIBLE);
    HWND cancel = Control(idbCancel);
    v.cancelCaption = TextOf(cancel);
    v.cancelEnabled = cancel && ::IsWindowEnabled(cancel);
    return v;
}

WizardView InstallerRun::WaitUntil(const std::function<bool(const WizardView&)>& done)
{
    WizardView v = Read();
    // The view is tested before the time, so a state reached during the last pause still counts.
    // After a time-out the caller gets a view that does not satisfy done.
    for (DWORD waited = 0; !done(v); waited += kPollMs) {
        if (waited >= kTimeLimitMs) {
            ADD_FAILURE() << "the window did not reach the awaited state; title \"" << v.title2
                          << "\", page " << v.page;
            break;
        }
        ::Sleep(kPollMs);
        v = Read();
    }
    return v;
}

WizardView InstallerRun::WaitForFinalPage()
{
    return WaitUntil([](const WizardView& v) {
        // Title, page and button can change one after the other; asking for all three skips the
        // views in between.
        return (v.title2 == expect::kTitleCompleted || v.title2 == expect::kTitleFailed) &&
               v.page == kPageMessage && v.cancelEnabled;
    });
}

int InstallerRun::ProgressPosition() const
{
    DWORD_PTR result = 0;
    // The send gives up after kAnswerMs, or earlier if the window counts as hung, so a stuck
    // installer cannot block the test.
    if (!::SendMessageTimeoutA(Control(idProgressBar), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &result)) return -1;
    return static_cast<int>(result);
}

int InstallerRun::ProgressMax() const
{
    DWORD_PTR result = 0;
    // FALSE asks for the upper limit. The limit comes back as the result, so no pointer has to
    // cross into the other process.
    if (!::SendMessageTimeoutA(Control(idProgressBar), PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, kAnswerMs, &result))
        return -1;
    return static_cast<int>(result);
}

namespace {

// Pixels of a bitmap as 24-bit rows.
std::vector<uint8_t> PixelsOf(HDC dc, HBITMAP bitmap, int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // DIB rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16. The
    // zeroed buffer gives the padding a fixed start value for the comparison.
    std::vector<uint8_t> pixels(((static_cast<size_t>(width) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(height));
    ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    return pixels;
}

}  // namespace

// Copies the label's rectangle from the screen into one bitmap, paints the expected text into a
// second of the same size, and compares the pixels. Anything covering the label would be copied
// too.
bool InstallerRun::StatusDrawnAs(const std::string& text) const
{
    RECT r{};
    if (!::GetWindowRect(Control(idlStatus), &r)) return false;
    const int width = r.right - r.left, height = r.bottom - r.top;
    RECT all{0, 0, width, height};
    const ui::UniqueScreenDc screen(::GetDC(nullptr));
    const ui::UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
    // Made from the screen DC, since a new memory DC holds a monochrome bitmap and would yield
    // monochrome ones.
    const UniqueGdiObject shown(::CreateCompatibleBitmap(screen.get(), width, height));
    const UniqueGdiObject drawn(::CreateCompatibleBitmap(screen.get(), width, height));
    COLORREF background = 0;
    {
        // The block limits the selection: GetDIBits requires that the bitmap is not selected into
        // a DC when PixelsOf reads it.
        const ui::Selection selected(memory.get(), shown.get());
        ::BitBlt(memory.get(), 0, 0, width, height, screen.get(), r.left, r.top, SRCCOPY);
        background = ::GetPixel(memory.get(), width - 1, height - 1);  // no text reaches there
    }
    {
        const ui::Selection selected(memory.get(), drawn.get());
        const UniqueGdiObject brush(::CreateSolidBrush(background));
        ::FillRect(memory.get(), &all, static_cast<HBRUSH>(brush.get()));
        // A negative height means character height without internal leading; 9 points would give
        // -(9 * 96 / 72) = -12.
        const UniqueGdiObject font(::CreateFontA(-::MulDiv(wizard_text::kFontPoints, 96, 72), 0, 0, 0, FW_NORMAL, FALSE,
                                                 FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                                 DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, wizard_text::kFontFace));
        const ui::Selection selectedFont(memory.get(), font.get());
        ::SetBkMode(memory.get(), TRANSPARENT);
        ::SetTextColor(memory.get(), ::GetSysColor(COLOR_WINDOWTEXT));
        ::DrawTextA(memory.get(), text.data(), static_cast<int>(text.size()), &all, DT_SINGLELINE | DT_NOPREFIX);
    }
    return PixelsOf(memory.get(), static_cast<HBITMAP>(shown.get()), width, height) ==
           PixelsOf(memory.get(), static_cast<HBITMAP>(drawn.get()), width, height);
}

void InstallerRun::Click(int controlId)
{
    HWND button = Control(controlId);
    // A failed ASSERT_TRUE leaves only this function; the caller carries on.
    ASSERT_TRUE(button) << "no control " << controlId;
    ::PostMessageA(button, BM_CLICK, 0, 0);
}

void InstallerRun::CloseWindow()
{
    ASSERT_TRUE(window_);
    ::PostMessageA(window_, WM_CLOSE, 0, 0);
}

namespace {

BOOL CALLBACK CollectText(HWND w, LPARAM lp)
{
    // Texts "A" and "B" become "A\nB\n"; a visible control without text adds an empty line.
    if (::IsWindowVisible(w)) *reinterpret_cast<std::string*>(lp) += TextOf(w) + "\n";
    return TRUE;
}

}  // namespace

std::string InstallerRun::WaitForHelp()
{
    for (DWORD waited = 0; process_ && waited < kTimeLimitMs; waited += kPollMs) {
        for (HWND w : VisibleWindows(pid_))
            if (TextOf(w) == expect::kWizardCaption && FindDescendant(w, idHelpOk)) {
                help_ = w;
                std::string texts;
                ::EnumChildWindows(w, CollectText, reinterpret_cast<LPARAM>(&texts));
                return texts;
            }
        if (::WaitForSingleObject(process_.get(), kPollMs) != WAIT_TIMEOUT) {
            ADD_FAILURE() << "the installer ended without showing the box of /?";
            return "";
        }
    }
    ADD_FAILURE() << "the box of /? did not come up";
    return "";
}

void InstallerRun::CloseHelp()
{
    ASSERT_TRUE(help_);
    ::PostMessageA(FindDescendant(help_, idHelpOk), BM_CLICK, 0, 0);
}

std::string InstallerRun::WaitForErrorBox()
{
    for (DWORD waited = 0; process_ && waited < kTimeLimitMs; waited += kPollMs) {
        for (HWND w : VisibleWindows(pid_))
            if (IsErrorBox(w)) {
                errorBox_ = w;
                // GetDlgItem looks at direct children only, which is enough for a message box.
                return TextOf(::GetDlgItem(w, kMessageBoxTextId));
            }
        if (::WaitForSingleObject(process_.get(), kPollMs) != WAIT_TIMEOUT) {
            DWORD code = 0;
            ::GetExitCodeProcess(process_.get(), &code);
            ADD_FAILURE() << "the installer ended (exit code " << code << ") without an error box";
            return "";
        }
    }
    ADD_FAILURE() << "no error box came up";
    return "";
}

void InstallerRun::ConfirmErrorBox()
{
    ASSERT_TRUE(errorBox_);
    HWND ok = ::GetDlgItem(errorBox_, IDOK);
    ASSERT_TRUE(ok) << "the error box has no OK button";
    ::PostMessageA(ok, BM_CLICK, 0, 0);
}

DWORD InstallerRun::WaitForExit()
{
    if (!process_) return kHung;
    for (DWORD waited = 0; waited < kTimeLimitMs; waited += kPollMs) {
        // Looked at once a turn, before the wait. The flag is never cleared, so one sighting marks
        // the whole run.
        if (!VisibleWindows(pid_).empty()) sawWindow_ = true;
        if (::WaitForSingleObject(process_.get(), kPollMs) != WAIT_TIMEOUT) {
            DWORD code = kHung;
            ::GetExitCodeProcess(process_.get(), &code);
            return code;
        }
    }
    ADD_FAILURE() << "the installer did not end in time and was killed";
    ::TerminateProcess(process_.get(), kHung);
    ::WaitForSingleObject(process_.get(), 5000);
    return kHung;
}

SilentResult RunToEnd(const std::string& package, const std::string& args, As who)
{
    InstallerRun run(package, args, who);
    // Must come first, because WaitForExit is what fills the flag behind SawVisibleWindow.
    DWORD code = run.WaitForExit();
    return {code, run.SawVisibleWindow()};
}

WindowedResult RunThroughWizard(const std::string& package, const std::string& args, As who)
{
    InstallerRun run(package, args, who);
    // Both views keep their defaults, with page -1, and only the exit code tells something.
    if (!run.WaitForWindow()) return {{}, {}, run.WaitForExit()};
    WindowedResult r;
    r.first = run.WaitUntil([](const WizardView& v) { return v.page == kPageWelcome || v.page == kPageMessage; });
    // A run that opens on the message page has nothing to install, so only its final state is
    // awaited.
    if (r.first.page == kPageWelcome) {
        run.Click(idbInstall);
        r.last = run.WaitForFinalPage();
    } else {
        r.last = run.WaitForFinalPage();
    }
    // The same control serves as Cancel and as Close; clicking it on the final page lets the
    // process end.
    run.Click(idbCancel);
    r.exitCode = run.WaitForExit();
    return r;
}
