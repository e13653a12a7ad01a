// The installation run: start-up checks, opening the package, extraction, registration, endings.
#include "app/run/InstallRun.h"

#include <windows.h>

#include <algorithm>

#include "app/run/Messages.h"
#include "app/run/PackageRecord.h"
#include "app/run/StartedPackage.h"
#include "common/Text.h"
#include "common/Unique.h"
#include "hostenv/HostKey.h"
#include "hostenv/HostNames.h"
#include "hostenv/HostProcess.h"
#include "hostenv/Misc.h"
#include "hostenv/Registry.h"
#include "hostenv/Rights.h"
#include "hostenv/VersionProbe.h"
#include "pack/EntryName.h"
#include "pack/PayloadWalk.h"

namespace {

// The system's code for a refused name, shown in the write-failure message.
DWORD CodeFor(NameProblem problem)
{
    const bool tooLong = problem == NameProblem::TooLong || problem == NameProblem::PartTooLong;
    return tooLong ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME;
}

// A name as messages show it: a NUL byte would end the whole text there.
std::string Shown(std::string name)
{
    for (char& c : name)
        if (c == '\0') c = '?';
    return name;
}

std::string ErrorLine(DWORD code)
{
    return FormatText("error %d: %s", {std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)});
}

// The write-failure message: the name, the code as a signed 32-bit number, the system's text.
std::string WriteFailedMessage(const std::string& name, unsigned long code)
{
    return FormatText(msg::kWriteFailed, {name, std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)});
}

}  // namespace

// Each entry of the payload, as the walk reads it: judged, shown, and staged (or only read).
class InstallRun::Extraction : public EntryVisitor {
public:
    explicit Extraction(InstallRun& run) : run_(run) {}

    void OnName(const EntryRead& entry) override
    {
        if (entry.nameProblem == NameProblem::None && IsLayoutName(entry.name)) run_.layoutNames_.push_back(entry.name);
        run_.position_ = static_cast<int>(entry.number);
        run_.view_->ShowProgress(FormatText(run_.Options & roUninstall ? msg::kStatusChecking : msg::kStatusExtracting,
                                            {Shown(entry.name)}),
                                 run_.position_);
    }

    Result<Next> OnEntry(const EntryRead& entry, EntryData& data) override
    {
        run_.entryNames_.push_back(entry.name);
        if (run_.Options & roUninstall) return ForRemoval(entry, data);
        // A name that the system would not see as a file inside the folder is refused like a
        // failed write, also when the entry is only registered.
        if (entry.nameProblem != NameProblem::None) {
            run_.log_.Line("Entry %s: refused, %s", {Shown(entry.name), Describe(entry.nameProblem)});
            return Status(Fault::FileCreate, CodeFor(entry.nameProblem), entry.name);
        }
        // An entry of any size from 0 up is written; only the skip of a /Register run is limited
        // to the signed 32-bit range.
        if (entry.size < 0) return CheckEntrySize(entry.size);
        const std::string size = std::to_string(entry.size);
        if (run_.Options & roRegister) {
            if (Status skipped = data.Skip(); !skipped) return skipped;
            run_.log_.Line("Entry %s (%s bytes): read, not written", {entry.name, size});
            return Next::Continue;
        }
        // The file Windows' path rules make of the name; the registry keeps the name as stored. A
        // file that already holds the entry's bytes is left as it is (the same package run again).
        const NativePath path = EntryPath(entry.name);
        Result<EntrySink*> file = run_.destination_->StageUnlessEqual(path, static_cast<uint64_t>(entry.size));
        if (!file) return file.Failure();
        if (Status copied = data.CopyTo(**file); !copied) return copied;
        const std::string written = NarrowPath(path);
        const std::string as = written == entry.name ? "" : " as " + written;
        if ((*file)->Unchanged()) {
            run_.log_.Line("Entry %s (%s bytes): already in place%s, left alone", {entry.name, size, as});
            return Next::Continue;
        }
        run_.stagedNames_.push_back(entry.name);
        run_.log_.Line("Entry %s (%s bytes): written beside its final name%s", {entry.name, size, as});
        return Next::Continue;
    }

private:
    // Taking the package off: the entry's file goes when it still holds the entry's bytes and no
    // other package installed it at this destination.
    Result<Next> ForRemoval(const EntryRead& entry, EntryData& data)
    {
        const std::string size = std::to_string(entry.size);
        auto left = [&](const char* why) -> Result<Next> {
            if (Status skipped = data.Skip(); !skipped) return skipped;
            run_.log_.Line("Entry %s (%s bytes): left, %s", {Shown(entry.name), size, why});
            return Next::Continue;
        };
        if (entry.nameProblem != NameProblem::None) return left("not a name the installer writes");
        if (entry.size < 0) return CheckEntrySize(entry.size);
        if (run_.InstalledHereByOthers(entry.name)) return left("another package installed it here too");
        Result<EntrySink*> file = run_.destination_->RemoveIfEqual(EntryPath(entry.name), static_cast<uint64_t>(entry.size));
        if (!file) return file.Failure();
        if (Status copied = data.CopyTo(**file); !copied) return copied;
        if (!(*file)->Unchanged()) {
            run_.log_.Line("Entry %s (%s bytes): left, %s", {entry.name, size, (*file)->Difference()});
            return Next::Continue;
        }
        run_.stagedNames_.push_back(entry.name);
        run_.log_.Line("Entry %s (%s bytes): holds what this package installed, it will be removed", {entry.name, size});
        return Next::Continue;
    }

