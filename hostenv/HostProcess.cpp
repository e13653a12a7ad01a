// Host process control: is the host running, asking its window to close, starting it.
#include "hostenv/HostProcess.h"

#include <windows.h>

#include "common/SystemLibrary.h"
#include "common/Unique.h"
#include "hostenv/CommandLine.h"
#include "hostenv/HostNames.h"
#include "hostenv/Misc.h"

#include <tlhelp32.h>

#include <cstring>

namespace {

constexpr UINT kCloseTimeoutMs = 2000;

// Tool Help is bound at run time: Windows NT 4 has none.
struct ToolHelp {
    HANDLE(WINAPI* snapshot)(DWORD, DWORD) = nullptr;
    BOOL(WINAPI* first)(HANDLE, PROCESSENTRY32*) = nullptr;
    BOOL(WINAPI* next)(HANDLE, PROCESSENTRY32*) = nullptr;
};

// Bound when the program starts.
const ToolHelp toolHelp = [] {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    ToolHelp bound;
    bound.snapshot = BindProc<decltype(bound.snapshot)>(kernel, "CreateToolhelp32Snapshot");
    bound.first = BindProc<decltype(bound.first)>(kernel, "Process32First");
    bound.next = BindProc<decltype(bound.next)>(kernel, "Process32Next");
    return bound;
}();

}  // namespace

bool IsProcessRunning(const std::string& name)
{
    size_t slash = name.find_last_of("\\:");
    std::string_view processName = slash == std::string::npos ? name : std::string_view(name).substr(slash + 1);

    // An empty name (the argument ended with a separator) matches no process, not even one
    // whose image name the system leaves empty.
    if (processName.empty()) return false;

    const ToolHelp& api = toolHelp;
    if (!api.snapshot || !api.first || !api.next) return false;
    HANDLE taken = api.snapshot(TH32CS_SNAPPROCESS, 0);
    if (taken == INVALID_HANDLE_VALUE) return false;
    UniqueHandle snapshot(taken);

    static_assert(sizeof(void*) != 4 || sizeof(PROCESSENTRY32) == 296, "the ANSI record");
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = api.first(snapshot.get(), &entry); more; more = api.next(snapshot.get(), &entry)) {
        std::string_view exeName(entry.szExeFile, ::strnlen(entry.szExeFile, sizeof entry.szExeFile));
        // Whole names only: both lengths take part, so a longer name never matches.
        if (SameTextIgnoringCase(exeName, processName)) return true;
    }
    return false;
}

void CloseHostWindow()
{
    HWND window = ::FindWindowA(nullptr, host::kMainWindowTitle);
    if (!window) return;
    // Neither the result nor the host's end is awaited: a hung host costs at most the timeout.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs, &result);
}

std::optional<std::string> HostExecutable(const std::string& hostFolder)
{
    if (!IsAbsolutePath(hostFolder)) return std::nullopt;
    return WithTrailingBackslash(hostFolder) + host::kExecutableName;
}

void StartHost(const std::string& executable)
{
    const std::string folder = executable.substr(0, executable.find_last_of('\\') + 1);
    // The shell may hand the start to its extensions, which need COM on this thread. The window's
    // run has it from its start; a silent run initialises it only here, when it starts the host.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ::ShellExecuteA(nullptr, "open", executable.c_str(), nullptr, folder.c_str(), SW_SHOW);
}
