// Reaching system functions at run time: calls that older Windows versions lack, and DLLs that
// must come from the system folder only (the installer runs elevated from user-writable folders).
#pragma once

#include <windows.h>

#include "common/Unique.h"

// GetProcAddress typed as the function it names; null when the module or the export is missing.
// The detour through a plain function pointer keeps GCC's function-type cast check quiet.
template <class Fn>
Fn BindProc(HMODULE module, const char* name)
{
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Loads a DLL of the system folder by its file name, never from the search path; empty when it
// is missing. Systems without the search flags get the full path instead.
UniqueLibrary LoadSystemLibrary(const char* fileName);
