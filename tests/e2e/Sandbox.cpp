// The simulated host installation: folders, keys, the stand-in host and the sandbox's processes.
#include "Sandbox.h"

#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "Expected.h"

namespace fs = std::filesystem;

namespace {

std::string TempFolder()
{
    char buf[MAX_PATH + 1];
    // The returned length excludes the terminating null, and the path ends in a backslash, which
    // lets Root() append its folder name directly.
    DWORD n = ::GetTempPathA(sizeof buf, buf);
    return std::string(buf, n);
}

bool StartsWithIgnoringCase(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && _strnicmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Image paths of the running processes, with their ids (this process left out).
std::vector<std::pair<DWORD, std::string>> Processes()
{
    std::vector<std::pair<DWORD, std::string>> list;
    UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // This call reports failure as INVALID_HANDLE_VALUE, not as null.
    if (snap.get() == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32 pe{};
    // Process32First fails unless dwSize is set beforehand.
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32First(snap.get(), &pe); ok; ok = ::Process32Next(snap.get(), &pe)) {
        if (pe.th32ProcessID == ::GetCurrentProcessId()) continue;
        // The limited right is enough to ask for the image path. Processes that still cannot be
        // opened are left out of the list.
        UniqueHandle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
        if (!p) continue;
        char image[MAX_PATH * 2];
        // Holds the buffer's capacity going in and the path's length, without the null, coming
        // out.
        DWORD size = sizeof image;
        if (::QueryFullProcessImageNameA(p.get(), 0, image, &size))
            list.emplace_back(pe.th32ProcessID, std::string(image, size));
    }
    return list;
}

// Ends the processes whose executable lies in one of our folders: hosts and packages of a case.
void EndSandboxProcesses()
{
    // Both the sandbox and the package folder start with this.
    const std::string ours = TempFolder() + "kv-e2e";
    for (const auto& [pid, image] : Processes()) {
        if (!StartsWithIgnoringCase(image, ours)) continue;
        // SYNCHRONIZE is needed for the wait. TerminateProcess can return before the process is
        // gone, and until then its executable cannot be deleted, which would make Reset's folder
        // removal fail. A process that ended since the listing is skipped.
        UniqueHandle p(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!p) continue;
        ::TerminateProcess(p.get(), 1);
        ::WaitForSingleObject(p.get(), 5000);
    }
}

void SetString(HKEY key, const char* name, const std::string& value)
{
    // A null name sets the key's default value. The size counts the terminating null, as REG_SZ
    // data should.
    LONG rc = ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1));
    ASSERT_EQ(rc, ERROR_SUCCESS) << name;
}

UniqueKey CreateKey(const char* path)
{
    UniqueKey key;
    // Creates missing parent keys too and opens the key if it exists already. A failure is
    // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
    LONG rc = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | expect::kView, nullptr,
                                key.put(), nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << path;
    return key;
}

