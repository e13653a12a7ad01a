// The installer's registry view.
#include "hostenv/Registry.h"

LONG OpenMachineKey(HKEY parent, const std::string& path, REGSAM access, UniqueKey& key)
{
    return ::RegOpenKeyExA(parent, path.c_str(), 0, access | kRegistryView, key.put());
}

LONG CreateMachineKey(HKEY parent, const std::string& path, REGSAM access, SECURITY_ATTRIBUTES* security,
                      UniqueKey& key)
{
    return ::RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, access | kRegistryView, security, key.put(), nullptr);
}

LONG DeleteMachineKeyTree(const std::string& path)
{
    // RegDeleteTree takes no view: the key's parent is opened in the view, and the key deleted below it.
    const size_t split = path.find_last_of('\\');
    UniqueKey parent;
    const std::string parentPath = split == std::string::npos ? std::string() : path.substr(0, split);
    if (const LONG rc = OpenMachineKey(HKEY_LOCAL_MACHINE, parentPath, KEY_ALL_ACCESS, parent); rc != ERROR_SUCCESS)
        return rc;
    return ::RegDeleteTreeA(parent.get(), path.substr(split + 1).c_str());
}
