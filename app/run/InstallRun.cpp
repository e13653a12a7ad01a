// The installation run: start-up checks, opening the package, extraction, registration, endings.
#include "app/run/InstallRun.h"

#include <windows.h>

#include "app/run/Messages.h"
#include "app/run/PackageRecord.h"
#include "common/Error.h"
#include "common/Text.h"
#include "common/Unique.h"
#include "hostenv/HostNames.h"
#include "hostenv/HostProcess.h"
#include "hostenv/Rights.h"
#include "hostenv/VersionProbe.h"
#include "pack/EntryName.h"
#include "common/PackErrors.h"

namespace {

// The system's code for a refused name, shown in the write-failure message.
DWORD CodeFor(NameProblem problem)
{
    const bool tooLong = problem == NameProblem::TooLong || problem == NameProblem::PartTooLong;
    return tooLong ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME;
}

// An entry name as a path below the destination: decoded as the system decodes it, both
// separators the platform's.
NativePath RelativePath(const std::string& name)
{
    std::wstring path;
    for (char16_t c : DecodedName(name)) path += (c == u'/') ? L'\\' : static_cast<wchar_t>(c);
    return path;
}

// A path of the installer's own (ANSI) strings as the system's wide path.
NativePath WidePath(const std::string& path)
{
    const std::u16string wide = DecodeCodePage(path, kAnsiCodePage).value_or(u"");
    return std::wstring(wide.begin(), wide.end());
}

// A name as messages show it: a NUL byte would end the whole text there.
std::string Shown(std::string name)
{
    for (char& c : name)
        if (c == '\0') c = '?';
    return name;
}

// The progress bar's range: the run's progress in thousandths of the payload's bytes.
constexpr int kProgressRange = 1000;

std::string ErrorLine(DWORD code)
{
    return FormatText("error %d: %s", {std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)});
}

}  // namespace

InstallRun::InstallRun(RunSettings settings, RunView& view, RunLog& log)
    : Options(settings.options),
      HostFolder(std::move(settings.hostFolder)),
      TargetFolder(std::move(settings.targetFolder)),
      packageFile_(std::move(settings.packageFile)),
      packageName_(std::move(settings.packageName)),
      boundDigest_(settings.boundDigest),
      view_(view),
      log_(log)
{
}

void InstallRun::StartUp()
{
    log_.Line("Host folder: \"" + HostFolder + "\"; destination: \"" + TargetFolder + "\"");
    if (!CheckPrerequisites()) return;
    // The host is only ever found by a full path: never closed when it could not be started again.
    hostExecutable_ = HostExecutable(HostFolder);
    const bool running = IsProcessRunning(host::kProcessName);
    RestartHost = running && !(Options & roWinlogon) && !(Options & roPrepareOnly) && hostExecutable_.has_value();
    log_.Line(std::string("Host: ") + (hostExecutable_ ? "executable " + *hostExecutable_ : "no full host path known") +
              (running ? ", running" : ", not running") +
              (RestartHost ? "; it will be closed and started again" : "; it will be left alone"));
    PrepareWizard();
}

bool InstallRun::CheckPrerequisites()
{
    if (!IsUserAdmin()) {
        log_.Line("Check: administrator rights: no");
        ShowFailure(msg::kNoAdmin);
        return false;
    }
    log_.Line("Check: administrator rights: yes");
    if (TargetFolder.empty()) {
        log_.Line("Check: destination: none (no host key and no path=)");
        ShowFailure(msg::kHostNotFound);
        return false;
    }
    const DWORD attributes = ::GetFileAttributesA(TargetFolder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        log_.Line("Check: destination folder " + TargetFolder + ": missing");
        ShowFailure(FormatText(msg::kFolderMissing, {TargetFolder}));
        return false;
    }
    log_.Line("Check: destination folder " + TargetFolder + ": present");
    return true;
}

void InstallRun::PrepareWizard()
{
    if (!OpenPackage()) return;
    view_.SetWelcome(PackageWelcome);
    if (Options & roSilent) {
        StartInstall();
    } else {
        log_.Line("Welcome page shown");
        view_.ShowPage(pgWelcome);
    }
}

