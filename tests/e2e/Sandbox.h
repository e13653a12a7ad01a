// The simulated host installation a case runs against: folders, registry keys and the stand-in
// host, all under one temporary folder and reset between cases.
#pragma once

#include <windows.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/Unique.h"

// Which stand-in is copied to host\Kavinto.exe.
enum class HostExe { V4_1_1, V4, V10, NoVersion, None };

struct HostSetup {
    HostExe exe = HostExe::V4_1_1;
    bool hostKey = true;                   // the host key with "Path" = host\ and "DataPath"
    const char* dataPath = "data\\";       // relative to the root; nullptr: no "DataPath" value
    bool autoInstall = true;               // the AutoInstall subkey exists
    const char* pathValue = nullptr;       // "Path" exactly as stored; nullptr: the host folder with its backslash
};

struct RegValue {
    std::string name;
    DWORD type;
    DWORD size;
    bool operator==(const RegValue&) const = default;
};

// What a run can change: the sandbox's files, the layouts registered, the package records, and
// what lies beside the sandbox. A run that fails leaves all of it as it was.
struct MachineState {
    std::map<std::string, std::string> files;
    std::vector<RegValue> registered;
    std::map<std::string, std::map<std::string, std::string>> records;
    std::map<std::string, std::string> outside;
    bool operator==(const MachineState&) const = default;
};
void PrintTo(const MachineState& state, std::ostream* out);  // for the test's failure messages

class Sandbox {
public:
    Sandbox();   // starts from a reset
    ~Sandbox();  // ends the sandbox's processes and removes the keys; files stay for a look
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Ends every process started from the sandbox, removes its folders and the registry keys.
    void Reset();
    // Lays out host\ (with Kavinto.exe unless None), host\Winlogon\, data\ and the keys.
    void Install(const HostSetup& setup = {});

    static std::string Root();  // the sandbox folder, with a trailing backslash
    static std::string At(const std::string& relative) { return Root() + relative; }
    static std::string PackageFolder();  // where packages are written, outside Root()

    // Runs host\Kavinto.exe (with a token: as that token's user) and waits for its window.
    void StartHost(HANDLE token = nullptr);
    // Closes the host's window as a user would and waits for the host to end.
    void CloseHost();
    // True while the host started by StartHost runs; waits up to timeoutMs for it to end.
    bool HostStillRunning(DWORD timeoutMs) const;
    std::vector<std::string> HostLog() const;
    // Waits (a few seconds at most) until the host log holds these lines; returns what it holds.
    std::vector<std::string> WaitForHostLog(const std::vector<std::string>& want) const;
    // Processes running from host\Kavinto.exe.
    int RunningHosts() const;

    // Every file under Root() but the host's own (Kavinto.exe, its log): relative path -> bytes.
    std::map<std::string, std::string> Files() const;
    // The values under AutoInstall, sorted by name.
    std::vector<RegValue> AutoInstallValues() const;
    // The package records: id -> value name -> data as text (a list's names joined by '|').
    using Record = std::map<std::string, std::string>;
    std::map<std::string, Record> PackageRecords() const;
    // Names, sizes and times of the files and folders beside the sandbox (C:\, its parent, the
    // package folder), the sandbox itself and other test programs' scratch folders left out.
    static std::map<std::string, std::string> Outside();
    // All of the above at once: compare one taken before a failed run with one taken after.
    MachineState State() const;

private:
    UniqueHandle host_;
};

// CreateProcessA in a folder (CreateProcessAsUserA with a token). Wine now and then refuses to
// start a program whose file was just written (error 1359); a few tries a moment apart get past
// that. line may be empty.
bool StartProgram(const std::string& exe, std::string& line, const std::string& folder, PROCESS_INFORMATION& pi,
                  HANDLE token = nullptr);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// How many processes run the program at exe (a full path).
int RunningCopies(const std::string& exe);
// The names of the files (not folders) directly in folder (which ends in a backslash), sorted.
std::vector<std::string> FilesIn(const std::string& folder);
void MakeFolder(const std::string& path);
// A path given by the build (a Unix path under Wine's Z: drive) as a Windows path.
std::string BuildPath(const char* path);
