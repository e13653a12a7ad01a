// Small host-environment routines: DLL search hardening, the system's name comparison, centring
// the window on the monitor under the mouse.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/Status.h"

// Restricts DLL loading to the system folder; called first thing by the program entry.
void HardenDllSearch();

// Turns on the process's redirection trust (RedirectionGuard): junctions a non-administrator made
// are no longer followed. Windows 11 22H2 and later; elsewhere nothing changes, and the
// installer's own check of the links above the destination stands alone.
void TrustOnlySystemRedirections();

// True for a full path: a drive letter, a colon and a backslash, or a UNC path ("\\server\share").
// Anything else is resolved against the current folder or drive.
bool IsAbsolutePath(std::string_view path);

// Case-insensitive comparison of the user's default locale (CompareStringA, NORM_IGNORECASE).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// Centres the window on the work area of the monitor under the mouse cursor. Fails
// (Fault::OperatingSystem) when the cursor position cannot be read.
Status CenterOnCursorMonitor(HWND window);
