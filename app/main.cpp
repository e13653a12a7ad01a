// Program entry: reads the command line and the host's folders, runs the installation with the
// wizard form or, in a silent run, with no window; every failure ends here, in one place.
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "app/KVPak_Main.h"
#include "app/run/InstallRun.h"
#include "app/run/Messages.h"
#include "hostenv/CommandLine.h"
#include "hostenv/HostKey.h"
#include "hostenv/Misc.h"
#include "pack/PackErrors.h"

namespace {

std::string OwnPath()
{
    char path[261] = {};
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

void ReadFolders(RunSettings& settings, const std::vector<std::string>& params)
{
    const HostFolders folders = ReadHostKey(FindDestination(params), (settings.options & roWinlogon) != 0);
    settings.hostFolder = folders.hostFolder;
    settings.targetFolder = folders.targetFolder;
}

ExitCode RunInstaller()
{
    auto& app = ui::Application::Instance();
    app.SetTitle(msg::kAppTitle);
    app.Initialize();  // COM for this thread
    const std::vector<std::string> params = SplitCommandLine(::GetCommandLineA());
    RunSettings settings;
    settings.options = ParseRunOptions(params);
    settings.packagePath = OwnPath();

    if (settings.options & roSilent) {
        // Nothing is ever shown: no window is made, and the whole run happens here.
        ReadFolders(settings, params);
        SilentView view;
        InstallRun run(settings, view);
        run.StartUp();
        return run.Result().code;
    }

    // The form is created hidden: it shows itself when a page is shown.
    TfKVPak_Main form;
    app.SetMainForm(&form);
    ReadFolders(settings, params);
    InstallRun run(settings, form);
    form.onInstall = [&run] { run.StartInstall(); };
    run.StartUp();
    app.Run();
    // Closed before the run began, or after it ended (also when closed while it ran).
    return run.Finished() ? run.Result().code : ExitCode::UserExit;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The installer runs elevated from folders such as Downloads: no DLL is taken from there.
    HardenDllSearch();
    ExitCode code;
    // A failure that ends the start-up (a damaged package, an unreadable registry value, a window
    // that cannot be made) is shown in the error box; no page can follow it.
    try {
        code = RunInstaller();
    } catch (const PackError& e) {
        ui::ShowErrorBox(e.what());
        code = ExitCode::BadPackage;
    } catch (const std::bad_alloc&) {
        ui::ShowErrorBox(OutOfMemoryError().what());
        code = ExitCode::InstallFailure;
    } catch (const std::exception& e) {
        ui::ShowErrorBox(e.what());
        code = ExitCode::InstallFailure;
    }
    return static_cast<int>(code);
}
