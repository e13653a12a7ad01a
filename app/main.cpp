// Program entry: reads the command line, runs the installation with the wizard form or, in a silent
// run, with no window; every failure that ends the start-up ends here, in one place.
#include <windows.h>

#include <string>
#include <vector>

#include "app/KVPak_Help.h"
#include "app/KVPak_Main.h"
#include "app/PayloadSlot.h"
#include "app/RunEnd.h"
#include "app/run/InstallRun.h"
#include "app/run/Messages.h"
#include "app/run/RunLog.h"
#include "hostenv/CommandLine.h"
#include "hostenv/Misc.h"
#include "hostenv/Rights.h"
#include "res/resource.h"

namespace {

std::string OptionsText(RunOptions options)
{
    std::string text;
    for (const auto& [flag, name] : {std::pair{roSilent, "Silent"}, std::pair{roRegister, "Register"},
                                      std::pair{roWinlogon, "Winlogon"}, std::pair{roPrepareOnly, "PrepareOnly"}})
        if (options & flag) text += std::string(text.empty() ? "" : " ") + name;
    return text.empty() ? "none" : text;
}

// How a failure that ends the start-up ends the program: a package that cannot be read with 1620,
// anything else with 1603.
ExitCode StartUpExitCode(const Status& failure)
{
    switch (failure.Kind()) {
    case Fault::RegistryRead:
    case Fault::RegistryType:
    case Fault::Registry:
    case Fault::System:
    case Fault::OperatingSystem:
    case Fault::OutOfMemory: return ExitCode::InstallFailure;
    default: return ExitCode::BadPackage;
    }
}

// The run from the opening of the package to its end; a failure that ends the start-up is
// returned with its code, for the error box.
Result<ExitCode> RunInstaller(const std::vector<std::string>& params, bool boxes, RunLog& log)
{
    auto& app = ui::Application::Instance();
    if (HasSwitch(params, kHelpSwitches[0]) || HasSwitch(params, kHelpSwitches[1])) {
        if (boxes)
            if (Status shown = ShowHelp(); !shown) return shown;
        return ExitCode::Completed;
    }

    RunSettings settings;
    const RunOptions options = ParseRunOptions(params);
    settings.options = options;
    settings.pathParam = FindDestination(params);
    settings.boundDigest = BoundPayloadDigest();
    log.Line("Options: " + OptionsText(options) + (boxes ? "" : ", no message boxes"));
    InstallRun run(std::move(settings), log);
    if (Status opened = run.OpenStartedPackage(); !opened) return opened;

    if (options & roSilent) {
        // Nothing is ever shown: no window is made, and the whole run happens here.
        SilentView view;
        if (Status started = run.StartUp(view); !started) return started;
        // A package file that is not the one started is reported like one that cannot be opened.
        if (boxes && run.Ending().code == ExitCode::BadPackage) ui::ShowErrorBox(run.Ending().message);
        return run.Ending().code;
    }

    if (Status com = app.Initialize(); !com) return com;  // COM for this thread
    // The form is created hidden: it shows itself when a page is shown.
    TfKVPak_Main form;
    if (Status made = form.Create(); !made) return made;
    app.SetMainForm(&form);
    form.onInstall = [&run] {
        run.StartInstall();
        return Status();
    };
    if (Status started = run.StartUp(form); !started) return started;
    if (Status ended = app.Run(); !ended) return ended;
    // Closed before the run began, or after it ended (also when closed while it ran).
    if (!run.Finished()) log.Line("Window closed before the installation began (exit code 1602)");
    return run.Finished() ? run.Ending().code : ExitCode::UserExit;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The installer runs elevated from folders such as Downloads: no DLL is taken from there.
    HardenDllSearch();
    TrustOnlySystemRedirections();  // a user's junction above the destination leads nowhere
    ui::Application::Instance().SetTitle(msg::kAppTitle);
    const std::vector<std::string> params = SplitCommandLine(::GetCommandLineA());
    // Deployment tools run packages where nobody could answer a box: with this switch none comes.
    const bool boxes = !HasSwitch(params, kSuppressMsgBoxesSwitch);
    RunLog log;
    if (const auto logPath = FindSwitchValue(params, kLogSwitch)) log = RunLog(*logPath);
    SetRunEndLog(&log);
    log.Line(std::string(KV_PACKAGE_NAME " " KV_FILE_VERSION_TEXT " started: ") + ::GetCommandLineA());
    const WindowsVersionNumber windows = RunningWindowsVersion();
    log.Line("Windows " + std::to_string(windows.major) + "." + std::to_string(windows.minor));
    // A failure that ends the start-up (a damaged package, an unreadable registry value, a window
    // that cannot be made) is shown in the error box; no page can follow it.
    const Result<ExitCode> ran = RunInstaller(params, boxes, log);
    const ExitCode code = ran ? *ran : StartUpExitCode(ran.Failure());
    if (!ran) {
        const std::string failure = ran.Failure().Text();
        log.Line("Failed: " + failure + " (exit code " + std::to_string(static_cast<int>(code)) + ")");
        if (boxes) ui::ShowErrorBox(failure);
    }
    log.Line("Exit code " + std::to_string(static_cast<int>(code)));
    return static_cast<int>(code);
}
