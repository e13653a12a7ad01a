// Runs a package with an exact command line and watches it from outside: the wizard window's
// controls, the start-up error box, visibility, exit code. Every wait has a time limit.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "common/Unique.h"

// What the wizard window shows at one moment.
struct WizardView {
    std::string title2;
    int page = -1;  // 0 message (pError), 1 welcome, 2 status; -1 none or several
    std::string welcome, message, status;
    bool installVisible = false;
    std::string cancelCaption;
    bool cancelEnabled = false;
    bool operator==(const WizardView&) const = default;
};

constexpr int kPageMessage = 0;
constexpr int kPageWelcome = 1;
constexpr int kPageStatus = 2;
constexpr DWORD kHung = 0xFFFFFFFF;  // the exit code reported for a run that had to be killed

// Who starts a package: the administrator every Wine process is, or the same user with the
// Administrators group deny-only, as an administrator who was not elevated.
enum class As { Administrator, StandardUser };

class InstallerRun {
public:
    // Starts the package: the command line is the quoted package path, a blank and args.
    InstallerRun(const std::string& package, const std::string& args, As who = As::Administrator);
    ~InstallerRun();  // kills the process if it still runs
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    // Waits for the visible wizard window; false (and a test failure) when it never comes.
    bool WaitForWindow();
    WizardView Read() const;
    // Reads until the view satisfies done (or the time is up: a test failure); returns the last view.
    WizardView WaitUntil(const std::function<bool(const WizardView&)>& done);
    // Waits for a final page (Completed or failed) and returns it.
    WizardView WaitForFinalPage();
    // The progress bar's position and maximum (asked of the installer, which answers when its
    // window takes its next turn); -1 when it does not answer in time.
    int ProgressPosition() const;
    int ProgressMax() const;
    // Whether the status line on the screen shows exactly this text (one line, drawn in the
    // window's font at 96 DPI): what was painted, not the label's text.
    bool StatusDrawnAs(const std::string& text) const;
    void Click(int controlId);  // posted BM_CLICK: the caller never blocks on the handler
    std::string Caption(int controlId) const;
    void CloseWindow();         // posted WM_CLOSE, as the close box

    // Waits for the box of /?, returns its texts, one a line ("" and a failure when none came).
    std::string WaitForHelp();
    void CloseHelp();  // its OK button

    // Waits for the start-up error box, returns its text ("" and a failure when none came).
    std::string WaitForErrorBox();
    void ConfirmErrorBox();

    // Waits for the end of the process and returns its exit code; a hang is killed: kHung.
    DWORD WaitForExit();
    // Whether a visible top-level window of the process was seen while waiting for its end.
    bool SawVisibleWindow() const { return sawWindow_; }

private:
    HWND Control(int id) const;
    WizardView ReadOnce() const;
    UniqueHandle process_;
    DWORD pid_ = 0;
    HWND window_ = nullptr;
    HWND errorBox_ = nullptr;
    HWND help_ = nullptr;
    bool sawWindow_ = false;
};

// StartProgram for a package, in the package folder.
bool StartPackage(const std::string& package, std::string& line, PROCESS_INFORMATION& pi, As who = As::Administrator);

struct SilentResult {
    DWORD exitCode;
    bool sawWindow;
};
// Runs a package to its end without touching it.
SilentResult RunToEnd(const std::string& package, const std::string& args, As who = As::Administrator);

// A windowed run driven from the first page to its end: on the welcome page Install is clicked;
// the final page is read, then Close/Cancel is clicked.
struct WindowedResult {
    WizardView first;  // the first page shown
    WizardView last;   // the final page (the first one when it was already final)
    DWORD exitCode;
};
WindowedResult RunThroughWizard(const std::string& package, const std::string& args, As who = As::Administrator);
