// The one walk over a package's entries, from the first name to the end of the stream: the
// installer extracts with it and kvpak verifies, lists and extracts with it, so that both read a
// package the same way. The caller judges each entry; the walk reads, names what failed where, and
// checks the end.
#pragma once

#include <cstdint>
#include <string>

#include "common/CodePage.h"
#include "common/Status.h"
#include "pack/EntryName.h"
#include "pack/Package.h"
#include "safefile/FileIo.h"

struct EntryRead {
    int64_t number = 0;  // from 1
    std::string name;    // as stored
    int64_t size = 0;
    NameProblem nameProblem = NameProblem::None;  // judged in the walk's code page
};

// An entry's data, consumed at most once; what the visitor leaves is skipped by the walk.
class EntryData {
public:
    EntryData(Package& package, int64_t size, const EntryProgress& progress)
        : package_(package), size_(size), progress_(progress)
    {
    }
    // Writes the data into sink; the sink's failure, or the stream's.
    Status CopyTo(ByteSink& sink);
    // Hands the data to each(data, n) piece by piece.
    template <class Each>
    Status Read(Each&& each)
    {
        consumed_ = true;
        return package_.ReadEntryData(static_cast<uint64_t>(size_), [&](const unsigned char* data, size_t n) {
            each(data, n);
            if (progress_) progress_();
            return true;
        });
    }
    // Drops the data; a size the reader's skip refuses fails first (CheckEntrySize).
    Status Skip();
    bool Consumed() const { return consumed_; }

private:
    Package& package_;
    int64_t size_;
    const EntryProgress& progress_;
    bool consumed_ = false;
};

enum class Next { Continue, Stop };

class EntryVisitor {
public:
    virtual ~EntryVisitor() = default;
    // The entry's name was read (its size not yet).
    virtual void OnName(const EntryRead&) {}
    // Name and size read: the visitor consumes the data (or leaves it), and goes on, stops the walk
    // here, or fails it. A negative size ends the walk after this call, whatever it answers: no
    // data can be read past it.
    virtual Result<Next> OnEntry(const EntryRead& entry, EntryData& data) = 0;
};

struct WalkEnd {
    // Ok when every entry was read and the payload read to its end and checked (or the visitor
    // stopped the walk); otherwise the first failure, the visitor's own or the package's.
    Status failure;
    bool stopped = false;      // the visitor stopped the walk
    int64_t failedEntry = 0;   // the entry being read when it failed; 0 in the header or after the last entry
    std::string lastName;      // the name most recently read (the previous entry's while a name is read)
    int64_t entriesRead = 0;   // entries read whole
    uint64_t dataBytes = 0;    // their sizes, added
    Package::Leftovers leftovers;  // what followed the last entry, ignored
};

// Reads count entries (the header already read) and the end of the payload.
WalkEnd WalkEntries(Package& package, int64_t count, unsigned codePage, EntryVisitor& visitor,
                    const EntryProgress& progress = {});
