// For tests of administrator rights: this process's token as an administrator who was not
// elevated has it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "common/Unique.h"
#include "hostenv/Rights.h"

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
    if (!administrators) return failed("AllocateAndInitializeSid");
    SID_AND_ATTRIBUTES denyOnly{administrators.get(), 0};
    raw = nullptr;
    if (!::CreateRestrictedToken(own.get(), 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &raw))
        return failed("CreateRestrictedToken");
    return UniqueHandle(raw);
}

// Whether a process's token holds the Administrators group enabled.
inline bool RunsAsAdministrator(DWORD processId)
{
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    HANDLE raw = nullptr;
    if (!process || !::OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw)) return false;
    const UniqueHandle token(raw);
    raw = nullptr;
    if (!::DuplicateToken(token.get(), SecurityIdentification, &raw)) return false;
    const UniqueHandle identification(raw);
    const UniqueSid administrators = AdministratorsSid();
    BOOL member = FALSE;
    return ::CheckTokenMembership(identification.get(), administrators.get(), &member) && member;
}
