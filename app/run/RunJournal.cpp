// The run's journal in the registry, and the recovery of runs that were killed.
#include "app/run/RunJournal.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "app/run/RegistryChanges.h"
#include "common/Random.h"
#include "hostenv/Registry.h"

namespace {

// In the program's own registry view, like the host's key.
constexpr char kRunsKey[] = "SOFTWARE\\Marnholt\\Kavinto Package\\Runs";
constexpr char kProcessValue[] = "Process";  // the run's process id and start time: a live run is left alone
constexpr char kFilesValue[] = "Files";
constexpr char kRegistryValue[] = "Registry";
constexpr char kStateValue[] = "State";  // 1 once everything is in place
constexpr DWORD kFinishing = 1;

struct LocalTraits {
    static PSECURITY_DESCRIPTOR invalid() { return nullptr; }
    static void close(PSECURITY_DESCRIPTOR p) { ::LocalFree(p); }
};

// Full control for the system and administrators, nothing for anybody else (not even reading:
// the record names the staging files before they exist).
Result<UniqueKey> CreateRunsKey()
{
    Unique<PSECURITY_DESCRIPTOR, LocalTraits> descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", SDDL_REVISION_1,
                                                                descriptor.put(), nullptr)) {
        const DWORD code = ::GetLastError();
        return Status(Fault::Registry, code, "the journal's security");
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    UniqueKey key;
    const LONG rc = CreateMachineKey(HKEY_LOCAL_MACHINE, kRunsKey, KEY_ALL_ACCESS, &attributes, key);
    if (rc != ERROR_SUCCESS)
        return Status(Fault::Registry, static_cast<unsigned long>(rc), std::string("HKEY_LOCAL_MACHINE\\") + kRunsKey);
    return key;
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

Result<std::unique_ptr<RunJournal>> RunJournal::Begin()
{
    const Result<UniqueKey> runs = CreateRunsKey();
    if (!runs) return runs.Failure();
    const Result<std::string> name = RandomHex(8);
    if (!name) return name.Failure();
    UniqueKey key;
    const LONG rc = CreateMachineKey(runs->get(), *name, KEY_ALL_ACCESS, nullptr, key);
    if (rc != ERROR_SUCCESS)
        return Status(Fault::Registry, static_cast<unsigned long>(rc),
                      std::string("HKEY_LOCAL_MACHINE\\") + kRunsKey + "\\" + *name);
    std::unique_ptr<RunJournal> journal(new RunJournal(std::move(key), *name));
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
    DeleteMachineKeyTree(std::string(kRunsKey) + "\\" + name_);
}

void RunJournal::RecoverInterrupted(const std::function<void(const std::string&)>& tell)
{
    UniqueKey runs;
    if (OpenMachineKey(HKEY_LOCAL_MACHINE, kRunsKey, KEY_ALL_ACCESS, runs) != ERROR_SUCCESS) return;
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (::RegEnumKeyExA(runs.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    for (const std::string& run : names) {
        UniqueKey key;
        if (OpenMachineKey(runs.get(), run, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) continue;
        if (IsAlive(GetBinary(key.get(), kProcessValue))) continue;  // another installer is at work
        DWORD state = 0, size = sizeof state;
        const bool finish = ::RegQueryValueExA(key.get(), kStateValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&state),
                                               &size) == ERROR_SUCCESS && state == kFinishing;
        const std::string files = GetBinary(key.get(), kFilesValue);
        const std::string registry = GetBinary(key.get(), kRegistryValue);
        bool complete = files.empty() || Destination::Recover(files, finish);
        if (!finish && !registry.empty()) complete &= RegistryChanges::Undo(registry);
        key.reset();
        if (complete) ::RegDeleteTreeA(runs.get(), run.c_str());
        tell(std::string("Interrupted run ") + run + (finish ? " finished" : " undone") +
             (complete ? "" : "; some of it could not be put back and is kept for the next run"));
    }
}
