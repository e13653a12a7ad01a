// Small host-environment routines: DLL search hardening, name comparison, window centring.
#include "hostenv/Misc.h"

#include <cstdlib>
#include <string>

#include "common/SystemLibrary.h"

void HardenDllSearch()
{
    // Both calls are missing from the oldest supported systems, so neither is imported.
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto setDefaultDirectories = BindProc<BOOL(WINAPI*)(DWORD)>(kernel, "SetDefaultDllDirectories");
    if (setDefaultDirectories && setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Fallback: at least take the current folder out of the search.
    auto setDllDirectory = BindProc<BOOL(WINAPI*)(LPCSTR)>(kernel, "SetDllDirectoryA");
    if (setDllDirectory) setDllDirectory("");
}

void TrustOnlySystemRedirections()
{
    constexpr int kRedirectionTrustPolicy = 16;  // PROCESS_MITIGATION_POLICY's ProcessRedirectionTrustPolicy
    constexpr DWORD kEnforce = 1;                // its EnforceRedirectionTrust flag
    DWORD flags = kEnforce;
    auto setPolicy = BindProc<BOOL(WINAPI*)(int, PVOID, SIZE_T)>(::GetModuleHandleA("kernel32.dll"),
                                                                 "SetProcessMitigationPolicy");
    if (setPolicy) setPolicy(kRedirectionTrustPolicy, &flags, sizeof flags);  // refused where not offered
}

bool IsAbsolutePath(std::string_view path)
{
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && path[2] == '\\';
    const bool unc = path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\';
    return drive || unc;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b)
{
    return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                            static_cast<int>(b.size())) == CSTR_EQUAL;
}

Status CenterOnCursorMonitor(HWND window)
{
    POINT cursor;
    if (!::GetCursorPos(&cursor)) {
        const DWORD code = ::GetLastError();
        return Status(Fault::OperatingSystem, code);
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!::GetMonitorInfoA(::MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &monitor)) return {};
    RECT bounds;
    if (!::GetWindowRect(window, &bounds)) return {};

    const RECT& work = monitor.rcWork;
    int width = bounds.right - bounds.left;
    int height = bounds.bottom - bounds.top;
    // Integer division truncates toward zero, also for a window larger than the work area.
    int left = work.left + (std::abs(work.right - work.left) - width) / 2;
    int top = work.top + (std::abs(work.bottom - work.top) - height) / 2;
    ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}