bool InstallRun::OpenPackage()
{
    timer_.Start(RunTimer::Locate);
    payloadEnd_ = packageFile_->Size();
    package_.emplace(std::move(packageFile_));
    payloadStart_ = package_->SelfStream().Position();
    timer_.Start(RunTimer::Header);
    RequiredVersion = package_->ReadRequiredVersion();
    const std::string installed =
        hostExecutable_ ? GetFileVersionString(*hostExecutable_, host::kFileVersionValue) : std::string();
    const bool tooLow = IsVersionLower(installed, RequiredVersion);
    log_.Line("Check: host version \"" + installed + "\" against the required \"" + RequiredVersion +
              (tooLow ? "\": too low" : "\": enough"));
    if (tooLow) {
        ShowFailure(FormatText(msg::kVersionTooLow, {RequiredVersion, installed}) + host::kWebSite +
                    msg::kVersionTooLowEnd);
        return false;
    }
    PackageWelcome = package_->ReadWelcome();
    EntryCount = package_->ReadEntryCount();
    timer_.Stop();
    log_.Line("Package: " + std::to_string(EntryCount) + " entries");
    return true;
}

void InstallRun::StartInstall()
{
    if (installStarted_ || Finished()) return;
    installStarted_ = true;
    log_.Line("Installation started");
    view_.BeginInstall();
    view_.ShowPage(pgStatus);
    // Nothing is touched for an empty package, not even the host.
    if (EntryCount == 0) {
        ShowFailure(msg::kPackageEmpty);
        return;
    }
    const int n = static_cast<int>(EntryCount);  // at most 2147483647: the header says so or is refused
    view_.SetProgressMax(kProgressRange);
    if (!BeginJournal()) return;
    if (!ExtractPackage(n)) return;
    if (!(Options & roWinlogon) && !OpenAutoInstallKey()) return;

    // Everything was read and checked: only now is the host asked to close.
    if (RestartHost) {
        view_.SetStatus(msg::kStatusClosing, kProgressRange);
        CloseHostWindow();
        hostClosed_ = true;
        log_.Line("Host asked to close");
    }
    if (Options & roWinlogon) {
        if (!PutFilesInPlace() || !KeepRegistryChanges() || !RecordPackage() || !FinishChanges()) return;
        ShowCompleted(msg::kWinlogonInstalled);
        return;
    }
    RegisterLayouts();
}

int InstallRun::Progress()
{
    const uint64_t done = package_->PackStream().InputTaken();
    const uint64_t total = payloadEnd_ - payloadStart_;
    return done >= total ? kProgressRange : static_cast<int>(done * kProgressRange / total);
}

bool InstallRun::BeginJournal()
{
    // What a killed run left in a destination is put right before this run touches anything.
    RunJournal::RecoverInterrupted([this](const std::string& line) { log_.Line(line); });
    try {
        journal_ = std::make_unique<RunJournal>();
    } catch (const Error& e) {
        ShowRegistryFailure("Opening the run's journal ", e.what(), e.Code());
        return false;
    }
    return true;
}

