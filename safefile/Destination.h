// Writing entries into a destination folder so that nothing lands outside it and nothing is left
// half done: not by a failure, not by a kill, whatever a user who can write there does meanwhile.
//
// Every folder an entry goes through is opened from the one above it, never through a link, and
// held for the run (the destination itself may be a link: it is judged by where it really is).
// Each entry is written into a staging folder of its own folder ("~kvpak-<random>"), closed, and
// identified again by its file id when the commit puts it in place by a rename. A file already at
// a final name is judged when the entry is staged and must still be that file at the commit; it
// is kept under a second name (a hard link, or moved aside where the volume has none) until the
// run finishes, so that a failure puts it back. With a journal, what a run needs to undo itself
// is kept before anything is made or renamed, and a later run can undo (or finish) it after a kill.
#pragma once

#include <memory>
#include <string>

#include "common/Status.h"
#include "safefile/FileIo.h"
#include "safefile/NativePath.h"

// Where a run keeps its record. A failure to keep it stops the run before the step it was kept for.
class JournalStore {
public:
    virtual ~JournalStore() = default;
    [[nodiscard]] virtual Status Keep(const std::string& record) = 0;  // replaces the record kept before
};

// The sink StageUnlessEqual gives: the entry's bytes, compared with the file already at its name
// until they differ, written from there on.
class EntrySink : public ByteSink {
public:
    // True while every byte so far was the old file's and, once the entry is whole, it is that file.
    virtual bool Unchanged() const = 0;
    // Why the file at the name is not the entry's bytes (for the log); nullptr while it may be.
    virtual const char* Difference() const = 0;
};

class Destination {
public:
    struct Options {
        bool createFolders = false;       // make missing folders below the destination (kvpak extract)
        JournalStore* journal = nullptr;  // none: a kill leaves the staging folders behind
        // An elevated run: the destination is reached only through links of the system's (see
        // UntrustedLinkOnTheWay in Node.h), never through one a user may have made; and the staging
        // is the administrators' alone (see CreateBelow), whoever may change the destination.
        bool elevated = false;
        bool keepFiles = false;  // refuse, not replace, a file at an entry's name (kvpak extract)
    };
    // Opens the destination folder and holds it. Fails (Fault::FileOpen) when it cannot be opened
    // or is not a folder, or, when elevated, a link on the way to it is not the
    // system's (the failure names that link).
    static Result<std::unique_ptr<Destination>> Open(const NativePath& folder, Options options);
    // Undoes whatever was not finished: staged files and staging folders go, a commit is rolled
    // back, folders made go (when empty).
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Starts an entry at a path relative to the destination (parts separated by kNativeSeparator;
    // "." parts add nothing): checks every folder on the way and what stands at the final name,
    // and creates the staged file. Fails (Fault::FileCreate with the system's code) when the path
    // is not below the destination, leads through a link or into a non-folder, when a link, a
    // folder or a read-only file (or, with keepFiles, any file) stands at the final name, or the
    // file cannot be made; or with
    // the journal's failure. The sink takes the entry's data until the next Stage or Commit.
    Result<OpenFileSink*> Stage(const NativePath& relative);
    // As Stage, for an entry of a known size whose final name may already hold exactly its bytes
    // (a package run again, or a new one that changes a few files): while a plain file with one
    // name and the entry's size stands there, the bytes are compared with it as they come. When
    // all are equal nothing is staged, kept or renamed for the entry and the file is left as it
    // is; at the first difference the entry is staged from there (the bytes before it are the old
    // file's, copied). A name an earlier entry of the run took is always staged, so that the
    // package's order decides as it does for Stage.
    Result<EntrySink*> StageUnlessEqual(const NativePath& relative, uint64_t size);
    // Puts every staged file in place, in the order staged. On any failure (a file's, or the
    // journal's) what was replaced so far is put back before it returns; FailedEntry() then tells
    // which entry, and PutBack() whether everything could be put back.
    Status Commit();
    // After a successful Commit: puts back what was there before it (a later step failed). False
    // when something could not be put back (it is then left under its kept name).
    bool Rollback();
    // After a successful Commit and every later step: drops what was replaced and the staging.
    void Finish();

    // Where the destination really is, links resolved (as the system names it).
    NativePath FinalPath() const;

    // Entries StageUnlessEqual found already in place (left alone).
    size_t LeftAlone() const;

    // Taking a package's files off again: the file at a path is removed at the commit when it
    // holds exactly the entry's bytes (a plain file with one name and the entry's size, compared
    // as the bytes come; Unchanged() then tells). It is held from the comparison on so that
    // nobody can change it, moved aside by the commit (kept until Finish, put back by an undo or
    // by the next run after a kill). Nothing at the path, another kind of file or other bytes:
    // nothing is removed (Difference() says why). A file that cannot be looked at fails.
    Result<EntrySink*> RemoveIfEqual(const NativePath& relative, uint64_t size);

    // The index (in staging order) of the entry whose commit failed.
    size_t FailedEntry() const { return failedEntry_; }
    // False when an undo (of a failed Commit, or Rollback) left something it could not put back:
    // the run's record must then stay for the next run.
    bool PutBack() const { return putBack_; }

    // What a run that was killed left, from the last record it kept: undone (its files taken back,
    // the replaced ones restored), or, with finish, finished (the replaced files dropped); its
    // staging folders are removed. Ok when nothing is left to do (also when the record cannot be
    // read); otherwise what blocked it (Fault::FileCreate with the path and the system's code: a
    // folder that could not be opened, a file that could not be put back), and the record must
    // stay for a later run. A folder the record names that cannot be opened stops the recovery
    // before it changes anything.
    static Status Recover(const std::string& record, bool finish);

    struct State;

private:
    explicit Destination(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    size_t failedEntry_ = 0;
    bool putBack_ = true;
};