    InstallRun& run_;
};

InstallRun::InstallRun(RunSettings settings, RunLog& log)
    : Options(settings.options), pathParam_(std::move(settings.pathParam)), boundDigest_(settings.boundDigest), log_(log)
{
    if (Options & roUninstall) Options &= ~roRegister;  // a removal reads every file it may take off
}

Status InstallRun::OpenStartedPackage()
{
    Result<StartedPackage> started = OpenStartedPackageFile();
    if (!started) return started.Failure();
    const std::wstring& path = started->path;
    packageName_ = NarrowPath(path.substr(path.find_last_of(L'\\') + 1));
    const Result<uint64_t> size = started->file.Size();
    if (!size) return size.Failure();
    log_.Line("Package file: %s (%s bytes)", {NarrowPath(path), std::to_string(*size)});
    packageFile_ = std::make_unique<FileSource>(std::move(started->file));
    return {};
}

Status InstallRun::StartUp(RunView& view)
{
    view_ = &view;
    const Result<HostFolders> folders = ReadHostKey(pathParam_, (Options & roWinlogon) != 0);
    if (!folders) return folders.Failure();
    log_.Line(folders->keyOpened ? "Host key: found" : "Host key: not found");
    HostFolder = folders->hostFolder;
    TargetFolder = folders->targetFolder;
    log_.Line("Host folder: \"%s\"; destination: \"%s\"", {HostFolder, TargetFolder});
    if (!CheckPrerequisites()) return {};
    // The host is only ever found by a full path, and its process by its image's path: a program
    // that only bears its name is never closed or started.
    hostExecutable_ = HostExecutable(HostFolder);
    if (hostExecutable_) host_ = FindHostProcess(*hostExecutable_);
    const bool running = host_.has_value();
    RestartHost = running && !(Options & roWinlogon) && !(Options & roPrepareOnly);
    log_.Line("Host: %s%s, %s; %s", {hostExecutable_ ? "executable " : "no full host path known",
                                     hostExecutable_ ? *hostExecutable_ : "", running ? "running" : "not running",
                                     !RestartHost ? "it will be left alone"
                                     : host_->token ? "it will be closed and started again as it ran"
                                                    : "it will be closed, but not started again: its token cannot be had, "
                                                      "and the installer never starts it with its own rights"});
    return PrepareWizard();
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
        log_.Line("Check: destination folder %s: missing", {TargetFolder});
        ShowFailure(FormatText(msg::kFolderMissing, {TargetFolder}));
        return false;
    }
    log_.Line("Check: destination folder %s: present", {TargetFolder});
    return true;
}

