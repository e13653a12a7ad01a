// Host-environment routines: version probe, rights and Windows version, host process control,
// window centring. None reports errors: each answers empty or false when a system call fails.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

// Restricts DLL loading to the system folder; called first thing by the program entry.
void HardenDllSearch();

std::string GetFileVersionString(const std::string& fileName, const std::string& valueName);

uint8_t GetWindowsVersion();  // version class 0 to 6
bool IsUserAdmin();

bool IsProcessRunning(const std::string& name);
void CloseHostWindow();
// Starts the host elevated through the shell: HostFolder + "Kavinto.exe" in HostFolder when the
// host folder is known, the shell's search for the bare name otherwise.
void StartHost(const std::string& hostFolder);

// Centres the window on the work area of the monitor under the mouse cursor.
// Throws std::runtime_error when the cursor position cannot be read.
void CenterOnCursorMonitor(HWND window);

// Case-insensitive comparison of the user's default locale (CompareStringA, NORM_IGNORECASE).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// The version class of a Windows major and minor version (0 for every version outside the table).
uint8_t VersionClass(DWORD major, DWORD minor);
// The two ways IsUserAdmin answers, chosen by the version class: the shell's IsUserAnAdmin, and
// the Administrators group among the groups of the thread's or the process's access token.
bool IsUserAdminByShell();
bool IsUserAdminByToken();
