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

// A record as another run reads it.
struct StoredRecord {
    std::string id;
    std::string destination;
    std::vector<std::string> entries;
};
// Every package's record. A record whose destination or entries cannot be read fails the whole
// (the system's code, and the key), so that nobody's files are taken for nobody's.
struct RecordsRead {
    LONG code = ERROR_SUCCESS;
    std::string key;
    std::vector<StoredRecord> records;
};
RecordsRead ReadPackageRecords();

// A package id: the payload's SHA-256 in 64 lower-case hexadecimal digits.
bool IsPackageId(const std::string& name);
// The key of a package's record.
std::string PackageRecordKey(const std::string& id);
// Writes the record at PackageRecordKey(id), stamped with the time (UTC). Returns the system's
// code, ERROR_SUCCESS when every value was written.
LONG WritePackageRecord(const std::string& id, const PackageRecord& record);