Status InstallRun::PrepareWizard()
{
    const Result<bool> opened = OpenPackage();
    if (!opened) return opened.Failure();
    if (!*opened) return {};
    if (Options & roUninstall) {
        view_->UseRemovalTexts();
        view_->SetWelcome(FormatText(msg::kRemoveWelcome, {TargetFolder, std::to_string(EntryCount)}));
    } else {
        view_->SetWelcome(PackageWelcome);
    }
    if (Options & roSilent) {
        StartInstall();
    } else {
        log_.Line("Welcome page shown");
        view_->ShowPage(pgWelcome);
    }
    return {};
}

Result<bool> InstallRun::OpenPackage()
{
    timer_.Start(RunTimer::Locate);
    package_.emplace(std::move(packageFile_));
    // A bound package's payload is known before anything of it is taken, its header included: one
    // pass over the file, which nobody can write while the run holds it.
    if (boundDigest_) {
        timer_.Start(RunTimer::Check);
        const Result<Sha256Digest> ahead = package_->DigestAhead(*boundDigest_);
        if (!ahead && !ahead.Failure().IsDamage()) return ahead.Failure();  // the file cannot be read
        if (!ahead || *ahead != *boundDigest_) {
            log_.Line("The package file is not the one that was started: %s, this program was built with %s",
                      {ahead ? "its payload's id is " + HexDigest(*ahead) : "its payload cannot be read whole (" + ahead.Failure().Text() + ")",
                       HexDigest(*boundDigest_)});
            ShowFailure(msg::kNotStartedPackage, ExitCode::BadPackage);
            return false;
        }
        log_.Line("Payload checked before it is read: the one this program was built with (%s)", {HexDigest(*ahead)});
        knownId_ = HexDigest(*ahead);
    } else if (Options & roUninstall) {
        // A removal needs the package's id before its entries are read: the other packages'
        // records are told from its own by it.
        timer_.Start(RunTimer::Check);
        const Result<Sha256Digest> ahead = package_->DigestAhead(Sha256Digest{});
        if (!ahead) return ahead.Failure();
        knownId_ = HexDigest(*ahead);
    }
    timer_.Start(RunTimer::Header);
    const Result<std::string> required = package_->ReadRequiredVersion();
    if (!required) return required.Failure();
    RequiredVersion = *required;
    const std::string installed =
        hostExecutable_ ? GetFileVersionString(*hostExecutable_, host::kFileVersionValue) : std::string();
    // Taking layouts off needs no particular host version.
    const bool tooLow = !(Options & roUninstall) && IsVersionLower(installed, RequiredVersion);
    log_.Line("Check: host version \"%s\" against the required \"%s\": %s",
              {installed, RequiredVersion, tooLow ? "too low" : "enough"});
    if (tooLow) {
        ShowFailure(FormatText(msg::kVersionTooLow, {RequiredVersion, installed}) + host::kWebSite +
                    msg::kVersionTooLowEnd);
        return false;
    }
    const Result<std::string> welcome = package_->ReadWelcome();
    if (!welcome) return welcome.Failure();
    PackageWelcome = *welcome;
    const Result<int64_t> count = package_->ReadEntryCount();
    if (!count) return count.Failure();
    EntryCount = *count;
    timer_.Stop();
    log_.Line("Package: %s entries", {std::to_string(EntryCount)});
    return true;
}

