// The record of an installed package, which deployment tools detect: one key per package id in the
// installer's own key under HKEY_LOCAL_MACHINE (the 32-bit view, like the host's key), written as
// the last step of a successful run and undone with the rest of the run's changes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

inline constexpr char kPackagesKey[] = "SOFTWARE\\Marnholt\\Kavinto Package\\Packages";

struct PackageRecord {
    std::string fileName;              // the package file's name, without its folder
    std::string destination;           // the folder the files went to
    std::vector<std::string> entries;  // the entry names, in payload order
};

// The key of a package's record.
std::string PackageRecordKey(const std::string& id);
// Writes the record at PackageRecordKey(id), stamped with the time (UTC). Returns the system's
// code, ERROR_SUCCESS when every value was written.
LONG WritePackageRecord(const std::string& id, const PackageRecord& record);
