// What a run keeps so that a later run can undo it, or finish it, after a kill: the destination's
// record and the registry values it changes with what they held before. It is kept in the
// registry, under a key only administrators can read or write: the destination may be writable by
// anybody, so a record kept there could be forged to make an elevated run rename or delete files.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/Status.h"
#include "common/Unique.h"
#include "safefile/Destination.h"

// Its failures are Fault::Registry with the key or value as subject and the registry's code.
class RunJournal : public JournalStore {
public:
    // Makes the run's key.
    static Result<std::unique_ptr<RunJournal>> Begin();
    // The destination's record.
    Status Keep(const std::string& record) override;
    // The registry values about to be changed, with what they hold (RegistryChanges::Record).
    Status KeepRegistry(const std::string& record);
    // Everything is in place: from here on a later run finishes this one instead of undoing it.
    Status Finishing();
    // The run has ended, finished or undone: nothing is left to do.
    void Close();

    // Undoes (or finishes) every run whose process has ended without closing its journal; each
    // run found is told in a line.
    static void RecoverInterrupted(const std::function<void(const std::string&)>& tell);

private:
    RunJournal(UniqueKey key, std::string name) : key_(std::move(key)), name_(std::move(name)) {}
    UniqueKey key_;
    std::string name_;
};
