// Reading the host's registry key and its string values, and deciding the destination folder.
#include "hostenv/HostKey.h"

#include <vector>

#include "common/Unique.h"
#include "hostenv/HostNames.h"
#include "hostenv/Registry.h"

Result<std::string> ReadStringValue(HKEY key, const char* valueName)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    // A value that cannot be queried counts as missing; empty data reads as "" whatever its type.
    if (::RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return std::string();
    std::vector<char> data(size + 1);  // the extra zero ends data stored without a terminator
    const LONG rc = ::RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS) return Status(Fault::RegistryRead, static_cast<unsigned long>(rc), valueName);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Status(Fault::RegistryType, ERROR_INVALID_DATA, valueName);
    return std::string(data.data());  // up to the first NUL, not expanded
}

Result<HostFolders> ReadHostKey(const std::optional<std::string>& pathParam, bool winlogon)
{
    HostFolders folders;
    folders.targetFolder = pathParam.value_or(std::string());

    // Older systems refuse the wider rights to a restricted user, so ask for less in turn.
    constexpr REGSAM kAccessTries[] = {KEY_READ, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                                       KEY_QUERY_VALUE};
    UniqueKey key;
    for (REGSAM access : kAccessTries)
        if (OpenMachineKey(HKEY_LOCAL_MACHINE, host::kHostKey, access, key) == ERROR_SUCCESS) break;
    if (!key) return folders;

    folders.keyOpened = true;
    const Result<std::string> path = ReadStringValue(key.get(), host::kPathValue);
    if (!path) return path.Failure();
    folders.hostFolder = *path;
    if (winlogon) {
        folders.targetFolder = folders.hostFolder + host::kWinlogonFolder;
    } else if (folders.targetFolder.empty()) {
        const Result<std::string> dataPath = ReadStringValue(key.get(), host::kDataPathValue);
        if (!dataPath) return dataPath.Failure();
        folders.targetFolder = *dataPath;
    }
    return folders;
}
