// Binding system functions at run time, for calls that older Windows versions lack.
#pragma once

#include <windows.h>

// GetProcAddress typed as the function it names; null when the module or the export is missing.
template <class Fn>
Fn BindProc(HMODULE module, const char* name)
{
    if (!module) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}
