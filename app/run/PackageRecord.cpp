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
    // GetSystemTime gives UTC, not local time, which is what the closing 'Z' of the text declares.
    SYSTEMTIME t;
    ::GetSystemTime(&t);
    std::string text;
    // Pads with zeros on the left, then adds the separator: 7 with two digits and 'T' gives "07T".
    // The min keeps the subtraction from wrapping round when a number has more digits than asked
    // for; it is then written whole.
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

// The length comes from size(), not from a search for a NUL, so the NULs inside a REG_MULTI_SZ
// list are kept. The extra byte is the string's own terminator, which ends a text or closes a
// list.
LONG SetText(HKEY key, const char* name, DWORD type, const std::string& data)
{
    return ::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>(data.size() + 1));
}

}  // namespace

// Upper-case digits are refused, so an id has one spelling. A name that passes holds no backslash
// either, so it cannot lead below the key it is appended to.
bool IsPackageId(const std::string& name)
{
    return name.size() == 64 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string PackageRecordKey(const std::string& id) { return std::string(kPackagesKey) + "\\" + id; }

// Stops at the first value that fails and leaves the earlier ones written; taking them back is
// left to the caller.
LONG WritePackageRecord(const std::string& id, const PackageRecord& record)
{
    UniqueKey key;
    LONG rc = CreateMachineKey(HKEY_LOCAL_MACHINE, PackageRecordKey(id), KEY_SET_VALUE, nullptr, key);
    if (rc != ERROR_SUCCESS) return rc;
    // REG_MULTI_SZ: each name ends with a NUL, the list with one more (SetText adds it).
    std::string entries;
    // The names "a" and "b" give a, NUL, b, NUL here, and SetText's last NUL makes five bytes.
    for (const std::string& name : record.entries) entries += name + '\0';
    // An empty list still needs two NULs: this one and the one from SetText.
    if (record.entries.empty()) entries += '\0';
    // The loop needs rows of one type, hence DWORD{...} around the type constants and std::string
    // for the data. ReadPackageRecords looks up "Destination" and "Entries" by these same names.
    for (const auto& [name, type, data] : {std::tuple{"FileName", DWORD{REG_SZ}, record.fileName},
                                           std::tuple{"Installed", DWORD{REG_SZ}, UtcNow()},
                                           std::tuple{"Destination", DWORD{REG_SZ}, record.destination},
                                           std::tuple{"Entries", DWORD{REG_MULTI_SZ}, entries}}) {
        rc = SetText(key.get(), name, type, data);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

namespace {

// A value of a record, of the type given; ERROR_SUCCESS or the system's code.
LONG ReadText(HKEY key, const char* name, DWORD type, std::string& text)
{
    // The flag makes RegGetValueA refuse a number or binary data with an error instead of handing
    // it over as text.
    const DWORD flags = type == REG_MULTI_SZ ? RRF_RT_REG_MULTI_SZ : RRF_RT_REG_SZ;
    // The size and the data are fetched by two calls, and another process may write in between.
    // Four rounds bound the retries; after that ERROR_MORE_DATA goes to the caller.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        LONG rc = ::RegGetValueA(key, nullptr, name, flags, nullptr, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        text.assign(size, '\0');
        rc = ::RegGetValueA(key, nullptr, name, flags, nullptr, text.data(), &size);
        if (rc == ERROR_MORE_DATA) continue;  // grown meanwhile
        if (rc != ERROR_SUCCESS) return rc;
        // Once the closing NULs are stripped, the list a, NUL, b, NUL, NUL is left as a, NUL, b,
        // so its last name has no terminator.
        text.resize(size);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

}  // namespace

RecordsRead ReadPackageRecords()
{
    RecordsRead read;
    UniqueKey packages;
    const LONG opened = OpenMachineKey(HKEY_LOCAL_MACHINE, kPackagesKey, KEY_READ, packages);
    if (opened == ERROR_FILE_NOT_FOUND) return read;  // no package recorded yet
    // Set before the result is examined, so that a failure returns with the key it concerns.
    read.key = std::string("HKEY_LOCAL_MACHINE\\") + kPackagesKey;
    if (opened != ERROR_SUCCESS) {
        read.code = opened;
        return read;
    }
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        const LONG rc = ::RegEnumKeyExA(packages.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) continue;  // a name longer than any id: not a record
        StoredRecord record;
        record.id.assign(name, length);
        // Subkeys with other names are passed over and do not fail the reading.
        if (!IsPackageId(record.id)) continue;
        read.key = std::string("HKEY_LOCAL_MACHINE\\") + PackageRecordKey(record.id);
        UniqueKey key;
        std::string destination, entries;
        LONG failed = rc;
        if (failed == ERROR_SUCCESS) failed = OpenMachineKey(HKEY_LOCAL_MACHINE, PackageRecordKey(record.id), KEY_QUERY_VALUE, key);
        // Each step runs only if the one before succeeded, so the first error is the one reported.
        if (failed == ERROR_SUCCESS) failed = ReadText(key.get(), "Destination", REG_SZ, record.destination);
        if (failed == ERROR_SUCCESS) failed = ReadText(key.get(), "Entries", REG_MULTI_SZ, entries);
        if (failed != ERROR_SUCCESS) {
            // Records read before this one are still in the result, so a caller must look at code
            // before using the list.
            read.code = failed;
            return read;
        }
        // With a, NUL, b the first name ends at 1 and the next starts at 2. No NUL follows there,
        // so min turns npos into the size, 3, and "b" is taken whole. Empty pieces are skipped.
        for (size_t at = 0; at < entries.size();) {
            const size_t end = std::min(entries.find('\0', at), entries.size());
            if (end > at) record.entries.push_back(entries.substr(at, end - at));
            at = end + 1;
        }
        read.records.push_back(std::move(record));
    }
    // No key is left named once everything was read.
    read.key.clear();
    return read;
}
