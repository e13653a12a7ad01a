// Registry values remembered before a run changes them, and put back.
#include "app/run/RegistryChanges.h"

#include <algorithm>
#include <cstdint>

#include "common/Record.h"
#include "common/Unique.h"
#include "hostenv/Registry.h"

namespace {

// A value's type and data; nullopt-like (existed false) when it is not there.
RegistryChanges::Value ReadValue(HKEY key, const std::string& name)
{
    RegistryChanges::Value value;
    value.name = name;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return value;
    std::string data(size, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        // In and out: the buffer's room goes in, the data's true size comes back.
        DWORD got = static_cast<DWORD>(data.size());
        const LONG rc = ::RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(data.data()), &got);
        if (rc == ERROR_MORE_DATA) {
            // The value grew since its size was asked for; the call has put the size now needed
            // into got.
            data.resize(got);
            continue;
        }
        if (rc != ERROR_SUCCESS) return value;
        // The bytes are kept as read, closing NULs included, so that UndoKey can write back the
        // same data with the same length.
        data.resize(got);
        value.existed = true;
        value.type = type;
        value.data = std::move(data);
        break;
    }
    return value;
}

// Gathers the names into a list first, because UndoKey deletes values while going through them,
// and deleting during an enumeration by index would make it skip some.
std::vector<std::string> ValueNames(HKEY key)
{
    std::vector<std::string> names;
    std::string name(16384, '\0');  // the longest value name
    for (DWORD i = 0;; ++i) {
        // Reset in each round, since the call replaces it with the length of the name it returned.
        DWORD length = static_cast<DWORD>(name.size());
        if (::RegEnumValueA(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

// Opens each record that Record() writes; Undo refuses one that begins otherwise. A change to the
// record's layout needs a new mark, or older records would be misread.
constexpr char kRecordMagic[] = "KVR2";

bool UndoKey(const RegistryChanges::Key& key)
{
    if (!key.existed) {
        // The key was not there before, so it goes with everything below it. One already gone
        // counts as undone, which lets an undo that was cut short be repeated.
        const LONG rc = DeleteMachineKeyTree(key.path);
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    // A key the run removed (a package's record taken off) is made again.
    UniqueKey opened;
    if (CreateMachineKey(HKEY_LOCAL_MACHINE, key.path, KEY_ALL_ACCESS, nullptr, opened) != ERROR_SUCCESS)
        return false;
    // A failure is noted but does not stop the work: the remaining values are still put back, and
    // the result tells whether all of it succeeded.
    bool complete = true;
    // For a key remembered whole, a value not on the list was added afterwards and is deleted.
    // Otherwise unlisted values are left alone, as they may belong to others.
    if (key.whole) {
        for (const std::string& name : ValueNames(opened.get()))
            if (std::none_of(key.values.begin(), key.values.end(),
                             [&](const RegistryChanges::Value& v) { return v.name == name; }))
                complete &= ::RegDeleteValueA(opened.get(), name.c_str()) == ERROR_SUCCESS;
    }
    for (const RegistryChanges::Value& value : key.values) {
        if (value.existed) {
            complete &= ::RegSetValueExA(opened.get(), value.name.c_str(), 0, value.type,
                                         reinterpret_cast<const BYTE*>(value.data.data()),
                                         static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
        } else {
            // Absence is the state wanted here, so a value that was never written, as when the run
            // stopped before reaching it, counts as put back.
            const LONG rc = ::RegDeleteValueA(opened.get(), value.name.c_str());
            complete &= rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
        }
    }
    return complete;
}

}  // namespace

// Has to be called before the values are changed, as it reads what the registry holds at that
// moment.
void RegistryChanges::RememberValues(const std::string& keyPath, const std::vector<std::string>& names)
{
    Key key;
    key.path = keyPath;
    UniqueKey opened;
    key.existed = OpenMachineKey(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE, opened) == ERROR_SUCCESS;
    for (const std::string& name : names) {
        // A name given twice is remembered once.
        if (std::any_of(key.values.begin(), key.values.end(), [&](const Value& v) { return v.name == name; })) continue;
        Value value;
        value.name = name;
        // Without the key, the values stay marked as not existing, and UndoKey removes the key
        // itself without looking at them.
        if (key.existed) value = ReadValue(opened.get(), name);
        key.values.push_back(std::move(value));
    }
    keys_.push_back(std::move(key));
}

void RegistryChanges::RememberKey(const std::string& keyPath)
{
    Key key;
    key.path = keyPath;
    // Marks the list as complete, which is what permits UndoKey to delete the values missing from
    // it.
    key.whole = true;
    UniqueKey opened;
    key.existed = OpenMachineKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ, opened) == ERROR_SUCCESS;
    if (key.existed)
        for (const std::string& name : ValueNames(opened.get())) key.values.push_back(ReadValue(opened.get(), name));
    keys_.push_back(std::move(key));
}

// Layout: the mark, the number of keys, then for each key its path, two flags, the number of
// values and the values. The static Undo reads the fields in this same order, so the two must
// change together.
std::string RegistryChanges::Record() const
{
    RecordWriter w;
    for (const char* c = kRecordMagic; *c; ++c) w.U8(static_cast<unsigned char>(*c));
    w.U64(keys_.size());
    for (const Key& key : keys_) {
        w.Text(key.path);
        w.U8(key.existed ? 1 : 0);
        w.U8(key.whole ? 1 : 0);
        w.U64(key.values.size());
        for (const Value& v : key.values) {
            w.Text(v.name);
            w.U8(v.existed ? 1 : 0);
            w.U64(v.type);
            w.Text(v.data);
        }
    }
    return w.Take();
}

bool RegistryChanges::Undo() const
{
    bool complete = true;
    // Backwards, so that the oldest memory wins. If a value held 1, was remembered, became 2 and
    // was remembered again, the undo writes 2 and then 1.
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) complete &= UndoKey(*it);
    return complete;
}

// Entries for other paths are not touched, and a path that was not remembered gives true.
bool RegistryChanges::UndoKeyAt(const std::string& keyPath) const
{
    bool complete = true;
    for (const Key& key : keys_)
        if (key.path == keyPath) complete &= UndoKey(key);
    return complete;
}

// Works in two passes: the whole record is read and checked into a local object, and only then is
// the registry written. A refusal at any point before that leaves the registry as it was.
bool RegistryChanges::Undo(const std::string& record, Allowed allowed)
{
    RegistryChanges changes;
    RecordReader r(record);
    for (const char* c = kRecordMagic; *c; ++c)
        if (r.U8() != static_cast<unsigned char>(*c)) return false;
    // A key takes up at least one byte, so a count above the bytes left cannot be genuine. The
    // limit keeps a damaged count from driving the loop.
    const size_t keyCount = r.Below(r.Left() + 1);
    for (size_t k = 0; k < keyCount && r.Ok(); ++k) {
        Key key;
        key.path = r.Text<char>();
        key.existed = r.U8() != 0;
        key.whole = r.U8() != 0;
        const size_t valueCount = r.Below(r.Left() + 1);
        for (size_t i = 0; i < valueCount && r.Ok(); ++i) {
            Value v;
            v.name = r.Text<char>();
            v.existed = r.U8() != 0;
            // 2^32 is the first number a DWORD cannot hold, so the cast loses nothing.
            v.type = static_cast<DWORD>(r.Below(uint64_t{1} << 32));
            v.data = r.Text<char>();
            // Only a value that existed is written back with its type, so only then is the type
            // judged; for the others the check of the key below is enough.
            if (v.existed && !allowed(key.path, v.type)) return false;
            key.values.push_back(std::move(v));
        }
        // Judges the path itself, with REG_NONE standing for no particular type. Without this, a
        // key with no values, or only absent ones, would be removed or changed unchecked.
        if (!allowed(key.path, REG_NONE)) return false;
        changes.keys_.push_back(std::move(key));
    }
    // Bytes left over, like a record cut short, mean it was not read as it was written, so nothing
    // from it is applied.
    if (!r.AtEnd()) return false;
    return changes.Undo();
}