void InstallRun::StartInstall()
{
    if (installStarted_ || Finished()) return;
    installStarted_ = true;
    const bool removal = (Options & roUninstall) != 0;
    log_.Line(removal ? "Removal started" : "Installation started");
    view_->BeginInstall();
    view_->ShowPage(pgStatus);
    // Nothing is touched for an empty package, not even the host.
    if (EntryCount == 0) {
        ShowFailure(msg::kPackageEmpty);
        return;
    }
    // One step of the bar per entry: N is at most 2147483647, the header says so or is refused.
    entryCountShown_ = static_cast<int>(EntryCount);
    view_->SetProgressMax(entryCountShown_);
    if (!BeginJournal()) return;
    if (removal && !ReadOtherRecords()) return;
    if (!ExtractPackage()) return;
    if (removal) {
        RemovePackage();
        return;
    }
    if (!(Options & roWinlogon) && !OpenAutoInstallKey()) return;

    // Everything was read and checked: only now is the host asked to close.
    CloseHost();
    if (Options & roWinlogon) {
        if (!PutFilesInPlace() || !KeepRegistryChanges({})) return;
        RecordPackage();
        if (!FinishChanges()) return;
        ShowCompleted(msg::kWinlogonInstalled);
        return;
    }
    RegisterLayouts();
}

bool InstallRun::BeginJournal()
{
    Result<RunJournal::Keys> keys = RunJournal::OpenKeys();
    if (!keys) {
        ShowRegistryFailure("Opening the run's journal ", keys.Failure());
        return false;
    }
    // What a killed run left is put right before this run touches anything; when it cannot be,
    // this run changes nothing and ends, and the next one tries again.
    if (Status recovered = RunJournal::RecoverInterrupted(*keys, log_); !recovered) {
        log_.Line("An interrupted run could not be put right: %s; nothing was changed", {recovered.Text()});
        if (recovered.Kind() == Fault::Registry) {
            ShowRegistryFailure("Putting right an interrupted run: ", recovered);
        } else {
            ShowFailure(WriteFailedMessage(recovered.Subject(), recovered.Code()));
        }
        return false;
    }
    Result<std::unique_ptr<RunJournal>> journal = RunJournal::Begin(*keys);
    if (!journal) {
        ShowRegistryFailure("Opening the run's journal ", journal.Failure());
        return false;
    }
    journal_ = std::move(*journal);
    return true;
}

bool InstallRun::ExtractPackage()
{
    timer_.Start(RunTimer::Extract);
    if (!(Options & roRegister)) {
        Result<std::unique_ptr<Destination>> destination =
            Destination::Open(WidePath(TargetFolder), Destination::Options{.journal = journal_.get(), .elevated = true});
        if (!destination) {
            ShowWriteFailure(destination.Failure().Subject(), destination.Failure());
            return false;
        }
        destination_ = std::move(*destination);
        log_.Line("Destination: %s", {NarrowPath(WithoutLongPrefix(destination_->FinalPath()))});
    }
    Extraction extraction(*this);
    // Inside a large entry the window is kept answering; the bar stays at the entry's step.
    const WalkEnd end = WalkEntries(*package_, EntryCount, kAnsiCodePage, extraction, [this] { view_->ShowProgress(position_); });
    // The stream must end right after the last counted entry, its checksum checked, with nothing
    // but a signature after it: damage anywhere in the file fails the run before anything is put
    // in place.
    if (!end.failure) {
        ShowWriteFailure(end.lastName, end.failure);
        return false;
    }
    timer_.Stop();
    log_.Line("Payload read to its end, checksum correct");
    // What follows the last entry is not the package's: it is not read, and only said.
    if (end.leftovers.content) log_.Line("The stream holds content after the last counted entry: not read");
    if (end.leftovers.afterStream) log_.Line("Bytes follow the compressed stream: not read");
    return CheckBinding();
}

bool InstallRun::CheckBinding()
{
    const Sha256Digest& digest = *package_->PayloadDigest();
    const std::string id = HexDigest(digest);
    if (!boundDigest_) {
        log_.Line("Package id: %s (not bound: this program carries no payload digest, the package was made by "
                  "another tool)", {id});
    } else if (digest == *boundDigest_) {
        log_.Line("Package id: %s (bound: the payload is the one this program was built with)", {id});
    } else {
        // Another file stands at the program's name: the payload read is not the one started.
        log_.Line("The package file is not the one that was started: its payload's id is %s, this program was "
                  "built with %s", {id, HexDigest(*boundDigest_)});
        ShowFailure(msg::kNotStartedPackage, ExitCode::BadPackage);
        return false;
    }
    packageId_ = id;
    return true;
}

