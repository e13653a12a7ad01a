// Writing entries into a destination folder on POSIX (see Destination.h). Every folder is opened
// from the one above it with O_NOFOLLOW, so no path is ever resolved through a link; files are
// created with O_EXCL | O_NOFOLLOW beside their final names and put in place by renameat.
//
// Descriptors stay few whatever the number of entries: the root and the folder used last are held
// open; a staged file is closed as soon as the next one starts. A folder is found again from the
// root when needed, and must then be the very folder (device and inode) seen the first time.
#include "safefile/Destination.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/Unique.h"
#include "common/PackErrors.h"

namespace {


unsigned long Code(int error) { return static_cast<unsigned long>(error); }

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// What stands at a name in a folder: nothing, a regular file that a rename may replace or move,
// or anything else (a link, a folder, a device, a fifo, a socket), which is never touched.
enum class AtName { Nothing, RegularFile, Other };

struct Found {
    AtName kind = AtName::Nothing;
    Identity identity;
    int refusal = 0;  // for Other: the code a refusal reports
};

Found WhatIsAt(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int code = errno;
        return {code == ENOENT ? AtName::Nothing : AtName::Other, {}, code};
    }
    if (S_ISREG(st.st_mode)) return {AtName::RegularFile, IdentityOf(st), 0};
    const int refusal = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EPERM;
    return {AtName::Other, IdentityOf(st), refusal};
}

// Opens a folder below another without following a link; -1 with the code otherwise (a link
// reports ELOOP, whatever open itself said).
int OpenFolderAt(int parent, const std::string& name, int& code)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    code = errno;
    if (code == ENOTDIR && WhatIsAt(parent, name).refusal == ELOOP) code = ELOOP;
    return -1;
}

constexpr size_t kRootFolder = 0;

}  // namespace

struct Destination::State {
    struct Folder {
        std::vector<std::string> parts;  // below the root; empty for the root itself
        Identity identity;
    };
    struct Entry {
        size_t folder;
        std::string name;    // the final name in the folder
        std::string shown;   // the path failures name
        std::string staged;  // the staged file's name in the folder
        Identity stagedIdentity;
        std::string backup;  // what stood at the final name, kept under this name; empty: nothing
        Identity backupIdentity;
        bool backupIsLink = false;  // the backup is a second name: the final name was never moved
        bool placed = false;
    };

    Options options;
    std::string shownRoot;
    UniqueFd root;
    std::vector<Folder> folders;             // kRootFolder first
    std::map<std::string, size_t> byPath;    // relative path ("a/b") -> index in folders
    std::vector<size_t> madeFolders;         // in the order made
    std::vector<Entry> entries;
    size_t openFolder = kRootFolder;         // the folder held open besides the root
    UniqueFd openFolderFd;
    UniqueFd stagedFile;                     // the file being written, closed when the next starts
    std::unique_ptr<OpenFileSink> sink;
    unsigned counter = 0;

    std::string TempName(const char* kind)
    {
        return "~kvpak-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + kind;
    }

    // Closes the file being written; a failure to close is a failure to write it.
    void CloseStaged()
    {
        sink.reset();
        const int fd = stagedFile.release();
        if (fd >= 0 && ::close(fd) != 0) {
            const int code = errno;
            throw StreamWriteError(Code(code));
        }
    }

    // The descriptor of a known folder, found again from the root when it is not the one held
    // open. -1 with the code when it is gone, or is no longer the folder seen first.
    int FolderFd(size_t index, int& code)
    {
        if (index == kRootFolder) return root.get();
        if (index == openFolder && openFolderFd) return openFolderFd.get();
        UniqueFd at;
        std::string path;
        for (const std::string& part : folders[index].parts) {
            path += (path.empty() ? "" : "/") + part;
            UniqueFd next(OpenFolderAt(at ? at.get() : root.get(), part, code));
            if (!next) return -1;
            struct stat st {};
            if (::fstat(next.get(), &st) != 0) return code = errno, -1;
            if (!(IdentityOf(st) == folders[byPath.at(path)].identity)) return code = ENOENT, -1;
            at = std::move(next);
        }
        openFolder = index;
        openFolderFd = std::move(at);
        return openFolderFd.get();
    }