bool InstallRun::ExtractPackage(int n)
{
    std::string name;  // the name most recently read, for the failure message
    const EntryProgress keepResponsive = [this] { view_.ShowProgress(Progress()); };
    timer_.Start(RunTimer::Extract);
    try {
        if (!(Options & roRegister))
            destination_ = std::make_unique<Destination>(WidePath(TargetFolder), Destination::Options{false, journal_.get()});
        for (int i = 1; i <= n; ++i) {
            name = package_->ReadEntryName();
            const NameProblem problem = CheckEntryName(name);
            if (problem == NameProblem::None && IsLayoutName(name)) layoutNames_.push_back(name);
            view_.ShowProgress(FormatText(msg::kStatusExtracting, {Shown(name)}), Progress());
            const int64_t EntrySize = package_->ReadEntrySize();
            entryNames_.push_back(name);
            // A name that the system would not see as a file inside the folder is refused like a
            // failed write, also when the entry is only registered.
            if (problem != NameProblem::None) {
                log_.Line("Entry " + Shown(name) + ": refused, " + Describe(problem));
                throw Error(name, CodeFor(problem));
            }
            // Sizes the same in every kind of run: what installs also registers, and the reverse.
            CheckEntrySize(EntrySize);
            if (Options & roRegister) {
                package_->SkipEntry(EntrySize, keepResponsive);
                log_.Line("Entry " + name + " (" + std::to_string(EntrySize) + " bytes): read, not written");
            } else {
                ByteSink& file = destination_->Stage(RelativePath(name));
                package_->ReadEntryData(static_cast<uint64_t>(EntrySize), [&](const unsigned char* data, size_t got) {
                    file.Write(data, got);
                    keepResponsive();
                });
                log_.Line("Entry " + name + " (" + std::to_string(EntrySize) + " bytes): written beside its final name");
            }
        }
        // The stream must end right after the last counted entry, its checksum checked, with
        // nothing but a signature after it: damage anywhere in the file fails the run before
        // anything is put in place.
        package_->ReadEnd();
    } catch (const Error& e) {
        const unsigned long code = e.Code();
        log_.Line("Extraction failed at " + (name.empty() ? std::string("the first entry") : Shown(name)) + ": " +
                  e.what() + ", " + ErrorLine(code));
        ShowFailure(FormatText(msg::kWriteFailed,
                               {Shown(name), std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)}));
        return false;
    }
    timer_.Stop();
    log_.Line("Payload read to its end, checksum correct");
    return CheckBinding();
}

bool InstallRun::CheckBinding()
{
    const Sha256Digest& digest = *package_->PayloadDigest();
    const std::string id = HexDigest(digest);
    if (!boundDigest_) {
        log_.Line("Package id: " + id + " (not bound: this program carries no payload digest, the package was made by "
                  "another tool)");
    } else if (digest == *boundDigest_) {
        log_.Line("Package id: " + id + " (bound: the payload is the one this program was built with)");
    } else {
        // Another file stands at the program's name: the payload read is not the one started.
        log_.Line("The package file is not the one that was started: its payload's id is " + id +
                  ", this program was built with " + HexDigest(*boundDigest_));
        ShowFailure(msg::kNotStartedPackage, ExitCode::BadPackage);
        return false;
    }
    packageId_ = id;
    return true;
}

bool InstallRun::PutFilesInPlace()
{
    if (!destination_) return true;
    view_.SetStatus(msg::kStatusPlacing, kProgressRange);
    try {
        destination_->Commit();
    } catch (const Error& e) {
        const std::string& name = entryNames_[destination_->FailedEntry()];
        log_.Line("Putting " + name + " in place failed, " + ErrorLine(e.Code()) + "; the files are as they were");
        ShowFailure(FormatText(msg::kWriteFailed,
                               {name, std::to_string(static_cast<int32_t>(e.Code())), SystemErrorText(e.Code())}));
        return false;
    }
    filesPlaced_ = true;
    log_.Line(std::to_string(entryNames_.size()) + " files put in place");
    return true;
}

bool InstallRun::OpenAutoInstallKey()
{
    const LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, host::kAutoInstallKey, 0, KEY_ALL_ACCESS, autoInstall_.put());
    if (rc == ERROR_SUCCESS) return true;
    // Without the key the host would never take the layouts in: nothing is put in place.
    const std::string keyName = std::string("HKEY_LOCAL_MACHINE\\") + host::kAutoInstallKey;
    ShowRegistryFailure("Opening ", keyName, static_cast<DWORD>(rc));
    return false;
}

void InstallRun::RegisterLayouts()
{
    timer_.Start(RunTimer::Register);
    if (!PutFilesInPlace()) return;
    view_.SetStatus(msg::kStatusRegistry, kProgressRange);
    const HKEY key = autoInstall_.get();

    if (!KeepRegistryChanges()) return;
    for (const std::string& layout : layoutNames_) {
        const LONG written = ::RegSetValueExA(key, layout.c_str(), 0, REG_NONE, nullptr, 0);
        if (written != ERROR_SUCCESS) {
            log_.Line("Registering " + layout + " failed, " + ErrorLine(static_cast<DWORD>(written)));
            ShowFailure(FormatText(msg::kRegistryWriteFailed,
                                   {layout, std::to_string(written), SystemErrorText(static_cast<DWORD>(written))}));
            return;
        }
        log_.Line("Registered " + layout);
    }
    autoInstall_.reset();
    if (!RecordPackage() || !FinishChanges()) return;
    timer_.Stop();

    if (RestartHost) {
        view_.SetStatus(msg::kStatusStarting, kProgressRange);
        StartHost(*hostExecutable_);
        hostClosed_ = false;
        log_.Line("Host started: " + *hostExecutable_);
        ShowCompleted(msg::kInstalled);
    } else {
        ShowCompleted(msg::kInstalledHostNotRunning);
    }
}

