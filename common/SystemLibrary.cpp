// Loading DLLs from the system folder only.
#include "common/SystemLibrary.h"

#include <string>

// Tries the loader's system-folder flag first; if that load fails for whatever reason, tries once
// more with a full path built from the system directory.
UniqueLibrary LoadSystemLibrary(const char* fileName)
{
    UniqueLibrary library(::LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (library) return library;
    char folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    // A buffer too small returns the size needed, not a length.
    if (length == 0 || length >= MAX_PATH) return library;
    library.reset(::LoadLibraryA((std::string(folder, length) + "\\" + fileName).c_str()));
    return library;
}
