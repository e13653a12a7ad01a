// The installation run apart from the window: the start-up checks, the opening of the package,
// the extraction, the registration and the host's restart. It reads the run options; what it
// shows goes through a RunView; how it ends is its Outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run/RunOptions.h"
#include "app/run/RunTimer.h"
#include "app/run/RunView.h"
#include "pack/Package.h"

struct RunSettings {
    RunOptions options = 0;
    std::string hostFolder;    // the host key's "Path", used as read
    std::string targetFolder;  // where the files go, possibly empty
    std::string packagePath;   // the package: the program's own file
};

class InstallRun {
public:
    InstallRun(const RunSettings& settings, RunView& view);

    // The start-up after the folders are known: the checks, the decision to restart the host,
    // the opening of the package and the version check; then the welcome page, or in a silent
    // run the whole installation. A failure to open or read the package's header is thrown.
    void StartUp();
    // The installation run (the Install button, or the start-up of a silent run).
    void StartInstall();

    bool Finished() const { return outcome_.has_value(); }
    const Outcome& Result() const { return *outcome_; }

private:
    bool CheckPrerequisites();
    void PrepareWizard();
    bool OpenPackage();  // false when the host's version is too low (the failure is shown)
    void ExtractPackage();
    void RegisterLayouts(const std::vector<std::string>& layoutNames, int n);
    void ShowCompleted(const std::string& message);
    void ShowFailure(const std::string& message);
    void ClosePackage() { package_.reset(); }

    // The state of the run.
    RunOptions Options;
    std::string HostFolder;
    std::string TargetFolder;
    bool RestartHost = false;
    std::optional<Package> package_;  // the package file and the inflating stream over its payload
    std::string RequiredVersion;
    std::string PackageWelcome;
    int64_t EntryCount = 0;

    std::string packagePath_;
    RunView& view_;
    bool installStarted_ = false;
    std::optional<Outcome> outcome_;
    RunTimer timer_;
};