bool InstallRun::PutFilesInPlace()
{
    if (!destination_) return true;
    const bool removal = (Options & roUninstall) != 0;
    view_->SetStatus(removal ? msg::kStatusRemoving : msg::kStatusPlacing, entryCountShown_);
    if (Status committed = destination_->Commit(); !committed) {
        if (committed.Kind() == Fault::Registry) {
            ShowRegistryFailure("Keeping ", committed);
            return false;
        }
        const size_t failed = destination_->FailedEntry();
        const std::string& name = failed < stagedNames_.size() ? stagedNames_[failed] : entryNames_.back();
        log_.Line("%s %s failed, %s%s",
                  {removal ? "Removing" : "Putting", name + (removal ? "" : " in place"), ErrorLine(committed.Code()), destination_->PutBack() ? "; the files are as they were" : ""});
        ShowFailure(WriteFailedMessage(name, committed.Code()));
        return false;
    }
    filesPlaced_ = true;
    if (removal) {
        log_.Line("%s files removed", {std::to_string(stagedNames_.size())});
    } else {
        log_.Line("%s files put in place, %s already in place",
                  {std::to_string(stagedNames_.size()), std::to_string(destination_->LeftAlone())});
    }
    return true;
}

// ---- Taking a package off (/Uninstall) -----------------------------------------------------------

// What the other packages installed: read before anything is taken off, so that nothing another
// package still uses goes.
bool InstallRun::ReadOtherRecords()
{
    RecordsRead read = ReadPackageRecords();
    if (read.code != ERROR_SUCCESS) {
        ShowRegistryFailure("Reading the other packages' records: ",
                            Status(Fault::Registry, static_cast<unsigned long>(read.code), read.key));
        return false;
    }
    for (StoredRecord& record : read.records)
        if (record.id != knownId_) otherRecords_.push_back(std::move(record));
    log_.Line("Other packages recorded: %s", {std::to_string(otherRecords_.size())});
    return true;
}

bool InstallRun::InstalledHereByOthers(const std::string& name) const
{
    const NativePath path = NameKey(EntryPath(name));
    for (const StoredRecord& record : otherRecords_) {
        if (!SameTextIgnoringCase(record.destination, TargetFolder)) continue;
        for (const std::string& other : record.entries)
            if (NameKey(EntryPath(other)) == path) return true;
    }
    return false;
}

bool InstallRun::NamedByOthers(const std::string& name) const
{
    for (const StoredRecord& record : otherRecords_)
        for (const std::string& other : record.entries)
            if (SameTextIgnoringCase(other, name)) return true;
    return false;
}

