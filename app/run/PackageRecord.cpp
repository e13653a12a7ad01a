// The installed package's record in the registry.
#include "app/run/PackageRecord.h"

#include <algorithm>
#include <tuple>

#include "common/Unique.h"
#include "hostenv/Registry.h"

namespace {

// The time as ISO 8601 in UTC: sortable, and read the same on every machine of a fleet. Written
// without the C library's formatted output, which would add its whole formatter to the stub.
std::string UtcNow()
{
    SYSTEMTIME t;
    ::GetSystemTime(&t);
    std::string text;
    auto put = [&](unsigned value, size_t digits, char after) {
        const std::string number = std::to_string(value);
        text += std::string(digits - std::min(digits, number.size()), '0') + number + after;
    };
    put(t.wYear, 4, '-');
    put(t.wMonth, 2, '-');
    put(t.wDay, 2, 'T');
    put(t.wHour, 2, ':');
    put(t.wMinute, 2, ':');
    put(t.wSecond, 2, 'Z');
    return text;
}

LONG SetText(HKEY key, const char* name, DWORD type, const std::string& data)
{
    return ::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>(data.size() + 1));
}

}  // namespace

std::string PackageRecordKey(const std::string& id) { return std::string(kPackagesKey) + "\\" + id; }

LONG WritePackageRecord(const std::string& id, const PackageRecord& record)
{
    UniqueKey key;
    LONG rc = CreateMachineKey(HKEY_LOCAL_MACHINE, PackageRecordKey(id), KEY_SET_VALUE, nullptr, key);
    if (rc != ERROR_SUCCESS) return rc;
    // REG_MULTI_SZ: each name ends with a NUL, the list with one more (SetText adds it).
    std::string entries;
    for (const std::string& name : record.entries) entries += name + '\0';
    if (record.entries.empty()) entries += '\0';
    for (const auto& [name, type, data] : {std::tuple{"FileName", DWORD{REG_SZ}, record.fileName},
                                           std::tuple{"Installed", DWORD{REG_SZ}, UtcNow()},
                                           std::tuple{"Destination", DWORD{REG_SZ}, record.destination},
                                           std::tuple{"Entries", DWORD{REG_MULTI_SZ}, entries}}) {
        rc = SetText(key.get(), name, type, data);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}
