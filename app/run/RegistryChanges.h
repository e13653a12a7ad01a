// Registry values a run changes, each remembered with what it held before, so that a failure (or
// the next run, after a kill) puts back exactly what was there: the old type and data of a value
// that was replaced, nothing where there was nothing, and the values of other packages untouched.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class RegistryChanges {
public:
    // Remembers what the named values of a key of HKEY_LOCAL_MACHINE hold now, before the run
    // changes them. A key that does not exist is remembered as missing: undoing removes it.
    void RememberValues(const std::string& keyPath, const std::vector<std::string>& names);
    // Remembers a whole key (every value), for a key the run writes anew.
    void RememberKey(const std::string& keyPath);

    // What was remembered, for the run's journal.
    std::string Record() const;
    // Puts every remembered value back, the last remembered first. False when one could not be.
    bool Undo() const;
    // From a record a journal kept: only keys and value types that allowed(key path, type) takes
    // are put back; a record that names anything else, or cannot be read whole, changes nothing
    // and gives false.
    using Allowed = bool (*)(const std::string& keyPath, DWORD type);
    static bool Undo(const std::string& record, Allowed allowed);
    // Puts back the one key remembered at keyPath (nothing when none was).
    bool UndoKeyAt(const std::string& keyPath) const;

    struct Value {
        std::string name;
        bool existed = false;
        DWORD type = REG_NONE;
        std::string data;
    };
    struct Key {
        std::string path;
        bool existed = false;
        bool whole = false;         // every value of the key was remembered: others go on undo
        std::vector<Value> values;
    };

private:
    std::vector<Key> keys_;
};
