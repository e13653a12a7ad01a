// The installation run apart from the window: the opening of the package that was started, the
// host's folders, the start-up checks, the extraction, the registration and the host's restart.
// It reads the run options; what it shows goes through a RunView, what it does goes to the RunLog;
// how it ends is its Outcome.
//
// A run is all or nothing: every entry is staged beside its final name and the stream's checksum
// is checked before anything is put in place; the files are put in place and the layouts
// registered only then, and a failure there puts back what was there before. What the run needs
// to undo itself is kept in its journal, so that the next run undoes (or finishes) a run that was
// killed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run/PackageRecord.h"
#include "app/run/RegistryChanges.h"
#include "app/run/RunJournal.h"
#include "app/run/RunLog.h"
#include "app/run/RunOptions.h"
#include "app/run/RunTimer.h"
#include "app/run/RunView.h"
#include "common/Sha256.h"
#include "common/Status.h"
#include "common/Unique.h"
#include "hostenv/HostProcess.h"
#include "pack/Package.h"
#include "safefile/Destination.h"
#include "safefile/FileIo.h"

struct RunSettings {
    RunOptions options = 0;
    std::optional<std::string> pathParam;  // the "path=" parameter's folder, with its backslash
    // The payload the running program was built with (its own bind slot); empty when it is not
    // bound (a package made by another tool).
    std::optional<Sha256Digest> boundDigest;
};

class InstallRun {
public:
    InstallRun(RunSettings settings, RunLog& log);

    // First thing: opens the program's own file (see StartedPackage.h). A failure ends the start-up
    // and is shown in the error box.
    Status OpenStartedPackage();
    // The start-up with its view (the form, or nothing in a silent run): the host's folders, the
    // checks, the decision to restart the host, the package's header and the version check; then
    // the welcome page, or in a silent run the whole installation. A failure that ends the
    // start-up in the error box (an unreadable registry value, a damaged header) is returned; the
    // checks' own refusals are the run's outcome.
    Status StartUp(RunView& view);
    // The installation run (the Install button, or the start-up of a silent run).
    void StartInstall();

    bool Finished() const { return outcome_.has_value(); }
    const Outcome& Ending() const { return *outcome_; }
    // The package's id (the payload's SHA-256, lower-case hex) once the whole payload was read and
    // found to be the one that was started; empty before.
    const std::string& PackageId() const { return packageId_; }

private:
    class Extraction;
    bool CheckPrerequisites();
    Status PrepareWizard();
    Result<bool> OpenPackage();  // false when the host's version is too low (the failure is shown)
    bool BeginJournal();
    bool ExtractPackage();
    bool CheckBinding();  // false when the payload is not the one started (the failure is shown)
    bool PutFilesInPlace();
    bool OpenAutoInstallKey();
    // What the layouts' values named and the package's record hold now, kept in the journal before
    // they change; false when it could not keep them (the failure is shown).
    bool KeepRegistryChanges(const std::vector<std::string>& values);
    void CloseHost();
    void RegisterLayouts();
    void RecordPackage();
    bool ReadOtherRecords();  // false when they cannot be read (the failure is shown)
    bool InstalledHereByOthers(const std::string& name) const;  // at this destination
    bool NamedByOthers(const std::string& name) const;          // at any destination
    void RemovePackage();
    bool StartHostAgain();  // false when it was not started
    void ShowCompleted(const std::string& message);
    void ShowFailure(const std::string& message, ExitCode code = ExitCode::InstallFailure);
    void ShowWriteFailure(const std::string& name, const Status& failure);
    void ShowRegistryFailure(const std::string& doing, const Status& failure);
    bool FinishChanges();
    void UndoChanges();
    void ClosePackage() { package_.reset(); }

    // The state of the run.
    RunOptions Options;
    std::optional<std::string> pathParam_;
    std::string HostFolder;
    std::string TargetFolder;
    bool RestartHost = false;
    std::optional<std::string> hostExecutable_;  // only ever a full path
    std::optional<HostProcess> host_;            // its process, when it runs, with its token
    std::unique_ptr<FileSource> packageFile_;
    std::string packageName_;
    std::optional<Sha256Digest> boundDigest_;
    std::string packageId_;
    std::string knownId_;  // the payload's id known before its entries are read (bound, or a removal)
    std::vector<StoredRecord> otherRecords_;  // a removal: what the other packages installed
    std::optional<Package> package_;  // the package file and the inflating stream over its payload
    std::string RequiredVersion;
    std::string PackageWelcome;
    int64_t EntryCount = 0;

    std::vector<std::string> layoutNames_;       // in payload order, repeats kept
    std::vector<std::string> entryNames_;        // in payload order; when installing, each one staged
    std::vector<std::string> stagedNames_;       // the entries staged (not already in place), in order
    std::unique_ptr<RunJournal> journal_;        // what a later run needs to undo this one
    std::unique_ptr<Destination> destination_;   // where they wait to be put in place
    bool filesPlaced_ = false;
    RegistryChanges registryChanges_;            // the values the run changes, with what they held
    bool registryChanged_ = false;
    UniqueKey autoInstall_;                      // opened before anything is touched
    bool hostClosed_ = false;

    RunView* view_ = nullptr;  // set by StartUp
    int entryCountShown_ = 0;  // the bar's maximum: N, one step per entry
    int position_ = 0;         // the bar's position: the entry being read
    RunLog& log_;
    bool installStarted_ = false;
    std::optional<Outcome> outcome_;
    RunTimer timer_;
};
