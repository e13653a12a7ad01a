// The run's journal in the registry, and the recovery of runs that were killed.
#include "app/run/RunJournal.h"

#include <windows.h>

#include <vector>

#include "app/run/PackageRecord.h"
#include "app/run/RegistryChanges.h"
#include "hostenv/HostNames.h"
#include "common/Random.h"
#include "hostenv/Registry.h"

namespace {

// In the installer's registry view, like the host's key.
constexpr char kVendorKey[] = "SOFTWARE\\Marnholt";
constexpr char kPackageKeyName[] = "Kavinto Package";
constexpr char kRunsKeyName[] = "Runs";
constexpr char kProcessValue[] = "Process";  // the run's process id and start time: a live run is left alone
constexpr char kFilesValue[] = "Files";
constexpr char kRegistryValue[] = "Registry";
constexpr char kStateValue[] = "State";  // 1 once everything is in place
constexpr DWORD kFinishing = 1;

// The keys as messages name them.
constexpr char kShownPackageKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Marnholt\\Kavinto Package";
constexpr char kShownRunsKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Marnholt\\Kavinto Package\\Runs";
std::string ShownRun(const std::string& run) { return std::string(kShownRunsKey) + "\\" + run; }

// What a run changes in the registry, and nothing else: the layouts' values (put back with the
// type and data they had, whatever the host or another program kept there) and a package's record
// (texts). A record that names anything else was not made by a run.
bool RunMayChange(const std::string& keyPath, DWORD type)
{
    if (keyPath == host::kAutoInstallKey) return true;
    const std::string records = std::string(kPackagesKey) + "\\";
    if (keyPath.compare(0, records.size(), records) != 0 || !IsPackageId(keyPath.substr(records.size()))) return false;
    return type == REG_NONE || type == REG_SZ || type == REG_MULTI_SZ;
}

// This process: its id and when it started, which tell it apart from a later process of the same id.
std::string ProcessStamp(DWORD pid, HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
    std::string stamp(reinterpret_cast<const char*>(&pid), sizeof pid);
    stamp.append(reinterpret_cast<const char*>(&created), sizeof created);
    return stamp;
}

bool IsAlive(const std::string& stamp)
{
    if (stamp.size() != sizeof(DWORD) + sizeof(FILETIME)) return false;
    DWORD pid = 0;
    std::copy(stamp.begin(), stamp.begin() + sizeof pid, reinterpret_cast<char*>(&pid));
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    DWORD exitCode = 0;
    if (::GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) return false;
    return ProcessStamp(pid, process.get()) == stamp;
}

Status SetBinary(HKEY key, const char* name, const std::string& data)
{
    const LONG rc = ::RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size()));
    if (rc != ERROR_SUCCESS)
        return Status(Fault::Registry, static_cast<unsigned long>(rc), std::string("the run's journal (") + name + ")");
    return {};
}

std::string GetBinary(HKEY key, const char* name)
{
    DWORD size = 0;
    if (::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
    std::string data(size, '\0');
    if (::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    return data;
}

}  // namespace

Result<RunJournal::Keys> RunJournal::OpenKeys()
{
    // The vendor's key may be anybody's: only the installer's own keys below it are judged.
    UniqueKey vendor;
    if (const LONG rc = CreateMachineKey(HKEY_LOCAL_MACHINE, kVendorKey, KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS, nullptr,
                                         vendor);
        rc != ERROR_SUCCESS)
        return Status(Fault::Registry, static_cast<unsigned long>(rc), std::string("HKEY_LOCAL_MACHINE\\") + kVendorKey);
    Keys keys;
    Result<UniqueKey> package = OpenOwnKey(vendor.get(), kPackageKeyName, kShownPackageKey);
    if (!package) return package.Failure();
    keys.package = std::move(*package);
    Result<UniqueKey> runs =
        OpenOwnKey(keys.package.get(), kRunsKeyName, kShownRunsKey);
    if (!runs) return runs.Failure();
    keys.runs = std::move(*runs);
    return keys;
}

Result<std::unique_ptr<RunJournal>> RunJournal::Begin(const Keys& keys)
{
    const Result<std::string> name = RandomHex(8);
    if (!name) return name.Failure();
    UniqueKey runs;  // a handle of its own, to remove the run's key when it ends
    if (const LONG rc = OpenMachineKey(keys.runs.get(), "", KEY_ALL_ACCESS, runs); rc != ERROR_SUCCESS)
        return Status(Fault::Registry, static_cast<unsigned long>(rc), kShownRunsKey);
    UniqueKey key;
    const LONG rc = CreateMachineKey(runs.get(), *name, KEY_ALL_ACCESS, nullptr, key);
    if (rc != ERROR_SUCCESS)
        return Status(Fault::Registry, static_cast<unsigned long>(rc),
                      ShownRun(*name));
    std::unique_ptr<RunJournal> journal(new RunJournal(std::move(runs), std::move(key), *name));
    if (Status stamped = SetBinary(journal->key_.get(), kProcessValue, ProcessStamp(::GetCurrentProcessId(), ::GetCurrentProcess()));
        !stamped) {
        journal->Close();
        return stamped;
    }
    return journal;
}

Status RunJournal::Keep(const std::string& record) { return SetBinary(key_.get(), kFilesValue, record); }

Status RunJournal::KeepRegistry(const std::string& record) { return SetBinary(key_.get(), kRegistryValue, record); }

Status RunJournal::Finishing()
{
    const LONG rc = ::RegSetValueExA(key_.get(), kStateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kFinishing),
                                     sizeof kFinishing);
    if (rc != ERROR_SUCCESS) return Status(Fault::Registry, static_cast<unsigned long>(rc), "the run's journal (State)");
    return {};
}

void RunJournal::Close()
{
    key_.reset();
    ::RegDeleteTreeA(runs_.get(), name_.c_str());
}

Status RunJournal::RecoverInterrupted(const Keys& keys, RunLog& log)
{
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (::RegEnumKeyExA(keys.runs.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    Status left;
    for (const std::string& run : names) {
        UniqueKey key;
        if (const LONG rc = OpenMachineKey(keys.runs.get(), run, KEY_ALL_ACCESS, key); rc != ERROR_SUCCESS) {
            if (left) left = Status(Fault::Registry, static_cast<unsigned long>(rc), ShownRun(run));
            continue;
        }
        if (IsAlive(GetBinary(key.get(), kProcessValue))) continue;  // another installer is at work
        DWORD state = 0, size = sizeof state;
        const bool finish = ::RegQueryValueExA(key.get(), kStateValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&state),
                                               &size) == ERROR_SUCCESS && state == kFinishing;
        const std::string files = GetBinary(key.get(), kFilesValue);
        const std::string registry = GetBinary(key.get(), kRegistryValue);
        Status recovered = files.empty() ? Status() : Destination::Recover(files, finish);
        // The registry is put back only with the files: a run whose files stay as they were keeps
        // its values too, for the next run to put back together.
        if (recovered && !finish && !registry.empty() && !RegistryChanges::Undo(registry, &RunMayChange))
            recovered = Status(Fault::Registry, ERROR_INVALID_DATA, ShownRun(run));
        key.reset();
        if (recovered) ::RegDeleteTreeA(keys.runs.get(), run.c_str());
        else if (left) left = recovered;
        log.Line("Interrupted run %s %s%s%s%s", {run, finish ? "finished" : "undone",
                                               recovered ? "" : "; it could not be put right (", recovered.Text(),
                                               recovered ? "" : ") and is kept for the next run"});
    }
    return left;
}
