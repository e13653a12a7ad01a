// The installer's registry: every key it reads or writes is in the view a 32-bit program sees
// (WOW6432Node on 64-bit Windows), named explicitly, so that the 64-bit test build reads and writes
// the same keys the shipped 32-bit stub does.
#pragma once

#include <windows.h>

#include <string>

#include "common/Unique.h"

inline constexpr REGSAM kRegistryView = KEY_WOW64_32KEY;

// A key of HKEY_LOCAL_MACHINE (or below another key), opened or made in the installer's view.
// The registry's code.
LONG OpenMachineKey(HKEY parent, const std::string& path, REGSAM access, UniqueKey& key);
LONG CreateMachineKey(HKEY parent, const std::string& path, REGSAM access, SECURITY_ATTRIBUTES* security,
                      UniqueKey& key);
// Deletes a key of HKEY_LOCAL_MACHINE with everything below it; ERROR_FILE_NOT_FOUND when it
// is not there.
LONG DeleteMachineKeyTree(const std::string& path);
