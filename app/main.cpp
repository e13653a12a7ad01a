// Program entry: opens the package that was started, reads the command line and the host's
// folders, runs the installation with the wizard form or, in a silent run, with no window; every
// failure ends here, in one place.
#include <windows.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/KVPak_Help.h"
#include "app/KVPak_Main.h"
#include "app/PayloadSlot.h"
#include "app/run/InstallRun.h"
#include "app/run/Messages.h"
#include "app/run/RunLog.h"
#include "hostenv/CommandLine.h"
#include "hostenv/HostKey.h"
#include "hostenv/Misc.h"
#include "common/PackErrors.h"
#include "hostenv/Rights.h"
#include "pack/Package.h"
#include "pack/SignedImage.h"
#include "res/resource.h"

namespace {

std::wstring OwnPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

// The package is the program that was started: its file is opened first thing, by its wide path,
// shared for reading only (nobody can write, rename or delete it until the run ends), and its
// headers must be those of the running image, the signature's place among them. Windows lets a
// running program be renamed, so another package on the same stub can stand at the name before the
// file is opened: only the payload's digest, checked against the running image's bind slot once
// the payload is read, tells it apart. The header check still turns away any other program early,
// and is all there is for a package that is not bound.
std::unique_ptr<FileSource> OpenOwnPackage()
{
    const std::wstring path = OwnPath();
    auto file = std::make_unique<FileSource>(path, FileSource::ReadOnlySharing{});
    if (!HeadersMatchImage(*file, reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr))))
        throw FileOpenError(NarrowPath(path), ERROR_FILE_INVALID);
    // The limit kvpak keeps to and verify judges by.
    if (!PackageSizeInRange(file->Size())) throw RangeCheckError();
    return file;
}

std::string OptionsText(RunOptions options)
{
    std::string text;
    for (const auto& [flag, name] : {std::pair{roSilent, "Silent"}, std::pair{roRegister, "Register"},
                                      std::pair{roWinlogon, "Winlogon"}, std::pair{roPrepareOnly, "PrepareOnly"}})
        if (options & flag) text += std::string(text.empty() ? "" : " ") + name;
    return text.empty() ? "none" : text;
}

ExitCode RunInstaller(const std::vector<std::string>& params, bool boxes, RunLog& log)
{
    auto& app = ui::Application::Instance();
    if (HasSwitch(params, kHelpSwitches[0]) || HasSwitch(params, kHelpSwitches[1])) {
        if (boxes) ShowHelp();
        return ExitCode::Completed;
    }

    RunSettings settings;
    settings.options = ParseRunOptions(params);
    log.Line("Options: " + OptionsText(settings.options) + (boxes ? "" : ", no message boxes"));
    settings.packageFile = OpenOwnPackage();
    settings.boundDigest = BoundPayloadDigest();
    const std::wstring ownPath = OwnPath();
    settings.packageName = NarrowPath(ownPath.substr(ownPath.find_last_of(L'\\') + 1));
    log.Line("Package file: " + NarrowPath(ownPath) + " (" +
             std::to_string(settings.packageFile->Size()) + " bytes)");

    auto readFolders = [&] {
        const HostFolders folders = ReadHostKey(FindDestination(params), (settings.options & roWinlogon) != 0);
        log.Line(folders.keyOpened ? "Host key: found" : "Host key: not found");
        settings.hostFolder = folders.hostFolder;
        settings.targetFolder = folders.targetFolder;
    };
    if (settings.options & roSilent) {
        // Nothing is ever shown: no window is made, and the whole run happens here.
        readFolders();
        SilentView view;
        InstallRun run(std::move(settings), view, log);
        run.StartUp();
        // A package file that is not the one started is reported like one that cannot be opened.
        if (boxes && run.Result().code == ExitCode::BadPackage) ui::ShowErrorBox(run.Result().message);
        return run.Result().code;
    }

    app.Initialize();  // COM for this thread
    // The form is created hidden: it shows itself when a page is shown.
    TfKVPak_Main form;
    app.SetMainForm(&form);
    readFolders();
    InstallRun run(std::move(settings), form, log);
    form.onInstall = [&run] { run.StartInstall(); };
    run.StartUp();
    app.Run();
    // Closed before the run began, or after it ended (also when closed while it ran).
    if (!run.Finished()) log.Line("Window closed before the installation began (exit code 1602)");
    return run.Finished() ? run.Result().code : ExitCode::UserExit;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The installer runs elevated from folders such as Downloads: no DLL is taken from there.
    HardenDllSearch();
    ui::Application::Instance().SetTitle(msg::kAppTitle);
    const std::vector<std::string> params = SplitCommandLine(::GetCommandLineA());
    // Deployment tools run packages where nobody could answer a box: with this switch none comes.
    const bool boxes = !HasSwitch(params, kSuppressMsgBoxesSwitch);
    RunLog log;
    if (const auto logPath = FindSwitchValue(params, kLogSwitch)) log = RunLog(*logPath);
    log.Line(std::string(KV_PACKAGE_NAME " " KV_FILE_VERSION_TEXT " started: ") + ::GetCommandLineA());
    const WindowsVersionNumber windows = RunningWindowsVersion();
    log.Line("Windows " + std::to_string(windows.major) + "." + std::to_string(windows.minor));
    ExitCode code;
    std::string failure;
    // A failure that ends the start-up (a damaged package, an unreadable registry value, a window
    // that cannot be made) is shown in the error box; no page can follow it.
    try {
        code = RunInstaller(params, boxes, log);
    } catch (const PackError& e) {
        failure = e.what();
        code = ExitCode::BadPackage;
    } catch (const std::bad_alloc&) {
        failure = OutOfMemoryError().what();
        code = ExitCode::InstallFailure;
    } catch (const std::exception& e) {
        failure = e.what();
        code = ExitCode::InstallFailure;
    }
    if (!failure.empty()) {
        log.Line("Failed: " + failure + " (exit code " + std::to_string(static_cast<int>(code)) + ")");
        if (boxes) ui::ShowErrorBox(failure);
    }
    log.Line("Exit code " + std::to_string(static_cast<int>(code)));
    return static_cast<int>(code);
}
