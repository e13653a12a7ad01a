// Tokens for tests of administrator rights: the Administrators group, and this process's token as
// an administrator who was not elevated has it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "common/Unique.h"

inline UniqueSid AdministratorsSid()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                    0, 0, &sid)) {
        const DWORD error = ::GetLastError();
        ADD_FAILURE() << "AllocateAndInitializeSid: " << error;
    }
    return UniqueSid(sid);
}

// This process's token with the Administrators group deny-only (empty, and a test failure, when
// the system refuses one of the steps).
inline UniqueHandle StandardUserToken()
{
    const auto failed = [](const char* call) {
        const DWORD error = ::GetLastError();
        ADD_FAILURE() << call << ": " << error;
        return UniqueHandle();
    };
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &raw)) return failed("OpenProcessToken");
    const UniqueHandle own(raw);
    const UniqueSid administrators = AdministratorsSid();
    if (!administrators) return UniqueHandle();
    SID_AND_ATTRIBUTES denyOnly{administrators.get(), 0};
    raw = nullptr;
    if (!::CreateRestrictedToken(own.get(), 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &raw))
        return failed("CreateRestrictedToken");
    return UniqueHandle(raw);
}
