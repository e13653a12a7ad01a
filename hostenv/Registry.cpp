// The installer's registry view.
#include "hostenv/Registry.h"

#include <sddl.h>

#include <vector>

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

namespace {

// The rights that change a key or what is made below it.
constexpr ACCESS_MASK kChangeRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// SYSTEM, the Administrators group, and CREATOR OWNER (an inheritable entry for whoever makes a
// subkey: only ever the installer here, once nobody else may make one).
bool IsTrusted(PSID sid)
{
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid}) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        if (::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer)) return true;
    }
    return false;
}

// A registry link (made with REG_OPTION_CREATE_LINK): it holds its target in this value.
bool IsLink(HKEY key)
{
    DWORD type = REG_NONE;
    return ::RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
           type == REG_LINK;
}

Status Judge(HKEY key, const std::string& shown)
{
    if (IsLink(key)) return Status(Fault::Registry, ERROR_ACCESS_DENIED, shown + " (a registry link)");
    DWORD size = 0;
    LONG rc = ::RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> descriptor(size ? size : 1);
    if (rc == ERROR_INSUFFICIENT_BUFFER)
        rc = ::RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    if (rc != ERROR_SUCCESS) return Status(Fault::Registry, static_cast<unsigned long>(rc), shown);
    if (!OnlyAdministratorsMayChange(descriptor.data()))
        return Status(Fault::Registry, ERROR_ACCESS_DENIED, shown + " (others than administrators may change it)");
    return {};
}

}  // namespace

bool OnlyAdministratorsMayChange(PSECURITY_DESCRIPTOR descriptor)
{
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !owner || !IsTrusted(owner)) return false;
    BOOL present = FALSE, daclDefaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted) || !present || !dacl)
        return false;  // no DACL: everybody may do anything
    ACL_SIZE_INFORMATION info{};
    if (!::GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries that deny only take away; the inheritable ones count too (they make the subkeys).
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // kinds of entries a key never needs
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kChangeRights) && !IsTrusted(&allowed->SidStart)) return false;
    }
    return true;
}

Result<UniqueKey> OpenOwnKey(HKEY parent, const std::string& name, const std::string& shown)
{
    UniqueLocal descriptor;
    // Full control for the system and the administrators, inherited by every subkey; nothing for
    // anybody else, not even reading (a record names files before they exist).
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA("O:BAD:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)",
                                                                SDDL_REVISION_1, descriptor.put(), nullptr)) {
        const DWORD code = ::GetLastError();
        return Status(Fault::Registry, code, shown);
    }
    SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueKey key;
        LONG rc = ::RegOpenKeyExA(parent, name.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS | kRegistryView, key.put());
        if (rc == ERROR_SUCCESS) {
            if (Status judged = Judge(key.get(), shown); !judged) return judged;
            return key;
        }
        if (rc != ERROR_FILE_NOT_FOUND) return Status(Fault::Registry, static_cast<unsigned long>(rc), shown);
        DWORD disposition = 0;
        rc = ::RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kRegistryView, &security, key.put(),
                               &disposition);
        if (rc != ERROR_SUCCESS) return Status(Fault::Registry, static_cast<unsigned long>(rc), shown);
        if (disposition == REG_CREATED_NEW_KEY) {
            // Set again on the key made: not every registry applies the security given at creation.
            rc = ::RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.get());
            if (rc != ERROR_SUCCESS) return Status(Fault::Registry, static_cast<unsigned long>(rc), shown);
            return key;
        }
        // Made by somebody else meanwhile: judged as found, without following it.
    }
    return Status(Fault::Registry, ERROR_ACCESS_DENIED, shown);
}
