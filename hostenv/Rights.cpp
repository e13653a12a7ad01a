// Administrator rights and the Windows version class that decides how they are checked.
#include "hostenv/Rights.h"

#include "common/SystemLibrary.h"
#include "common/Unique.h"

#include <vector>

namespace {
constexpr DWORD kGroupBufferSize = 1024;  // one try only: a longer group list answers false
}

uint8_t VersionClass(DWORD major, DWORD minor)
{
    switch (major) {
    case 3: return 1;
    case 4: return 2;
    case 5: return minor == 0 ? 3 : minor == 1 ? 4 : minor == 2 ? 5 : 0;
    case 6: return 6;
    default: return 0;
    }
}

uint8_t GetWindowsVersion()
{
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the basic record, not the extended one");
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExA(&info)) return 0;  // unknown counts as a version outside the table
    return VersionClass(info.dwMajorVersion, info.dwMinorVersion);
}

bool IsUserAdminByShell()
{
    // Bound at run time: shell32 of the oldest systems has no IsUserAnAdmin.
    UniqueLibrary shell(::LoadLibraryA("shell32.dll"));
    auto isUserAnAdmin = BindProc<BOOL(WINAPI*)()>(shell.get(), "IsUserAnAdmin");
    return isUserAnAdmin && isUserAnAdmin();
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

    std::vector<DWORD> buffer(kGroupBufferSize / sizeof(DWORD));  // DWORDs keep TOKEN_GROUPS aligned
    DWORD returned = 0;
    BOOL queried = ::GetTokenInformation(token.get(), TokenGroups, buffer.data(), kGroupBufferSize, &returned);
    token.reset();
    if (!queried) return false;

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                    0, 0, 0, &sid))
        return false;
    UniqueSid administrators(sid);

    // Enabled, disabled and deny-only entries all count: the attributes are not looked at.
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    const SID_AND_ATTRIBUTES* entries = groups->Groups;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        if (::EqualSid(entries[i].Sid, administrators.get())) return true;
    }
    return false;
}

bool IsUserAdmin()
{
    // XP, Server 2003 and every 6.x ask the shell; older and unknown versions read the token.
    return GetWindowsVersion() >= 4 ? IsUserAdminByShell() : IsUserAdminByToken();
}
