// Reading the host's registry key (32-bit view) and the destination folder it gives.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "common/Status.h"

// A string value: missing or empty data reads as "", REG_SZ/REG_EXPAND_SZ up to the first NUL
// (not expanded). Data that cannot be read (Fault::RegistryRead) or of any other type
// (Fault::RegistryType) is a failure, which ends the start-up.
Result<std::string> ReadStringValue(HKEY key, const char* valueName);

struct HostFolders {
    bool keyOpened = false;
    std::string hostFolder;    // "Path"
    std::string targetFolder;  // the destination after the registry rules
};

// Opens the host key with KEY_READ, then 0x20009, then KEY_QUERY_VALUE, and decides the
// destination from the "path=" value and the Winlogon switch.
Result<HostFolders> ReadHostKey(const std::optional<std::string>& pathParam, bool winlogon);
