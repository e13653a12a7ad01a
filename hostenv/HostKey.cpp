// Reading the host's registry key and its string values, and deciding the destination folder.
#include "hostenv/HostKey.h"

#include <vector>

#include "common/Text.h"
#include "common/Unique.h"
#include "hostenv/HostNames.h"

namespace {

// The platform's own failure texts (code page 1252).
constexpr char kGetDataFailed[] = "Impossible d'obtenir les donn\xE9"
                                  "es pour '%s'";
constexpr char kInvalidType[] = "Type de donn\xE9"
                                "es incorrect pour '%s'";

[[noreturn]] void ThrowRegistryError(const char* format, const char* valueName, LONG code)
{
    throw RegistryError(FormatText(format, {valueName}), static_cast<unsigned long>(code));
}

}  // namespace

std::string ReadStringValue(HKEY key, const char* valueName)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    // A value that cannot be queried counts as missing; empty data reads as "" whatever its type.
    if (::RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return {};
    std::vector<char> data(size + 1);  // the extra zero ends data stored without a terminator
    const LONG rc = ::RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS) ThrowRegistryError(kGetDataFailed, valueName, rc);
    if (type != REG_SZ && type != REG_EXPAND_SZ) ThrowRegistryError(kInvalidType, valueName, ERROR_INVALID_DATA);
    return std::string(data.data());  // up to the first NUL, not expanded
}

HostFolders ReadHostKey(const std::optional<std::string>& pathParam, bool winlogon)
{
    HostFolders folders;
    folders.targetFolder = pathParam.value_or(std::string());

    // Older systems refuse the wider rights to a restricted user, so ask for less in turn.
    constexpr REGSAM kAccessTries[] = {KEY_READ, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                                       KEY_QUERY_VALUE};
    UniqueKey key;
    for (REGSAM access : kAccessTries) {
        HKEY opened = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, host::kHostKey, 0, access, &opened) == ERROR_SUCCESS) {
            key.reset(opened);
            break;
        }
    }
    if (!key) return folders;

    folders.keyOpened = true;
    folders.hostFolder = ReadStringValue(key.get(), host::kPathValue);
    if (winlogon)
        folders.targetFolder = folders.hostFolder + host::kWinlogonFolder;
    else if (folders.targetFolder.empty())
        folders.targetFolder = ReadStringValue(key.get(), host::kDataPathValue);
    return folders;
}