    // The folder of an entry: every folder on the way opened from the one above it, made when
    // missing and allowed, and remembered by identity.
    size_t FolderFor(const std::vector<std::string>& parts, const std::string& shown)
    {
        size_t index = kRootFolder;
        for (size_t depth = 0; depth < parts.size(); ++depth) {
            const std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth) + 1);
            const std::string path = Join(prefix);
            int code = 0;
            if (auto known = byPath.find(path); known != byPath.end()) {
                index = known->second;
                if (FolderFd(index, code) < 0) throw FileCreateError(shown, Code(code));
                continue;
            }
            const int parentFd = FolderFd(index, code);
            if (parentFd < 0) throw FileCreateError(shown, Code(code));
            const std::string& part = parts[depth];
            bool made = false;
            UniqueFd fd(OpenFolderAt(parentFd, part, code));
            if (!fd && code == ENOENT && options.createFolders) {
                if (::mkdirat(parentFd, part.c_str(), 0777) != 0) {
                    code = errno;
                    throw FileCreateError(shown, Code(code));
                }
                made = true;
                fd.reset(OpenFolderAt(parentFd, part, code));
            }
            if (!fd) throw FileCreateError(shown, Code(code));
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) {
                code = errno;
                throw FileCreateError(shown, Code(code));
            }
            index = folders.size();
            folders.push_back({prefix, IdentityOf(st)});
            byPath.emplace(path, index);
            if (made) madeFolders.push_back(index);
            openFolder = index;
            openFolderFd = std::move(fd);
        }
        return index;
    }

    // Puts back what the placed entries replaced, newest first; best effort.
    void Restore()
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (!it->placed) continue;
            it->placed = false;
            int code = 0;
            const int fd = FolderFd(it->folder, code);
            if (fd < 0) continue;
            if (!it->backup.empty()) {
                // The old file takes its name back; the rename drops the new one.
                const Found kept = WhatIsAt(fd, it->backup);
                if (kept.kind == AtName::RegularFile && kept.identity == it->backupIdentity)
                    ::renameat(fd, it->backup.c_str(), fd, it->name.c_str());
                it->backup.clear();
            } else {
                const Found at = WhatIsAt(fd, it->name);
                if (at.kind == AtName::RegularFile && at.identity == it->stagedIdentity)
                    ::unlinkat(fd, it->name.c_str(), 0);
            }
        }
    }

    // Removes staged files that were never put in place, then the folders made (when empty).
    void RemoveLeftovers()
    {
        sink.reset();
        stagedFile.reset();
        for (const Entry& entry : entries) {
            if (entry.placed) continue;
            int code = 0;
            const int fd = FolderFd(entry.folder, code);
            if (fd < 0) continue;
            const Found at = WhatIsAt(fd, entry.staged);
            if (at.kind == AtName::RegularFile && at.identity == entry.stagedIdentity)
                ::unlinkat(fd, entry.staged.c_str(), 0);
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            const std::vector<std::string>& parts = folders[*it].parts;
            const std::vector<std::string> above(parts.begin(), parts.end() - 1);
            int code = 0;
            const int parentFd = FolderFd(above.empty() ? kRootFolder : byPath.at(Join(above)), code);
            if (parentFd < 0) continue;
            const Found at = WhatIsAt(parentFd, parts.back());
            if (at.kind == AtName::Other && at.identity == folders[*it].identity)
                ::unlinkat(parentFd, parts.back().c_str(), AT_REMOVEDIR);  // only when empty
        }
        madeFolders.clear();
    }

    static std::string Join(const std::vector<std::string>& parts)
    {
        std::string path;
        for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
        return path;
    }
};

Destination::Destination(const NativePath& folder, Options options) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.options = options;
    s.shownRoot = folder;
    // The destination itself may be a link: it is followed, and everything below it is not.
    s.root.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!s.root || ::fstat(s.root.get(), &st) != 0) {
        const int code = errno;
        throw FileOpenError(folder, Code(code));
    }
    s.folders.push_back({{}, IdentityOf(st)});
}

Destination::~Destination()
{
    try {
        state_->RemoveLeftovers();
    } catch (...) {
        // Best effort: only memory can run out here, and nothing more can be done.
    }
}

