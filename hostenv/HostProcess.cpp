// Host process control: finding the running host by its image's path, closing its window, starting it again as it ran.
#include "hostenv/HostProcess.h"

#include <windows.h>

#include "common/Unique.h"
#include "safefile/NativePath.h"
#include "hostenv/CommandLine.h"
#include "hostenv/HostNames.h"
#include "hostenv/Misc.h"

#include <tlhelp32.h>
#include <userenv.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr UINT kCloseTimeoutMs = 2000;

// The full path of a process's image, by its handle; empty when the system does not tell.
std::wstring ImagePath(HANDLE process)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD length = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &length)) return path.substr(0, length);
        const DWORD code = ::GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER) break;
        path.resize(path.size() * 4);
    }
    return {};
}

// A primary token that starts a process as the one it is copied from was started.
UniqueHandle CopyOfToken(HANDLE process)
{
    UniqueHandle token;
    if (!::OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, token.put())) return UniqueHandle();
    UniqueHandle copy;
    if (!::DuplicateTokenEx(token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, copy.put()))
        return UniqueHandle();
    return copy;
}

// The environment of a token's user; none when it cannot be made: the new process then gets the
// installer's.
class UserEnvironment {
public:
    explicit UserEnvironment(HANDLE token)
    {
        if (!::CreateEnvironmentBlock(&block_, token, FALSE)) block_ = nullptr;
    }
    ~UserEnvironment()
    {
        if (block_) ::DestroyEnvironmentBlock(block_);
    }
    UserEnvironment(const UserEnvironment&) = delete;
    UserEnvironment& operator=(const UserEnvironment&) = delete;
    void* Block() const { return block_; }

private:
    void* block_ = nullptr;
};

}  // namespace

std::optional<HostProcess> FindHostProcess(const std::string& executable)
{
    HANDLE taken = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (taken == INVALID_HANDLE_VALUE) return std::nullopt;
    UniqueHandle snapshot(taken);
    const std::wstring wanted = WidePath(executable);
    static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32) == 296, "the ANSI record");
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more; more = ::Process32Next(snapshot.get(), &entry)) {
        // The image name first, which costs nothing; then the full path, which is what counts.
        std::string_view exeName(entry.szExeFile, ::strnlen(entry.szExeFile, sizeof entry.szExeFile));
        if (!SameTextIgnoringCase(exeName, host::kProcessName)) continue;
        UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) continue;
        const std::wstring image = ImagePath(process.get());
        if (image.empty() || ::CompareStringOrdinal(image.data(), static_cast<int>(image.size()), wanted.data(),
                                                     static_cast<int>(wanted.size()), TRUE) != CSTR_EQUAL)
            continue;
        return HostProcess{entry.th32ProcessID, CopyOfToken(process.get())};
    }
    return std::nullopt;
}

namespace {

struct WindowSearch {
    DWORD processId;
    HWND found = nullptr;
};

// The host's main window: the process's window with the host's title.
BOOL CALLBACK IsHostWindow(HWND window, LPARAM data)
{
    auto& search = *reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // The title as the system keeps it: asking the window could wait on a hung host.
    wchar_t title[sizeof host::kMainWindowTitle + 1] = {};
    const int length = ::InternalGetWindowText(window, title, static_cast<int>(std::size(title)));
    if (owner != search.processId || length != static_cast<int>(sizeof host::kMainWindowTitle) - 1 ||
        !std::equal(title, title + length, host::kMainWindowTitle))
        return TRUE;
    search.found = window;
    return FALSE;
}

}  // namespace

void CloseHostWindow(const HostProcess& host)
{
    WindowSearch search{host.id};
    ::EnumWindows(IsHostWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return;
    // Neither the result nor the host's end is awaited: a hung host costs at most the timeout.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(search.found, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs, &result);
}

std::optional<std::string> HostExecutable(const std::string& hostFolder)
{
    if (!IsAbsolutePath(hostFolder)) return std::nullopt;
    return WithTrailingBackslash(hostFolder) + host::kExecutableName;
}

Status StartHost(const HostProcess& host, const std::string& executable)
{
    if (!host.token) return Status(Fault::System, ERROR_NO_TOKEN, "starting Kavinto as it ran before");
    const std::wstring path = WidePath(executable);
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = const_cast<wchar_t*>(L"winsta0\\default");
    PROCESS_INFORMATION info{};
    const UserEnvironment environment(host.token.get());
    // As SYSTEM (a deployment tool), the token is assigned to the new process; an administrator
    // holds no right to assign a token, and asks the system's logon service to start it instead.
    BOOL started = ::CreateProcessAsUserW(host.token.get(), path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                          CREATE_UNICODE_ENVIRONMENT, environment.Block(), folder.c_str(), &startup, &info);
    DWORD code = started ? 0 : ::GetLastError();
    if (!started && code == ERROR_PRIVILEGE_NOT_HELD) {
        started = ::CreateProcessWithTokenW(host.token.get(), 0, path.c_str(), commandLine.data(),
                                            CREATE_UNICODE_ENVIRONMENT, environment.Block(), folder.c_str(), &startup, &info);
        code = started ? 0 : ::GetLastError();
    }
    if (!started) return Status(Fault::System, code, "starting Kavinto as it ran before");
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}
