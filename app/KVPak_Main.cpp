// The wizard form: start-up checks, the welcome page, the installation run and its endings.
#include "app/KVPak_Main.h"

#include <windows.h>

#include <new>
#include <optional>
#include <vector>

#include "app/Messages.h"
#include "common/Unique.h"
#include "hostenv/CommandLine.h"
#include "hostenv/HostKey.h"
#include "hostenv/HostNames.h"
#include "hostenv/Misc.h"
#include "pack/EntryName.h"
#include "pack/PackCommon.h"
#include "pack/PackErrors.h"
#include "res/KVPak_Layout.h"

TfKVPak_Main* fKVPak_Main = nullptr;

namespace {

constexpr int kOuterWidth = 377;
constexpr int kOuterHeight = 265;
constexpr DWORD kPumpIntervalMs = 50;

// An entry name that would lead outside the destination folder.
struct RefusedName {
    DWORD code;
};


std::string OwnPath()
{
    char path[261] = {};
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

}  // namespace

bool IsVersionLower(std::string_view installed, std::string_view required)
{
    return installed.compare(required) < 0;  // char_traits<char> compares as unsigned bytes
}

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') &&
            next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

TfKVPak_Main::TfKVPak_Main()
    : ui::Form(kFormCaption, kMainFormLayout, kMainFormLayoutCount, kDesignClientWidth, kDesignClientHeight),
      lTitle2((*this)[idlTitle2]),
      bInstall((*this)[idbInstall]),
      bCancel((*this)[idbCancel]),
      pWelcome((*this)[idpWelcome]),
      lWelcome((*this)[idlWelcome]),
      pError((*this)[idpError]),
      lError((*this)[idlError]),
      pStatus((*this)[idpStatus]),
      lStatus((*this)[idlStatus]),
      ProgressBar((*this)[idProgressBar])
{
    fKVPak_Main = this;
    onClick = [this](int id) {
        if (id == idbInstall) bInstallClick();
        if (id == idbCancel) bCancelClick();
    };
    // The start-up's failure guard: the silent abort is dropped; any other failure is shown in
    // the error box and ends the program with its code, since no page can follow it.
    auto& app = ui::Application::Instance();
    auto endWith = [&](const std::string& text, ExitCode code) {
        app.ShowException(text);
        exitCode_ = code;
        app.Terminate();
    };
    try {
        FormCreate();
    } catch (const ui::SilentAbort&) {
    } catch (const PackError& e) {
        endWith(e.what(), ExitCode::BadPackage);
    } catch (const std::bad_alloc&) {
        endWith(OutOfMemoryError().what(), ExitCode::InstallFailure);
    } catch (const std::exception& e) {
        endWith(e.what(), ExitCode::InstallFailure);
    }
}

void TfKVPak_Main::FormCreate()
{
    SetOuterSize(kOuterWidth, kOuterHeight);
    CenterOnCursorMonitor(Handle());
    for (ui::Control* page : {&pError, &pWelcome, &pStatus}) page->SetAlign(ui::Align::Client);

    const auto params = SplitCommandLine(::GetCommandLineA());
    const std::pair<const char*, RunOption> switches[] = {
        {"PrepareOnly", roPrepareOnly}, {"Silent", roSilent}, {"Register", roRegister}, {"Winlogon", roWinlogon}};
    for (const auto& [name, flag] : switches)
        if (HasSwitch(params, name)) Options |= flag;

    TargetFolder.clear();
    const HostFolders folders = ReadHostKey(FindDestination(params), (Options & roWinlogon) != 0);
    HostFolder = folders.hostFolder;
    TargetFolder = folders.targetFolder;

    if (!CheckPrerequisites()) return;
    const bool running = IsProcessRunning(host::kProcessName);
    RestartHost = running && !(Options & roWinlogon) && !(Options & roPrepareOnly);
    PrepareWizard();
}

bool TfKVPak_Main::CheckPrerequisites()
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

void TfKVPak_Main::PrepareWizard()
{
    OpenPackage();
    lWelcome.SetText(PackageWelcome);
    if (Options & roSilent)
        StartInstall();
    else
        ShowPage(pgWelcome);
}

void TfKVPak_Main::OpenPackage()
{
    timer_.Start(RunTimer::Locate);
    LocatePayload(*this, OwnPath());
    timer_.Start(RunTimer::Header);
    RequiredVersion = ReadPackString(*PackStream);
    const std::string installed =
        GetFileVersionString(HostFolder + host::kExecutableName, host::kFileVersionValue);
    if (IsVersionLower(installed, RequiredVersion)) {
        ShowFailure(FormatText(msg::kVersionTooLow, {RequiredVersion, installed}) + host::kWebSite +
                    msg::kVersionTooLowEnd);
        throw ui::SilentAbort{};
    }
    PackageWelcome = ReadPackString(*PackStream);
    EntryCount = ReadPackInt64(*PackStream);
    timer_.Stop();
}

void TfKVPak_Main::bInstallClick()
{
    StartInstall();
}

void TfKVPak_Main::bCancelClick()
{
    Close();
}

void TfKVPak_Main::StartInstall()
{
    bCancel.SetEnabled(false);
    bInstall.SetVisible(false);
    lTitle2.SetText(msg::kTitleInstalling);
    ShowPage(pgStatus);
    if (RestartHost) {
        SetStatus(msg::kStatusClosing, 0);
        CloseHostWindow();
    }
    ExtractPackage();
}

void TfKVPak_Main::ExtractPackage()
{
    if (EntryCount == 0) {
        ShowFailure(msg::kPackageEmpty);
        return;
    }
    std::vector<std::string> layoutNames;
    // The low 32 bits as a signed count: a package holds at most 2147483647 entries.
    const int n = static_cast<int32_t>(static_cast<uint32_t>(EntryCount));
    ProgressBar.SetMax(n);

    std::string name;  // the name most recently read, for the failure message
    const auto pump = [this] { PumpIfDue(); };
    std::optional<DWORD> failure;
    timer_.Start(RunTimer::Extract);
    try {
        for (int i = 1; i <= n; ++i) {
            name = ReadPackString(*PackStream);
            if (IsLayoutName(name)) layoutNames.push_back(name);
            SetStatus(FormatText(msg::kStatusExtracting, {name}), i);
            EntrySize = ReadPackInt64(*PackStream);
            if (Options & roRegister) {
                SkipEntry(*PackStream, EntrySize, pump);
            } else {
                // A name that would lead outside the folder is refused like a failed write.
                if (!IsNameInsideFolder(name)) throw RefusedName{ERROR_INVALID_NAME};
                CopyEntryTo(*PackStream, TargetFolder + name, EntrySize, pump);
            }
        }
        // The stream is read to its Adler-32 trailer: damage that decodes into bytes after the
        // counted entries must fail the run like damage inside them.
        PackStream->SkipToEnd();
    } catch (const RefusedName& e) {
        failure = e.code;
    } catch (const PackError& e) {
        failure = e.Code();  // the failing call's reason, kept by the failure itself
    } catch (...) {
        failure = ::GetLastError();
    }
    if (failure) {
        const DWORD code = *failure;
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

void TfKVPak_Main::RegisterLayouts(const std::vector<std::string>& layoutNames, int n)
{
    SetStatus(msg::kStatusRegistry, n);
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
        SetStatus(msg::kStatusStarting, n);
        StartHost(HostFolder);
        ShowCompleted(msg::kInstalled);
    } else {
        ShowCompleted(msg::kInstalledHostNotRunning);
    }
}

void TfKVPak_Main::ShowPage(int page)
{
    if (Options & roSilent) return;
    pError.SetVisible(page == pgMessage);
    pWelcome.SetVisible(page == pgWelcome);
    pStatus.SetVisible(page == pgStatus);
    ShowAndBringToFront();
}

void TfKVPak_Main::SetStatus(const std::string& text, int position)
{
    lStatus.SetText(text);
    ProgressBar.SetPosition(position);
    PumpIfDue();
}

void TfKVPak_Main::PumpIfDue()
{
    const DWORD now = ::GetTickCount();
    if (now - lastPump_ < kPumpIntervalMs) return;
    lastPump_ = now;
    ui::Application::Instance().ProcessMessages();
}

void TfKVPak_Main::ShowCompleted(const std::string& message)
{
    ClosePackage(*this);
    timer_.Report();
    exitCode_ = ExitCode::Completed;
    if (Options & roSilent) {
        ui::Application::Instance().Terminate();
        return;
    }
    lTitle2.SetText(msg::kTitleCompleted);
    lError.SetText(message);
    bCancel.SetText(msg::kCloseCaption);
    bCancel.SetEnabled(true);
    ShowPage(pgMessage);
}

void TfKVPak_Main::ShowFailure(const std::string& message)
{
    ClosePackage(*this);
    timer_.Report();
    exitCode_ = ExitCode::InstallFailure;
    if (Options & roSilent) ::ExitProcess(static_cast<UINT>(ExitCode::InstallFailure));
    lTitle2.SetText(msg::kTitleFailed);
    lError.SetText(message);
    bInstall.SetVisible(false);
    bCancel.SetEnabled(true);
    ShowPage(pgMessage);
}