// The vendor's key, in both views: nothing of an earlier case is left for the next.
void DeleteVendorKeys()
{
    for (REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
        UniqueKey software;
        // Deletes the key with its whole subtree. The result is ignored because the key is
        // normally absent on a first run.
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | view, software.put()) == ERROR_SUCCESS)
            ::RegDeleteTreeA(software.get(), "Marnholt");
    }
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "start\r\nclose\r\n" gives start and close: the carriage return is stripped first, so that a
    // blank line counts as empty and is dropped.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string BuildPath(const char* path)
{
    std::string p = path;
    // "/build/host.exe" becomes "Z:\build\host.exe"; a path without a leading slash only has its
    // slashes turned.
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string, so callers cannot tell a missing file
    // from an empty one.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

bool PathExists(const std::string& path)
{
    // True for folders as well as files.
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = ::FindFirstFileA((folder + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (::FindNextFileA(h, &found));
    ::FindClose(h);
    // The order in which Windows lists files depends on the file system, so sorting makes the
    // result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void MakeFolder(const std::string& path)
{
    std::error_code ec;
    // A folder that exists already is not an error, so this can be called repeatedly.
    fs::create_directories(path, ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
}

Sandbox::Sandbox() { Reset(); }

Sandbox::~Sandbox()
{
    // Releasing the handle does not end the process. The next call finds hosts by their path,
    // which also catches one that an installer started.
    host_.reset();
    EndSandboxProcesses();
    DeleteVendorKeys();
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, expect::kAppPathKey);
}

std::string Sandbox::Root() { return TempFolder() + "kv-e2e\\"; }
std::string Sandbox::PackageFolder() { return TempFolder() + "kv-e2e-packages\\"; }

void Sandbox::Reset()
{
    host_.reset();
    // Has to come before the folders are removed, since Windows does not delete the executable of
    // a running process.
    EndSandboxProcesses();
    DeleteVendorKeys();
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, expect::kAppPathKey);
    std::error_code ec;
    fs::remove_all(Root(), ec);
    ASSERT_FALSE(ec) << "cannot remove " << Root() << ": " << ec.message();
    fs::remove_all(PackageFolder(), ec);
    ASSERT_FALSE(ec) << "cannot remove " << PackageFolder() << ": " << ec.message();
    MakeFolder(Root());
    MakeFolder(PackageFolder());
}

void Sandbox::Install(const HostSetup& setup)
{
    MakeFolder(At("host\\Winlogon"));
    MakeFolder(At("data"));
    const char* source = nullptr;
    switch (setup.exe) {
    case HostExe::V4_1_1: source = KV_FAKEHOST_4_1_1; break;
    case HostExe::V4: source = KV_FAKEHOST_4; break;
    case HostExe::V10: source = KV_FAKEHOST_10; break;
    case HostExe::NoVersion: source = KV_FAKEHOST_NOVERSION; break;
    case HostExe::None: break;
    }
    const std::string exe = At("host\\") + expect::kHostExe;
    // With HostExe::None no file is copied, yet App Paths below still names it: an installation
    // whose executable is missing.
    if (source) {
        ASSERT_TRUE(::CopyFileA(BuildPath(source).c_str(), exe.c_str(), FALSE))
            << "copy " << source << ": " << ::GetLastError();
    }

    // The shell finds the host by its bare name through App Paths.
    UniqueKey appPath = CreateKey(expect::kAppPathKey);
    SetString(appPath.get(), nullptr, exe);

    if (!setup.hostKey) return;
    UniqueKey key = CreateKey(expect::kHostKey);
    // pathValue is stored untouched, so a case can try odd spellings, while dataPath is taken
    // relative to the sandbox root.
    SetString(key.get(), "Path", setup.pathValue ? setup.pathValue : At("host\\"));
    if (setup.dataPath) SetString(key.get(), "DataPath", At(setup.dataPath));
    // The returned handle closes at once; the key itself stays.
    if (setup.autoInstall) CreateKey(expect::kAutoInstallKey);
}

bool StartProgram(const std::string& exe, std::string& line, const std::string& folder, PROCESS_INFORMATION& pi,
                  HANDLE token)
{
    DWORD error = 0;
    // Five tries with 200 ms after each failure, so a hopeless start costs about a second. On
    // success the caller owns both handles in pi.
    for (int attempt = 0; attempt < 5; ++attempt) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        // The command line has to be a writable buffer, hence the non-const reference; null makes
        // Windows use the program's path instead.
        char* const commandLine = line.empty() ? nullptr : line.data();
        if (token ? ::CreateProcessAsUserA(token, exe.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                           folder.c_str(), &si, &pi)
                  : ::CreateProcessA(exe.c_str(), commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                                     &si, &pi))
            return true;
        // Read before Sleep, which could overwrite it.
        error = ::GetLastError();
        ::Sleep(200);
    }
    ADD_FAILURE() << "cannot start " << exe << " " << line << ": " << error;
    return false;
}

void Sandbox::StartHost(HANDLE token)
{
    std::string exe = At("host\\") + expect::kHostExe;
    std::string line;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartProgram(exe, line, At("host"), pi, token));
    ::CloseHandle(pi.hThread);
    // host_ takes over the process handle, which HostStillRunning later waits on.
    host_.reset(pi.hProcess);
    for (int i = 0; i < 200; ++i) {
        HWND w = ::FindWindowA(nullptr, expect::kHostWindow);
        DWORD pid = 0;
        if (w) ::GetWindowThreadProcessId(w, &pid);
        // The process id rules out a window of the same title from another process. The log has to
        // hold exactly one start line, so this suits the first start after a reset, not a second
        // one. The loop gives up after 200 rounds of 50 ms, about 10 seconds.
        if (pid == pi.dwProcessId && HostLog() == std::vector<std::string>{"start"}) return;
        ::Sleep(50);
    }
    FAIL() << "the host's window did not come up";
}

void Sandbox::CloseHost()
{
    HWND w = ::FindWindowA(nullptr, expect::kHostWindow);
    ASSERT_TRUE(w) << "no host window";
    ::PostMessageA(w, WM_CLOSE, 0, 0);
    // Posting the message returns at once, so this wait is what shows that the host ended.
    ASSERT_FALSE(HostStillRunning(10000)) << "the host did not end";
}

bool Sandbox::HostStillRunning(DWORD timeoutMs) const
{
    // Without a started host this is false at once. A timeout of 0 merely asks for the current
    // state.
    return host_ && ::WaitForSingleObject(host_.get(), timeoutMs) == WAIT_TIMEOUT;
}

std::vector<std::string> Sandbox::HostLog() const
{
    return SplitLines(ReadFileBytes(At("host\\host.log")));
}

std::vector<std::string> Sandbox::WaitForHostLog(const std::vector<std::string>& want) const
{
    std::vector<std::string> got = HostLog();
    // At most 100 rounds of 50 ms, about 5 seconds. The last reading is returned even if it
    // differs, so the caller's comparison can show it.
    for (int i = 0; i < 100 && got != want; ++i) {
        ::Sleep(50);
        got = HostLog();
    }
    return got;
}

int Sandbox::RunningHosts() const
{
    return RunningCopies(At("host\\") + expect::kHostExe);
}

int RunningCopies(const std::string& exe)
{
    int n = 0;
    for (const auto& [pid, image] : Processes())
        if (image.size() == exe.size() && StartsWithIgnoringCase(image, exe)) ++n;
    return n;
}

std::map<std::string, std::string> Sandbox::Files() const
{
    const std::string root = Root();
    std::map<std::string, std::string> files;
    std::error_code ec;
    // A failed step sets ec and ends the loop, and the check after it reports that instead of
    // passing off a partial list as complete.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Folders are not recorded, so an empty one left behind does not show in a comparison.
        if (!it->is_regular_file()) continue;
        std::string full = it->path().string();
        // Cuts off the root: ...\kv-e2e\data\one.kbl becomes data\one.kbl.
        std::string rel = full.substr(root.size());
        if (rel == std::string("host\\") + expect::kHostExe || rel == "host\\host.log") continue;
        files[rel] = ReadFileBytes(full);
    }
    EXPECT_FALSE(ec) << ec.message();
    return files;
}

