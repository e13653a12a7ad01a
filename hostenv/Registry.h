// The installer's registry: every key it reads or writes is in the view a 32-bit program sees
// (WOW6432Node on 64-bit Windows), named explicitly, so that the 64-bit test build reads and writes
// the same keys the shipped 32-bit stub does.
#pragma once

#include <windows.h>

#include <string>

#include "common/Status.h"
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

// A key of the installer's own (its journal, the package records), opened or made below parent in
// the installer's view so that only the system and the administrators can change it: a key it
// makes gets that security; a key found there must be no registry link and must already have it
// (see OnlyAdministratorsMayChange). Fails with Fault::Registry and the key's name (shown, with the
// reason) otherwise: a key that a standard user could have made or changed is never trusted.
Result<UniqueKey> OpenOwnKey(HKEY parent, const std::string& name, const std::string& shown);
// Whether a security descriptor leaves a key to the system and the administrators: owned by one of
// them, with a DACL that grants nobody else a right to change it or what is made below it (set a
// value, make a subkey or a link, delete, change its security or owner).
bool OnlyAdministratorsMayChange(PSECURITY_DESCRIPTOR descriptor);