// What the values and the package's record hold now is in the journal before the first is
// written: a failure, or the next run after a kill, puts back exactly that.
bool InstallRun::KeepRegistryChanges()
{
    if (!(Options & roWinlogon)) registryChanges_.RememberValues(host::kAutoInstallKey, layoutNames_);
    registryChanges_.RememberKey(PackageRecordKey(packageId_));
    try {
        journal_->KeepRegistry(registryChanges_.Record());
    } catch (const Error& e) {
        ShowRegistryFailure("Keeping ", e.what(), e.Code());
        return false;
    }
    registryChanged_ = true;
    return true;
}

// The record deployment tools detect the package by, written last: it is there only when
// everything else is.
bool InstallRun::RecordPackage()
{
    const std::string key = PackageRecordKey(packageId_);
    const LONG rc = WritePackageRecord(packageId_, PackageRecord{packageName_, TargetFolder, entryNames_});
    if (rc != ERROR_SUCCESS) {
        const std::string keyName = std::string("HKEY_LOCAL_MACHINE\\") + key;
        ShowRegistryFailure("Recording the package under ", keyName, static_cast<DWORD>(rc));
        return false;
    }
    log_.Line("Package recorded under HKEY_LOCAL_MACHINE\\" + key);
    return true;
}

void InstallRun::ShowCompleted(const std::string& message)
{
    ClosePackage();
    outcome_ = Outcome{ExitCode::Completed, message};
    log_.Line("Completed: " + message + " (exit code 0)");
    log_.Line("Stage times (ms): " + timer_.Summary());
    view_.ShowCompleted(message);
}

// Everything is in place: what was replaced is dropped, and the journal ends.
bool InstallRun::FinishChanges()
{
    try {
        journal_->Finishing();
    } catch (const Error& e) {
        ShowRegistryFailure("Keeping ", e.what(), e.Code());
        return false;
    }
    if (destination_) destination_->Finish();
    destination_.reset();
    registryChanged_ = false;
    journal_->Close();
    journal_.reset();
    return true;
}

// Puts back what the run changed (files, registry values); its journal ends when nothing is left
// to do, and is kept for the next run when something could not be put back.
void InstallRun::UndoChanges()
{
    bool complete = true;
    if (destination_) {
        if (filesPlaced_) complete &= destination_->Rollback();
        destination_.reset();  // what was staged goes
    }
    if (registryChanged_) complete &= registryChanges_.Undo();
    if (!journal_) return;
    if (complete) {
        journal_->Close();
    } else {
        log_.Line("Some changes could not be put back; the next run of a package puts them back");
    }
    journal_.reset();
}

// A registry key or the run's journal that could not be opened or written: the log says what was
// being done, the message names the key.
void InstallRun::ShowRegistryFailure(const std::string& doing, const std::string& key, unsigned long code)
{
    log_.Line(doing + key + " failed, " + ErrorLine(code));
    ShowFailure(FormatText(msg::kRegistryFailed, {key, std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)}));
}

void InstallRun::ShowFailure(const std::string& message, ExitCode code)
{
    UndoChanges();
    ClosePackage();
    // What failed after the host was closed has been put back: so is the host.
    if (hostClosed_) {
        view_.SetStatus(msg::kStatusStarting, kProgressRange);
        StartHost(*hostExecutable_);
        hostClosed_ = false;
        log_.Line("Host started again: " + *hostExecutable_);
    }
    outcome_ = Outcome{code, message};
    log_.Line("Failed: " + message + " (exit code " + std::to_string(static_cast<int>(code)) + ")");
    log_.Line("Stage times (ms): " + timer_.Summary());
    view_.ShowFailure(message);
}