std::vector<RegValue> Sandbox::AutoInstallValues() const
{
    std::vector<RegValue> values;
    UniqueKey key;
    // A missing key gives the same empty list as a key without values.
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, expect::kAutoInstallKey, 0, KEY_READ | expect::kView, key.put()) !=
        ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        char name[512];
        // nameLen is capacity going in and length coming out, so it has to be set anew for each
        // value. No data buffer is passed; type and size are enough.
        DWORD nameLen = sizeof name, type = 0, size = 0;
        if (::RegEnumValueA(key.get(), i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        values.push_back({std::string(name, nameLen), type, size});
    }
    std::sort(values.begin(), values.end(), [](const RegValue& a, const RegValue& b) { return a.name < b.name; });
    return values;
}

std::map<std::string, Sandbox::Record> Sandbox::PackageRecords() const
{
    std::map<std::string, Record> records;
    UniqueKey packages;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, expect::kPackagesKey, 0, KEY_READ | expect::kView, packages.put()) !=
        ERROR_SUCCESS)
        return records;
    for (DWORD i = 0;; ++i) {
        char id[256];
        DWORD idLen = sizeof id;
        if (::RegEnumKeyExA(packages.get(), i, id, &idLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // Entered before the key is opened, so a record that cannot be read still counts, with no
        // values.
        Record& record = records[std::string(id, idLen)];
        UniqueKey key;
        if (::RegOpenKeyExA(packages.get(), id, 0, KEY_READ | expect::kView, key.put()) != ERROR_SUCCESS) continue;
        for (DWORD j = 0;; ++j) {
            char name[512];
            std::string data(65536, '\0');
            DWORD nameLen = sizeof name, type = 0, size = static_cast<DWORD>(data.size());
            if (::RegEnumValueA(key.get(), j, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                &size) != ERROR_SUCCESS)
                break;
            data.resize(size);
            while (!data.empty() && data.back() == '\0') data.pop_back();
            // The padding nulls are gone by now, so the list "a\0b\0\0" has become "a\0b" and
            // turns into "a|b" with no trailing bar.
            if (type == REG_MULTI_SZ) std::replace(data.begin(), data.end(), '\0', '|');
            record[std::string(name, nameLen)] = data;
        }
    }
    return records;
}

std::map<std::string, std::string> Sandbox::Outside()
{
    std::map<std::string, std::string> seen;
    const std::string root = Sandbox::Root();
    const std::string parent = root.substr(0, root.rfind('\\', root.size() - 2) + 1);
    for (const std::string& folder : {std::string("C:\\"), parent, Sandbox::PackageFolder()}) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string path = it->path().string();
            if (path + "\\" == root) continue;  // the sandbox itself: Files() checks it exactly
            // Other test programs, which may run at the same time, keep their scratch folders here
            // (kvtest-*), and GoogleTest its death tests' captured output (gte*.tmp).
            const std::string name = it->path().filename().string();
            if (name.starts_with("kvtest-")) continue;
            if (name.starts_with("gte") && name.ends_with(".tmp")) continue;
            std::error_code ignored;
            // Files may vanish while the folder is listed, so errors here are not failures. The
            // text is "folder" or the size, followed by the last write time, so a rewrite with the
            // same length still shows.
            std::string state = it->is_directory(ignored) ? "folder" : std::to_string(it->file_size(ignored));
            state.push_back(' ');
            state.append(std::to_string(it->last_write_time(ignored).time_since_epoch().count()));
            seen[path] = state;
        }
    }
    return seen;
}

MachineState Sandbox::State() const
{
    // The order has to follow MachineState's members. Files() and Outside() return the same type,
    // so swapping them would compile.
    return {Files(), AutoInstallValues(), PackageRecords(), Outside()};
}

void PrintTo(const MachineState& state, std::ostream* out)
{
    *out << "files " << testing::PrintToString(state.files) << "; registered";
    for (const RegValue& v : state.registered) *out << " " << v.name << " (type " << v.type << ", " << v.size << " bytes)";
    *out << "; records " << testing::PrintToString(state.records) << "; outside "
         << testing::PrintToString(state.outside);
}
