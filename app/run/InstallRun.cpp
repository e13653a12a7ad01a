// The installation run: start-up checks, opening the package, extraction, registration, endings.
#include "app/run/InstallRun.h"

#include <windows.h>

#include "app/run/Messages.h"
#include "common/Error.h"
#include "common/Text.h"
#include "common/Unique.h"
#include "hostenv/HostNames.h"
#include "hostenv/HostProcess.h"
#include "hostenv/Rights.h"
#include "hostenv/VersionProbe.h"
#include "pack/EntryName.h"

InstallRun::InstallRun(const RunSettings& settings, RunView& view)
    : Options(settings.options),
      HostFolder(settings.hostFolder),
      TargetFolder(settings.targetFolder),
      packagePath_(settings.packagePath),
      view_(view)
{
}

void InstallRun::StartUp()
{
    if (!CheckPrerequisites()) return;
    const bool running = IsProcessRunning(host::kProcessName);
    RestartHost = running && !(Options & roWinlogon) && !(Options & roPrepareOnly);
    PrepareWizard();
}

bool InstallRun::CheckPrerequisites()
{
    if (!IsUserAdmin()) {
        ShowFailure(msg::kNoAdmin);
        return false;
    }
    if (TargetFolder.empty()) {
        ShowFailure(msg::kHostNotFound);
        return false;
    }
    const DWORD attributes = ::GetFileAttributesA(TargetFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ShowFailure(FormatText(msg::kFolderMissing, {TargetFolder}));
        return false;
    }
    return true;
}

void InstallRun::PrepareWizard()
{
    if (!OpenPackage()) return;
    view_.SetWelcome(PackageWelcome);
    if (Options & roSilent)
        StartInstall();
    else
        view_.ShowPage(pgWelcome);
}

bool InstallRun::OpenPackage()
{
    timer_.Start(RunTimer::Locate);
    package_.emplace(Package::Open(packagePath_));
    timer_.Start(RunTimer::Header);
    RequiredVersion = package_->ReadRequiredVersion();
    const std::string installed =
        GetFileVersionString(HostFolder + host::kExecutableName, host::kFileVersionValue);
    if (IsVersionLower(installed, RequiredVersion)) {
        ShowFailure(FormatText(msg::kVersionTooLow, {RequiredVersion, installed}) + host::kWebSite +
                    msg::kVersionTooLowEnd);
        return false;
    }
    PackageWelcome = package_->ReadWelcome();
    EntryCount = package_->ReadEntryCount();
    timer_.Stop();
    return true;
}

void InstallRun::StartInstall()
{
    if (installStarted_ || Finished()) return;
    installStarted_ = true;
    view_.BeginInstall();
    view_.ShowPage(pgStatus);
    if (RestartHost) {
        view_.SetStatus(msg::kStatusClosing, 0);
        CloseHostWindow();
    }
    ExtractPackage();
}

void InstallRun::ExtractPackage()
{
    if (EntryCount == 0) {
        ShowFailure(msg::kPackageEmpty);
        return;
    }
    std::vector<std::string> layoutNames;
    // The low 32 bits as a signed count: a package holds at most 2147483647 entries.
    const int n = static_cast<int32_t>(static_cast<uint32_t>(EntryCount));
    view_.SetProgressMax(n);

    std::string name;  // the name most recently read, for the failure message
    const EntryProgress keepResponsive = [this] { view_.KeepResponsive(); };
    timer_.Start(RunTimer::Extract);
    try {
        for (int i = 1; i <= n; ++i) {
            name = package_->ReadEntryName();
            if (IsLayoutName(name)) layoutNames.push_back(name);
            view_.SetStatus(FormatText(msg::kStatusExtracting, {name}), i);
            const int64_t EntrySize = package_->ReadEntrySize();
            if (Options & roRegister) {
                package_->SkipEntry(EntrySize, keepResponsive);
            } else {
                // A name that would lead outside the folder is refused like a failed write.
                if (!IsNameInsideFolder(name)) throw Error(name, ERROR_INVALID_NAME);
                package_->CopyEntryTo(TargetFolder + name, EntrySize, keepResponsive);
            }
        }
        // The stream is read to its Adler-32 trailer: damage that decodes into bytes after the
        // counted entries must fail the run like damage inside them.
        package_->ReadToEnd();
    } catch (const Error& e) {
        const unsigned long code = e.Code();
        ShowFailure(FormatText(msg::kWriteFailed,
                               {name, std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)}));
        return;
    }

    if (Options & roWinlogon) {
        ShowCompleted(msg::kWinlogonInstalled);
        return;
    }
    RegisterLayouts(layoutNames, n);
}

void InstallRun::RegisterLayouts(const std::vector<std::string>& layoutNames, int n)
{
    view_.SetStatus(msg::kStatusRegistry, n);
    timer_.Start(RunTimer::Register);
    UniqueKey key;
    const LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, host::kAutoInstallKey, 0, KEY_ALL_ACCESS, key.put());
    if (rc != ERROR_SUCCESS) {
        // Without the key the host would never take the layouts in: report it, host left closed.
        const std::string keyName = std::string("HKEY_LOCAL_MACHINE\\") + host::kAutoInstallKey;
        ShowFailure(FormatText(msg::kRegistryFailed, {keyName, std::to_string(rc), SystemErrorText(rc)}));
        return;
    }
    for (const std::string& layout : layoutNames)
        ::RegSetValueExA(key.get(), layout.c_str(), 0, REG_NONE, nullptr, 0);
    key.reset();
    timer_.Stop();

    if (RestartHost) {
        view_.SetStatus(msg::kStatusStarting, n);
        StartHost(HostFolder);
        ShowCompleted(msg::kInstalled);
    } else {
        ShowCompleted(msg::kInstalledHostNotRunning);
    }
}

void InstallRun::ShowCompleted(const std::string& message)
{
    ClosePackage();
    timer_.Report();
    outcome_ = Outcome{ExitCode::Completed, message};
    view_.ShowCompleted(message);
}

void InstallRun::ShowFailure(const std::string& message)
{
    ClosePackage();
    timer_.Report();
    outcome_ = Outcome{ExitCode::InstallFailure, message};
    view_.ShowFailure(message);
}
