// Administrator rights and the Windows version class that decides how they are checked.
#include "hostenv/Rights.h"

#include "common/SystemLibrary.h"
#include "common/Unique.h"

#include <vector>

UniqueSid AdministratorsSid()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                    0, 0, 0, &sid))
        return UniqueSid();
    return UniqueSid(sid);
}

uint8_t VersionClass(DWORD major, DWORD minor)
{
    switch (major) {
    case 0: case 1: case 2: return 0;
    case 3: return 1;
    case 4: return 2;
    case 5: return minor == 0 ? 3 : minor == 1 ? 4 : minor == 2 ? 5 : 0;
    default: return 6;  // Vista (6.0) and every later version: 6.1 to 6.3, 10.0, and those to come
    }
}

WindowsVersionNumber RunningWindowsVersion()
{
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the basic record, not the extended one");
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExA(&info)) return {};  // unknown counts as a version outside the table
    return {info.dwMajorVersion, info.dwMinorVersion};
}

uint8_t GetWindowsVersion()
{
    const WindowsVersionNumber version = RunningWindowsVersion();
    return VersionClass(version.major, version.minor);
}

bool IsUserAdminByMembership()
{
    // Bound at run time, as the shell's IsUserAnAdmin was: the oldest systems have none.
    auto checkTokenMembership =
        BindProc<BOOL(WINAPI*)(HANDLE, PSID, PBOOL)>(::GetModuleHandleA("advapi32.dll"), "CheckTokenMembership");
    const UniqueSid administrators = AdministratorsSid();
    BOOL member = FALSE;
    // No token: the thread's impersonation token, or a copy of the process's.
    return checkTokenMembership && administrators &&
           checkTokenMembership(nullptr, administrators.get(), &member) && member;
}

bool HoldsAdministrators(const TOKEN_GROUPS& groups)
{
    const UniqueSid administrators = AdministratorsSid();
    if (!administrators) return false;
    const SID_AND_ATTRIBUTES* entries = groups.Groups;
    for (DWORD i = 0; i < groups.GroupCount; ++i) {
        if (::EqualSid(entries[i].Sid, administrators.get())) return true;
    }
    return false;
}

bool IsUserAdminByToken()
{
    HANDLE opened = nullptr;
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) {
        // Only a thread that does not impersonate falls back to the process token.
        if (::GetLastError() != ERROR_NO_TOKEN || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened))
            return false;
    }
    UniqueHandle token(opened);

    // The whole group list, however long: its size is asked first (it may have grown since, then
    // the size is asked again).
    std::vector<DWORD> buffer;  // DWORDs keep TOKEN_GROUPS aligned
    DWORD needed = 0;
    for (;;) {
        const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        if (::GetTokenInformation(token.get(), TokenGroups, buffer.data(), bytes, &needed)) break;
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= bytes) return false;
        buffer.resize((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    }
    token.reset();
    return HoldsAdministrators(*reinterpret_cast<const TOKEN_GROUPS*>(buffer.data()));
}

bool IsUserAdmin()
{
    // From XP on the system's own membership test; older and unknown versions read the token.
    return GetWindowsVersion() >= 4 ? IsUserAdminByMembership() : IsUserAdminByToken();
}
