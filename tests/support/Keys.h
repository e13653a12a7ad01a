// For tests of the installer's trust in keys: a key of the installer's registry view made with the
// owner and DACL a test gives (SDDL), as a user or a careless installer could leave it.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "common/Unique.h"
#include "hostenv/Registry.h"

// Made (or opened) below parent, then given the security: set after the fact, for Wine keeps
// the default security of a key whatever RegCreateKeyEx is given.
inline UniqueKey MakeKeyWithSecurity(HKEY parent, const std::string& path, const char* sddl)
{
    UniqueKey key;
    EXPECT_EQ(CreateMachineKey(parent, path, KEY_ALL_ACCESS, nullptr, key), ERROR_SUCCESS) << path;
    UniqueLocal descriptor;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, descriptor.put(), nullptr))
        << sddl;
    SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
    if (std::string(sddl).rfind("O:", 0) == 0) parts |= OWNER_SECURITY_INFORMATION;
    EXPECT_EQ(::RegSetKeySecurity(key.get(), parts, descriptor.get()), ERROR_SUCCESS) << path << " " << sddl;
    return key;
}