void InstallRun::RemovePackage()
{
    // The layouts' values that go: those there, and named by no other package's record.
    std::vector<std::string> values;
    if (!(Options & roWinlogon) && !OpenAutoInstallKey()) return;
    for (const std::string& layout : layoutNames_) {
        if (std::any_of(values.begin(), values.end(), [&](const std::string& v) { return SameTextIgnoringCase(v, layout); })) continue;
        if (NamedByOthers(layout)) {
            log_.Line("Layout %s: its value stays, another package's record names it", {layout});
            continue;
        }
        if (::RegQueryValueExA(autoInstall_.get(), layout.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            values.push_back(layout);
    }
    const std::string recordKey = PackageRecordKey(packageId_);
    UniqueKey record;
    const bool recorded = OpenMachineKey(HKEY_LOCAL_MACHINE, recordKey, KEY_QUERY_VALUE, record) == ERROR_SUCCESS;
    record.reset();
    if (stagedNames_.empty() && values.empty() && !recorded) {
        log_.Line("Nothing of this package is installed here: nothing was changed");
        autoInstall_.reset();
        if (!FinishChanges()) return;
        ShowCompleted(msg::kRemoved);
        return;
    }
    CloseHost();
    timer_.Start(RunTimer::Register);
    if (!PutFilesInPlace()) return;
    view_->SetStatus(msg::kStatusRegistry, entryCountShown_);
    if (!KeepRegistryChanges(values)) return;
    for (const std::string& layout : values) {
        const LONG rc = ::RegDeleteValueA(autoInstall_.get(), layout.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            ShowRegistryFailure("Removing the value " + layout + " of ",
                                Status(Fault::Registry, static_cast<unsigned long>(rc),
                                       std::string("HKEY_LOCAL_MACHINE\\") + host::kAutoInstallKey));
            return;
        }
        log_.Line("Unregistered %s", {layout});
    }
    autoInstall_.reset();
    if (recorded) {
        const LONG rc = DeleteMachineKeyTree(recordKey);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            ShowRegistryFailure("Removing ", Status(Fault::Registry, static_cast<unsigned long>(rc),
                                                    "HKEY_LOCAL_MACHINE\\" + recordKey));
            return;
        }
        log_.Line("Package record removed: HKEY_LOCAL_MACHINE\\%s", {recordKey});
    }
    if (!FinishChanges()) return;
    timer_.Stop();
    // One page either way: nothing waits for the host's next start.
    if (RestartHost) StartHostAgain();
    ShowCompleted(msg::kRemoved);
}

bool InstallRun::OpenAutoInstallKey()
{
    const LONG rc = OpenMachineKey(HKEY_LOCAL_MACHINE, host::kAutoInstallKey, KEY_ALL_ACCESS, autoInstall_);
    if (rc == ERROR_SUCCESS) return true;
    // Without the key the host would never take the layouts in: nothing is put in place.
    ShowRegistryFailure("Opening ", Status(Fault::Registry, static_cast<unsigned long>(rc),
                                          std::string("HKEY_LOCAL_MACHINE\\") + host::kAutoInstallKey));
    return false;
}

void InstallRun::RegisterLayouts()
{
    timer_.Start(RunTimer::Register);
    if (!PutFilesInPlace()) return;
    view_->SetStatus(msg::kStatusRegistry, entryCountShown_);
    const HKEY key = autoInstall_.get();

    if (!KeepRegistryChanges(layoutNames_)) return;
    for (const std::string& layout : layoutNames_) {
        const LONG written = ::RegSetValueExA(key, layout.c_str(), 0, REG_NONE, nullptr, 0);
        if (written != ERROR_SUCCESS) {
            log_.Line("Registering %s failed, %s", {layout, ErrorLine(static_cast<DWORD>(written))});
            ShowFailure(FormatText(msg::kRegistryWriteFailed,
                                   {layout, std::to_string(written), SystemErrorText(static_cast<DWORD>(written))}));
            return;
        }
        log_.Line("Registered %s", {layout});
    }
    autoInstall_.reset();
    RecordPackage();
    if (!FinishChanges()) return;
    timer_.Stop();

    // A host that cannot be started again as it ran is not running now: the page says so.
    ShowCompleted(RestartHost && StartHostAgain() ? msg::kInstalled : msg::kInstalledHostNotRunning);
}

// The host asked to close, when the run restarts it: only once everything was read and checked.
void InstallRun::CloseHost()
{
    if (!RestartHost) return;
    view_->SetStatus(msg::kStatusClosing, 0);
    CloseHostWindow(*host_);
    hostClosed_ = true;
    log_.Line("Host asked to close");
}

// The host closed for the run, started again as whoever ran it; never with the installer's rights.
bool InstallRun::StartHostAgain()
{
    hostClosed_ = false;
    if (!host_->token) {
        log_.Line("Host not started again: its token could not be had when it was found running");
        return false;
    }
    view_->SetStatus(msg::kStatusStarting, entryCountShown_);
    if (Status started = StartHost(*host_, *hostExecutable_); !started) {
        log_.Line("Host not started again: %s", {started.Text()});
        return false;
    }
    log_.Line("Host started again as it ran: %s", {*hostExecutable_});
    return true;
}

// What the values and the package's record hold now is in the journal before the first is
// written: a failure, or the next run after a kill, puts back exactly that.
bool InstallRun::KeepRegistryChanges(const std::vector<std::string>& values)
{
    if (!values.empty()) registryChanges_.RememberValues(host::kAutoInstallKey, values);
    registryChanges_.RememberKey(PackageRecordKey(packageId_));
    if (Status kept = journal_->KeepRegistry(registryChanges_.Record()); !kept) {
        ShowRegistryFailure("Keeping ", kept);
        return false;
    }
    registryChanged_ = true;
    return true;
}

// The record deployment tools detect the package by, written last: it is there only when
// everything else is. The installation has done its work by then: a record that cannot be written
// ends no run in failure; the log says so, and what was written of it is taken back.
void InstallRun::RecordPackage()
{
    const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + PackageRecordKey(packageId_);
    const LONG rc = WritePackageRecord(packageId_, PackageRecord{packageName_, TargetFolder, entryNames_});
    if (rc == ERROR_SUCCESS) {
        log_.Line("Package recorded under %s", {key});
        return;
    }
    const bool putBack = registryChanges_.UndoKeyAt(PackageRecordKey(packageId_));
    log_.Line("Recording the package under %s failed, %s; the installation stands without its record%s",
              {key, ErrorLine(static_cast<DWORD>(rc)), putBack ? "" : " (part of the record stays)"});
}

void InstallRun::ShowCompleted(const std::string& message)
{
    ClosePackage();
    outcome_ = Outcome{ExitCode::Completed, message};
    log_.Line("Completed: %s (exit code 0)", {message});
    log_.Line("Stage times (ms): %s", {timer_.Summary()});
    view_->ShowCompleted(message);
}

// Everything is in place: what was replaced is dropped, and the journal ends.
bool InstallRun::FinishChanges()
{
    if (Status finishing = journal_->Finishing(); !finishing) {
        ShowRegistryFailure("Keeping ", finishing);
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
        if (filesPlaced_) destination_->Rollback();  // a failed commit was undone by the commit itself
        complete &= destination_->PutBack();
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

// An entry that could not be read, judged, staged or written: the log names what failed, the
// message the entry most recently read.
void InstallRun::ShowWriteFailure(const std::string& name, const Status& failure)
{
    if (failure.Kind() == Fault::Registry) {
        ShowRegistryFailure("Keeping ", failure);
        return;
    }
    const unsigned long code = failure.Code();
    log_.Line("Extraction failed at %s: %s, %s",
              {name.empty() ? std::string("the first entry") : Shown(name), failure.Text(), ErrorLine(code)});
    ShowFailure(WriteFailedMessage(Shown(name), code));
}

// A registry key or the run's journal that could not be opened or written: the log says what was
// being done, the message names the key.
void InstallRun::ShowRegistryFailure(const std::string& doing, const Status& failure)
{
    const unsigned long code = failure.Code();
    log_.Line("%s%s failed, %s", {doing, failure.Subject(), ErrorLine(code)});
    ShowFailure(FormatText(msg::kRegistryFailed,
                           {failure.Subject(), std::to_string(static_cast<int32_t>(code)), SystemErrorText(code)}));
}

void InstallRun::ShowFailure(const std::string& message, ExitCode code)
{
    UndoChanges();
    ClosePackage();
    // What failed after the host was closed has been put back: so is the host.
    if (hostClosed_) StartHostAgain();
    outcome_ = Outcome{code, message};
    log_.Line("Failed: %s (exit code %s)", {message, std::to_string(static_cast<int>(code))});
    log_.Line("Stage times (ms): %s", {timer_.Summary()});
    view_->ShowFailure(message);
}
