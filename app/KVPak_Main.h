// The wizard form: the one window, the state of one run, and every step of the start-up and of
// the installation run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/RunTimer.h"
#include "app/ui/Ui.h"
#include "pack/PackReader.h"

enum RunOption : unsigned {
    roWinlogon = 1 << 0,
    roPrepareOnly = 1 << 1,
    roSilent = 1 << 2,
    roRegister = 1 << 3,
};
using RunOptions = unsigned;

enum Page : int { pgMessage = 0, pgWelcome = 1, pgStatus = 2 };

// How the program ends, in the codes deployment tools read from installers.
enum class ExitCode : int {
    Completed = 0,         // the installation completed (Winlogon completion included)
    UserExit = 1602,       // the window was closed before the installation run began
    InstallFailure = 1603, // a start-up check refused the run, or the run failed
    BadPackage = 1620,     // the package could not be opened
};

// The state of one run; the payload streams come from the reader.
struct InstallerState : PackStreams {
    RunOptions Options = 0;
    std::string HostFolder;
    std::string TargetFolder;
    bool RestartHost = false;
    std::string RequiredVersion;
    int64_t EntryCount = 0;
};

// True when installed is lower than required, comparing the strings byte by byte.
bool IsVersionLower(std::string_view installed, std::string_view required);
// Replaces each "%s" or "%d" of the format, in order, with the next argument.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

class TfKVPak_Main : public ui::Form, private InstallerState {
public:
    // Builds the window from its layout, then runs FormCreate under the start-up's failure guard.
    TfKVPak_Main();
    ExitCode Result() const { return exitCode_; }

    void ShowPage(int page);
    void SetStatus(const std::string& text, int position);
    void ShowCompleted(const std::string& message);
    void ShowFailure(const std::string& message);
    void bCancelClick();
    void bInstallClick();

private:
    void FormCreate();
    bool CheckPrerequisites();
    void PrepareWizard();
    void OpenPackage();
    void StartInstall();
    void ExtractPackage();
    void RegisterLayouts(const std::vector<std::string>& layoutNames, int n);
    // Processes waiting messages when the last turn is kPumpIntervalMs old: often enough to keep
    // the window painted and answering (also inside one large entry), rarely enough that many
    // small entries do not pay a message round per entry.
    void PumpIfDue();

    ui::Control& lTitle2;
    ui::Control& bInstall;
    ui::Control& bCancel;
    ui::Control& pWelcome;
    ui::Control& lWelcome;
    ui::Control& pError;
    ui::Control& lError;
    ui::Control& pStatus;
    ui::Control& lStatus;
    ui::Control& ProgressBar;

    ExitCode exitCode_ = ExitCode::UserExit;
    RunTimer timer_;
    unsigned long lastPump_ = 0;
};

extern TfKVPak_Main* fKVPak_Main;
