// What a run keeps so that a later run can undo it, or finish it, after a kill: the destination's
// record and the registry values it changes with what they held before. It is kept in the
// registry, under keys that only the system and administrators may change (hostenv/Registry.h's
// OpenOwnKey): the destination may be writable by anybody, so a record kept there could be forged
// to make an elevated run rename or delete files; and a key that a standard user could have made
// or changed is trusted neither to keep a journal nor to be acted on.
#pragma once

#include <memory>
#include <string>

#include "app/run/RunLog.h"
#include "common/Status.h"
#include "common/Unique.h"
#include "safefile/Destination.h"

// Its failures are Fault::Registry with the key or value as subject and the registry's code.
class RunJournal : public JournalStore {
public:
    // The journal's keys: opened, judged, or made with the installer's security.
    struct Keys {
        UniqueKey package;  // ...\Kavinto Package (the package records live below it too)
        UniqueKey runs;     // ...\Kavinto Package\Runs
    };
    static Result<Keys> OpenKeys();

    // Undoes (or finishes) every run whose process has ended without closing its journal; each run
    // found is told in a line of the log. A run that cannot be put right whole keeps its journal for the next
    // run, and its failure (what blocked it: Fault::FileCreate with a path, or Fault::Registry) is
    // returned once every run was tried.
    static Status RecoverInterrupted(const Keys& keys, RunLog& log);

    // Makes the run's own key below Runs.
    static Result<std::unique_ptr<RunJournal>> Begin(const Keys& keys);
    // The destination's record.
    Status Keep(const std::string& record) override;
    // The registry values about to be changed, with what they hold (RegistryChanges::Record).
    Status KeepRegistry(const std::string& record);
    // Everything is in place: from here on a later run finishes this one instead of undoing it.
    Status Finishing();
    // The run has ended, finished or undone: nothing is left to do.
    void Close();

private:
    RunJournal(UniqueKey runs, UniqueKey key, std::string name)
        : runs_(std::move(runs)), key_(std::move(key)), name_(std::move(name))
    {
    }
    UniqueKey runs_;
    UniqueKey key_;
    std::string name_;
};
