// The walk over a package's entries.
#include "pack/PayloadWalk.h"

// Walks a package's entries in stored order, letting a visitor take each one's data through
// EntryData, which notes that it was taken so that WalkEntries knows whether to read past it.
// Name, size and data are read in that order, and an entry's data must be behind the reader before
// the next name is read. The first failure ends the walk. CopyTo asks for no more data once the
// sink has failed, and then returns the sink's failure rather than the read's.
Status EntryData::CopyTo(ByteSink& sink)
{
    consumed_ = true;
    Status read = package_.ReadEntryData(static_cast<uint64_t>(size_), [&](const unsigned char* data, size_t n) {
        sink.Write(data, n);
        if (progress_) progress_();
        return sink.Failure().Ok();
    });
    return sink.Failure().Ok() ? read : sink.Failure();
}

Status EntryData::Skip()
{
    consumed_ = true;
    return package_.SkipEntry(size_, progress_);
}

WalkEnd WalkEntries(Package& package, int64_t count, unsigned codePage, EntryVisitor& visitor,
                    const EntryProgress& progress)
{
    WalkEnd end;
    for (int64_t number = 1; number <= count; ++number) {
        // Set before any read, so each early return names this entry; it is cleared after the
        // loop, so a failure in ReadEnd reports 0.
        end.failedEntry = number;
        EntryRead entry;
        entry.number = number;
        Result<std::string> name = package.ReadEntryName();
        if (!name) {
            end.failure = name.Failure();
            return end;
        }
        entry.name = end.lastName = *name;
        entry.nameProblem = CheckEntryName(entry.name, codePage);
        visitor.OnName(entry);
        const Result<int64_t> size = package.ReadEntrySize();
        if (!size) {
            end.failure = size.Failure();
            return end;
        }
        entry.size = *size;
        EntryData data(package, entry.size, progress);
        const Result<Next> next = visitor.OnEntry(entry, data);
        if (!next) {
            end.failure = next.Failure();
            return end;
        }
        if (*next == Next::Stop) {
            end.stopped = true;
            return end;
        }
        // A negative size cannot be read past; a large one can, as far as the data goes.
        if (entry.size < 0) {
            end.failure = CheckEntrySize(entry.size);
            return end;
        }
        if (!data.Consumed()) {
            if (Status read = package.ReadEntryData(static_cast<uint64_t>(entry.size), [&](const unsigned char*, size_t) {
                    if (progress) progress();
                    return true;
                });
                !read) {
                end.failure = read;
                return end;
            }
        } else if (!package.Failure().Ok()) {
            end.failure = package.Failure();
            return end;
        }
        ++end.entriesRead;
        end.dataBytes += static_cast<uint64_t>(entry.size);
    }
    end.failedEntry = 0;
    const Result<Package::Leftovers> leftovers = package.ReadEnd();
    if (!leftovers) end.failure = leftovers.Failure();
    else end.leftovers = *leftovers;
    return end;
}