OpenFileSink& Destination::Stage(const NativePath& relative)
{
    State& s = *state_;
    s.CloseStaged();
    const std::string shown = s.shownRoot + (s.shownRoot.empty() || s.shownRoot.back() == '/' ? "" : "/") + relative;
    std::vector<std::string> parts;
    for (size_t start = 0, end; start <= relative.size(); start = end + 1) {
        end = std::min(relative.find(kNativeSeparator, start), relative.size());
        std::string part = relative.substr(start, end - start);
        if (part == ".") continue;  // "here" adds nothing to the path
        // A relative path of real names only: nothing empty (a leading separator, a doubled one)
        // and nothing that climbs.
        if (part.empty() || part == "..") throw FileCreateError(shown, Code(EINVAL));
        parts.push_back(std::move(part));
    }
    if (parts.empty()) throw FileCreateError(shown, Code(EINVAL));
    const std::string name = parts.back();
    parts.pop_back();
    const size_t folder = s.FolderFor(parts, shown);
    int code = 0;
    const int folderFd = s.FolderFd(folder, code);
    if (folderFd < 0) throw FileCreateError(shown, Code(code));

    // What stands at the final name must be a regular file that a rename can replace: found now,
    // before anything is written.
    const Found at = WhatIsAt(folderFd, name);
    if (at.kind == AtName::Other) throw FileCreateError(shown, Code(at.refusal));

    State::Entry entry{folder, name, shown, s.TempName(".tmp"), {}, {}, {}, false, false};
    UniqueFd file(::openat(folderFd, entry.staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
        const int error = errno;
        throw FileCreateError(shown, Code(error));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        const int error = errno;
        ::unlinkat(folderFd, entry.staged.c_str(), 0);
        throw FileCreateError(shown, Code(error));
    }
    entry.stagedIdentity = IdentityOf(st);
    s.entries.push_back(std::move(entry));
    s.stagedFile = std::move(file);
    s.sink = std::make_unique<OpenFileSink>(s.stagedFile.get());
    return *s.sink;
}

void Destination::Commit()
{
    State& s = *state_;
    s.CloseStaged();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        State::Entry& entry = s.entries[i];
        int code = 0;
        const int fd = s.FolderFd(entry.folder, code);
        if (fd >= 0) {
            // What stands at the final name is kept under another name first: as a second link
            // (the final name never goes missing), or moved aside where links cannot be made.
            const Found at = WhatIsAt(fd, entry.name);
            if (at.kind == AtName::Other) {
                code = at.refusal;  // it changed since it was staged
            } else if (at.kind == AtName::RegularFile) {
                const std::string backup = s.TempName(".old");
                if (::linkat(fd, entry.name.c_str(), fd, backup.c_str(), 0) == 0) {
                    entry.backupIsLink = true;
                } else if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOTSUP ||
                           errno == EOPNOTSUPP || errno == ENOSYS) {
                    if (::renameat(fd, entry.name.c_str(), fd, backup.c_str()) != 0) code = errno;
                } else {
                    code = errno;
                }
                if (code == 0) {
                    entry.backup = backup;
                    entry.backupIdentity = at.identity;
                }
            }
            if (code == 0 && ::renameat(fd, entry.staged.c_str(), fd, entry.name.c_str()) != 0) code = errno;
            if (code != 0 && !entry.backup.empty()) {
                if (entry.backupIsLink)
                    ::unlinkat(fd, entry.backup.c_str(), 0);
                else
                    ::renameat(fd, entry.backup.c_str(), fd, entry.name.c_str());
                entry.backup.clear();
            }
        }
        if (code != 0) {
            s.Restore();
            failedEntry_ = i;
            throw FileCreateError(entry.shown, Code(code));
        }
        entry.placed = true;
    }
}

void Destination::Rollback() { state_->Restore(); }

void Destination::Finish()
{
    State& s = *state_;
    for (State::Entry& entry : s.entries) {
        if (entry.backup.empty()) continue;
        int code = 0;
        const int fd = s.FolderFd(entry.folder, code);
        if (fd < 0) continue;
        const Found at = WhatIsAt(fd, entry.backup);
        if (at.kind == AtName::RegularFile && at.identity == entry.backupIdentity) ::unlinkat(fd, entry.backup.c_str(), 0);
    }
    s.entries.clear();
    s.madeFolders.clear();
}
