// Writing entries into a destination folder so that nothing lands outside it and nothing is left
// half done, whatever links a user who can write there has planted.
//
// Every folder an entry goes through must be a real folder below the destination: not a link,
// junction or mount point, judged by where its open handle really leads (the destination itself
// may be a link: it is judged by where it really is). Each entry is written to a new file beside
// its final name; Commit then puts all of them in place, each by a rename, which replaces a link
// or a hard link at the final name itself and never writes through it. A failure while putting
// them in place restores what was there; what was never committed is removed.
#pragma once

#include <memory>
#include <string>

#include "safefile/FileIo.h"

// A path as the platform's file calls take it: UTF-16 with backslashes on Windows, UTF-8 with
// slashes elsewhere. (std::filesystem::path would do, but it brings the locale machinery into the
// installer, which is shipped in every package.)
#ifdef _WIN32
using NativePath = std::wstring;
constexpr wchar_t kNativeSeparator = L'\\';
#else
using NativePath = std::string;
constexpr char kNativeSeparator = '/';
#endif

class Destination {
public:
    struct Options {
        bool createFolders = false;  // make missing folders below the destination (kvpak extract)
    };
    // Opens the destination folder and holds it. Throws FileOpenError when it cannot be opened
    // or is not a folder.
    Destination(const NativePath& folder, Options options);
    ~Destination();  // removes what was staged and not committed, and folders it made
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Starts an entry at a path relative to the destination (its parts separated by
    // kNativeSeparator; "." parts add nothing): checks every folder on the way and creates a new
    // file beside the
    // final name. Throws FileCreateError with the system's code when the path is not below the
    // destination, leads through a link or into a non-folder, or the file cannot be made. The
    // sink takes the entry's data until the next Stage or Commit.
    OpenFileSink& Stage(const NativePath& relative);
    // Puts every staged file in place, in the order staged. On a failure, what was replaced so
    // far is restored and FileCreateError is thrown; FailedEntry() then tells which entry.
    void Commit();
    // After a successful Commit: puts back what was there before it (a later step failed).
    void Rollback();
    // After a successful Commit and every later step: drops the files that were replaced.
    void Finish();

    // The index (in staging order) of the entry whose commit failed.
    size_t FailedEntry() const { return failedEntry_; }

    struct State;  // platform handles and the staged entries

private:
    std::unique_ptr<State> state_;
    size_t failedEntry_ = 0;
};
