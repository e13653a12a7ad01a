// Administrator rights, checked the way the running Windows version calls for.
#pragma once

#include <windows.h>

#include <cstdint>

uint8_t GetWindowsVersion();  // version class 0 to 6
bool IsUserAdmin();

// The version class of a Windows major and minor version (0 for every version outside the table).
uint8_t VersionClass(DWORD major, DWORD minor);
// The two ways IsUserAdmin answers, chosen by the version class: the shell's IsUserAnAdmin, and
// the Administrators group among the groups of the thread's or the process's access token.
bool IsUserAdminByShell();
bool IsUserAdminByToken();
