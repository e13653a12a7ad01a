// Registry values remembered before a run changes them, and put back.
#include "app/run/RegistryChanges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/Unique.h"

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
        DWORD got = static_cast<DWORD>(data.size());
        const LONG rc = ::RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(data.data()), &got);
        if (rc == ERROR_MORE_DATA) {
            data.resize(got);
            continue;
        }
        if (rc != ERROR_SUCCESS) return value;
        data.resize(got);
        value.existed = true;
        value.type = type;
        value.data = std::move(data);
        break;
    }
    return value;
}

std::vector<std::string> ValueNames(HKEY key)
{
    std::vector<std::string> names;
    std::string name(16384, '\0');  // the longest value name
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(name.size());
        if (::RegEnumValueA(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), length);
    }
    return names;
}

// The record: a length-prefixed text for every field.
void Put(std::string& out, const std::string& text)
{
    const uint32_t n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    out += text;
}

bool Get(const std::string& in, size_t& pos, std::string& text)
{
    if (pos + 4 > in.size()) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t{static_cast<unsigned char>(in[pos + i])} << (8 * i);
    pos += 4;
    if (n > in.size() - pos) return false;
    text.assign(in, pos, n);
    pos += n;
    return true;
}

bool UndoKey(const RegistryChanges::Key& key)
{
    if (!key.existed) {
        const LONG rc = ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.path.c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    UniqueKey opened;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.path.c_str(), 0, KEY_ALL_ACCESS, opened.put()) != ERROR_SUCCESS)
        return false;
    bool complete = true;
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
            const LONG rc = ::RegDeleteValueA(opened.get(), value.name.c_str());
            complete &= rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
        }
    }
    return complete;
}

}  // namespace

void RegistryChanges::RememberValues(const std::string& keyPath, const std::vector<std::string>& names)
{
    Key key;
    key.path = keyPath;
    UniqueKey opened;
    key.existed = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, opened.put()) == ERROR_SUCCESS;
    for (const std::string& name : names) {
        if (std::any_of(key.values.begin(), key.values.end(), [&](const Value& v) { return v.name == name; })) continue;
        Value value;
        value.name = name;
        if (key.existed) value = ReadValue(opened.get(), name);
        key.values.push_back(std::move(value));
    }
    keys_.push_back(std::move(key));
}

void RegistryChanges::RememberKey(const std::string& keyPath)
{
    Key key;
    key.path = keyPath;
    key.whole = true;
    UniqueKey opened;
    key.existed = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
    if (key.existed)
        for (const std::string& name : ValueNames(opened.get())) key.values.push_back(ReadValue(opened.get(), name));
    keys_.push_back(std::move(key));
}

std::string RegistryChanges::Record() const
{
    std::string out;
    for (const Key& key : keys_) {
        Put(out, key.path);
        Put(out, std::string{static_cast<char>(key.existed), static_cast<char>(key.whole)});
        Put(out, std::to_string(key.values.size()));
        for (const Value& v : key.values) {
            Put(out, v.name);
            Put(out, std::string{static_cast<char>(v.existed)});
            Put(out, std::to_string(v.type));
            Put(out, v.data);
        }
    }
    return out;
}

bool RegistryChanges::Undo() const
{
    bool complete = true;
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) complete &= UndoKey(*it);
    return complete;
}

bool RegistryChanges::Undo(const std::string& record)
{
    RegistryChanges changes;
    size_t pos = 0;
    while (pos < record.size()) {
        Key key;
        std::string flags, count;
        if (!Get(record, pos, key.path) || !Get(record, pos, flags) || flags.size() != 2 || !Get(record, pos, count))
            return false;
        key.existed = flags[0] != 0;
        key.whole = flags[1] != 0;
        const unsigned long n = std::strtoul(count.c_str(), nullptr, 10);
        for (unsigned long i = 0; i < n; ++i) {
            Value v;
            std::string existed, type;
            if (!Get(record, pos, v.name) || !Get(record, pos, existed) || existed.size() != 1 || !Get(record, pos, type) ||
                !Get(record, pos, v.data))
                return false;
            v.existed = existed[0] != 0;
            v.type = static_cast<DWORD>(std::strtoul(type.c_str(), nullptr, 10));
            key.values.push_back(std::move(v));
        }
        changes.keys_.push_back(std::move(key));
    }
    return changes.Undo();
}
