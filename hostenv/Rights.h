// Administrator rights, checked the way the running Windows version calls for.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/Unique.h"

// The running Windows version as GetVersionExA reports it to this program: with the manifest's
// list of supported systems, Windows 10 and 11 report 10.0 (without it, 6.2).
struct WindowsVersionNumber {
    DWORD major = 0, minor = 0;
};
WindowsVersionNumber RunningWindowsVersion();  // 0.0 when the system does not say

// The built-in Administrators group (empty when the system refuses to make its SID).
UniqueSid AdministratorsSid();

uint8_t GetWindowsVersion();  // version class 0 to 6 of the running version
bool IsUserAdmin();

// The version class of a Windows major and minor version (0 for every version outside the table).
// Class 6 is Vista and every version after it, whatever its number.
uint8_t VersionClass(DWORD major, DWORD minor);
// The two ways IsUserAdmin answers, chosen by the version class:
// - from XP on, as the system judges membership (CheckTokenMembership, which the shell's
//   IsUserAnAdmin wraps): the Administrators group enabled in the thread's token, or in the
//   process's when the thread does not impersonate; under user account control a user who was
//   not elevated holds the group for deny only, and is no administrator;
// - on the oldest systems, the Administrators group among all the groups of the thread's or the
//   process's token, whatever their attributes.
bool IsUserAdminByMembership();
bool IsUserAdminByToken();
// Whether a group list holds the Administrators group, enabled, disabled or deny-only.
bool HoldsAdministrators(const TOKEN_GROUPS& groups);
