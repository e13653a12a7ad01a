// The builder's inputs: regular files opened for reading (never a device, a fifo or a folder,
// whose reading might not end), texts of bounded size, and the tree of files to pack below --root,
// walked without following any link. Paths are given as GivenPath (the text shown, the path used);
// failures are Error with English texts that name the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/Console.h"
#include "builder/PackWriter.h"
#include "builder/Patterns.h"
#include "common/Status.h"
#include "safefile/FileIo.h"
#include "safefile/Node.h"

// A regular file opened for reading.
class InputFile : public ByteSource {
public:
    // By a path given on the command line (a link there is followed). Throws Error when it cannot
    // be opened or is not a regular file; what names the file's role in messages ("the stub").
    static std::unique_ptr<InputFile> Open(const GivenPath& path, const std::string& what);
    // A file opened for reading (Access::Read); shown names it in messages.
    InputFile(Node file, std::string shown);

    uint64_t Position() const override { return position_; }
    uint64_t Size() const { return size_; }
    const FileId& Identity() const { return identity_; }
    const std::string& Shown() const { return shown_; }

protected:
    // Reads no further than the size the file had when it was opened. A failure is Fault::System
    // naming the file ("cannot read ...", the system's code).
    Result<size_t> Get(void* dst, size_t n) override;
    Status MoveTo(uint64_t offset) override;

private:
    Status ReadFailure() const;
    FileSource source_;
    std::string shown_;
    uint64_t size_;
    FileId identity_;
    uint64_t position_ = 0;
};

// The whole of an opened file; refused when larger than most bytes (what names it in the message:
// "the welcome file"). Throws Error.
std::string ReadWhole(InputFile& file, uint64_t most, const std::string& what);

// What stands at a path, a link at its end not followed.
enum class PathKind { Missing, RegularFile, Folder, Link, Other };
PathKind KindOf(const std::filesystem::path& path);
// The regular file a path leads to (links followed): which file, and its size; or nullopt.
struct ExistingFile {
    FileId identity;
    uint64_t size = 0;
};
std::optional<ExistingFile> RegularFileAt(const std::filesystem::path& path);

// The files to pack. Every file must lie below the root: folders on the way are walked from the
// root one by one, and a symbolic link (or junction) met anywhere below the root is refused, as is
// anything that is neither a regular file nor a folder. The root itself may be a link.
class InputTree {
public:
    // Opens the root folder; names are converted to the code page the package stores them in.
    // Files that an exclude pattern matches (below the root) are left out.
    InputTree(const GivenPath& root, unsigned codePage, const std::vector<std::string>& excludes = {});
    ~InputTree();
    InputTree(const InputTree&) = delete;
    InputTree& operator=(const InputTree&) = delete;

    // A file, or a folder with every file below it (those sorted by their stored names).
    void Add(const GivenPath& path);
    // The entries so far; each opens its file again through the root when it is packed, and
    // refuses a file that is no longer the one found.
    const std::vector<PackEntry>& Entries() const { return entries_; }
    // True when the file is among the inputs.
    bool Holds(const FileId& file) const;
    // The files to pack that are usually packed by mistake, a line for each kind: how many, the
    // first of them and the --exclude that leaves them out.
    std::vector<std::string> Warnings() const;
    // Opens every file to pack once and reads its first bytes, so that a file that cannot be read
    // is named as such before anything is compressed. Throws Error naming it.
    void CheckReadable() const;

    // One file found below the root.
    struct Found {
        std::vector<std::filesystem::path> parts;  // below the root, as the system names them
        uint64_t size = 0;
        FileId identity;
    };
    struct Walker;

private:
    PackEntry EntryFor(const Found& found) const;
    static PathParts PartsOf(const std::vector<std::filesystem::path>& path);

    struct Unwanted {
        const UnwantedKind* kind;
        size_t count;
        std::string first;  // as shown
    };

    GivenPath root_;
    std::filesystem::path rootAbsolute_;  // lexically, against the working folder
    unsigned codePage_;
    std::shared_ptr<Walker> walker_;  // shared with the entries' open functions
    std::vector<PackEntry> entries_;
    std::vector<Found> found_;
    std::vector<PathPattern> excludes_;
    std::vector<Unwanted> unwanted_;  // in the order first met
};
