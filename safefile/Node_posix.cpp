// The safe file layer's verbs on POSIX (see Node.h): every name is opened from the descriptor of
// the folder that holds it with O_NOFOLLOW; a file is renamed, linked or deleted by its name in
// that folder only after the name was found to lead to the very file judged (POSIX has no rename
// by descriptor, so that check and the act are two calls).
#include "safefile/Node.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// Carries out the folder-relative verbs with the *at calls and reports failures as errno values, 0
// meaning success. An open takes its flags from FlagsFor and ends in Opened, which makes a
// described Node of a descriptor, or a refusal without a handle. Link, rename and delete ask
// FaultAt, then StillThere, and only then act on the name. What CreateBelow makes stays private to
// its user until Publish widens the mode, using a umask read once and kept.
unsigned long Code(int error) { return static_cast<unsigned long>(error); }

// An inode number is unique only within its device, so the identity needs both.
FileId IdOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

NodeKind KindOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return NodeKind::File;
    if (S_ISDIR(st.st_mode)) return NodeKind::Folder;
    if (S_ISLNK(st.st_mode)) return NodeKind::Link;
    return NodeKind::Other;
}

Node Refused(NodeKind kind, unsigned long code)
{
    Node node;
    node.kind = kind;
    node.code = code;
    return node;
}

// Fills in what an open descriptor is.
bool Describe(Node& node)
{
    struct stat st {};
    if (::fstat(node.handle.get(), &st) != 0) {
        node.code = Code(errno);
        return false;
    }
    node.kind = KindOf(st);
    node.id = IdOf(st);
    node.size = static_cast<uint64_t>(st.st_size);
    node.links = static_cast<uint32_t>(st.st_nlink);
    return true;
}

// Callers add O_CLOEXEC and, below a held folder, O_NOFOLLOW. Write neither creates nor truncates;
// CreateBelow builds its own flags for a new file.
int FlagsFor(Access access)
{
    switch (access) {
    case Access::Examine:
    case Access::Move:
    case Access::Place: return O_PATH;  // the name's own node, a link included; nothing read or written
    case Access::Read:
    case Access::ReadMove: return O_RDONLY | O_NONBLOCK;  // a fifo never blocks the open
    case Access::Hold:
    // O_DIRECTORY makes a plain file fail with ENOTDIR, which Opened reports as NodeKind::File.
    case Access::Own: return O_RDONLY | O_DIRECTORY;
    case Access::Write: return O_WRONLY;
    case Access::Append: return O_WRONLY | O_APPEND | O_NONBLOCK;
    }
    return O_PATH;
}

// Turns the outcome of an open into a Node. The error is passed in because later calls may
// overwrite errno; parent and name serve only to look again at what stands there after a failure.
Node Opened(int fd, int error, bool nofollow, int parent, const std::string& name)
{
    Node node;
    if (fd < 0) {
        if (error == ENOENT) return Refused(NodeKind::Missing, Code(error));
        // A link (ELOOP), or a folder where a file was asked for and the other way round: say what
        // stands there.
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, nofollow ? AT_SYMLINK_NOFOLLOW : 0) == 0 && KindOf(st) != NodeKind::File &&
            KindOf(st) != NodeKind::Folder)
            return Refused(KindOf(st), RefusalCode(KindOf(st)));
        return Refused(error == ENOTDIR ? NodeKind::File : NodeKind::Unknown, Code(error));
    }
    node.handle.reset(fd);
    if (!Describe(node)) return Refused(NodeKind::Unknown, node.code);
    // O_PATH with O_NOFOLLOW opens a link itself without an error, so links have to be refused
    // here as well as after a failed open.
    if (node.kind == NodeKind::Link || node.kind == NodeKind::Other) return Refused(node.kind, RefusalCode(node.kind));
    // A file opened for reading without blocking reads as usual from here on.
    if (node.kind == NodeKind::File) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return node;
}

// The identity at a name now, without following a link.
bool StillThere(const Node& node, const Node& folder, const NativePath& name)
{
    struct stat st {};
    // The open descriptor keeps the inode from being given to another file, so an equal identity
    // means the same file.
    return ::fstatat(folder.handle.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IdOf(st) == node.id &&
           KindOf(st) == node.kind;
}

}  // namespace

Node OpenPath(const NativePath& path, Access access)
{
    const int fd = ::open(path.c_str(), FlagsFor(access) | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    Node node = Opened(fd, error, false, AT_FDCWD, path);
    if (node) {
        // The given path may be relative or lead through links. realpath allocates the resolved
        // one, which free must release; if it fails, the given path is kept.
        const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &::free);
        node.path = real ? real.get() : path;
    }
    return node;
}

Node OpenBelow(const Node& folder, const NativePath& name, Access access)
{
    // O_NOFOLLOW guards only the last part of a path, so a name with a slash could pass through a
    // link on the way.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Refused(NodeKind::Unknown, Code(EINVAL));
    const int fd = ::openat(folder.handle.get(), name.c_str(), FlagsFor(access) | O_NOFOLLOW | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    return Opened(fd, error, true, folder.handle.get(), name);
}

Node OpenKnownBelow(const Node& folder, const NativePath& name, const FileId& expected, Access access)
{
    Node node = OpenBelow(folder, name, access);
    if (node.kind == NodeKind::Missing) return node;
    // A failed open other than Missing, such as access denied, also ends here and is reported as
    // LeadsElsewhere.
    if (node.kind != NodeKind::File || !(node.id == expected)) {
        Node refused;
        refused.kind = NodeKind::Link;
        refused.code = LeadsElsewhere();
        return refused;
    }
    return node;
}

Node CreateBelow(const Node& folder, const NativePath& name, NodeKind kind, Access access, FolderRights)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Refused(NodeKind::Unknown, Code(EINVAL));
    if (kind == NodeKind::Folder) {
        if (::mkdirat(folder.handle.get(), name.c_str(), 0700) != 0) {
            const int error = errno;
            return Refused(error == ENOENT ? NodeKind::Missing : NodeKind::Unknown, Code(error));
        }
        // mkdirat returns no descriptor, so the new folder is opened by its name, without
        // following a link.
        return OpenBelow(folder, name, Access::Own);
    }
    const int mode = access == Access::Append ? O_WRONLY | O_APPEND : O_WRONLY;
    // O_EXCL fails with EEXIST when anything holds the name, a dangling link included;
    // IsExistsCode recognises that code in the refusal.
    const int fd = ::openat(folder.handle.get(), name.c_str(), mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        return Refused(error == ENOENT ? NodeKind::Missing : NodeKind::Unknown, Code(error));
    }
    Node node;
    node.handle.reset(fd);
    if (!Describe(node)) return Refused(NodeKind::Unknown, node.code);
    return node;
}

unsigned long Publish(const Node& made)
{
    // The umask can only be read by setting it; read once, before any thread of ours makes files.
    static const mode_t umask = [] {
        // The strict value keeps whatever is made before the old mask is back private to the user.
        const mode_t mask = ::umask(077);
        ::umask(mask);
        return mask;
    }();
    // fchmod does not apply the umask, so it is taken off here: with 022 a folder gets 0755 and a
    // file 0644.
    const mode_t mode = (made.kind == NodeKind::Folder ? 0777 : 0666) & ~umask;
    return ::fchmod(made.handle.get(), mode) == 0 ? 0 : Code(errno);
}

unsigned long TakeFolderRights(const Node&, HandedDownRights&) { return 0; }

unsigned long LinkBelow(const Node& file, const Node& fromFolder, const NativePath& fromName, const Node& toFolder,
                        const NativePath& toName)
{
    if (const unsigned long code = FaultAt(NameChange::Link)) return code;
    if (!StillThere(file, fromFolder, fromName)) return Code(ENOENT);
    // linkat fails with EEXIST when toName is taken, so it replaces nothing.
    if (::linkat(fromFolder.handle.get(), fromName.c_str(), toFolder.handle.get(), toName.c_str(), 0) == 0) return 0;
    return Code(errno);
}

unsigned long RenameBelow(const Node& file, const Node& fromFolder, const NativePath& fromName, const Node& toFolder,
                          const NativePath& toName, bool replace)
{
    if (const unsigned long code = FaultAt(NameChange::Rename)) return code;
    if (!StillThere(file, fromFolder, fromName)) return Code(ENOENT);
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (::renameat2(fromFolder.handle.get(), fromName.c_str(), toFolder.handle.get(), toName.c_str(), flags) == 0) return 0;
    const int error = errno;
    // Only EINVAL on a rename that may not replace goes on to the fallback; any other error, such
    // as EEXIST, is final.
    if (error != EINVAL || replace) return Code(error);
    // A file system that cannot rename without replacing: the name must be free just before.
    struct stat st {};
    // Not following a link here makes a dangling one count as a taken name.
    if (::fstatat(toFolder.handle.get(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Code(EEXIST);
    if (::renameat(fromFolder.handle.get(), fromName.c_str(), toFolder.handle.get(), toName.c_str()) == 0) return 0;
    return Code(errno);
}

unsigned long DeleteBelow(const Node& node, const Node& folder, const NativePath& name)
{
    if (const unsigned long code = FaultAt(NameChange::Delete)) return code;
    if (!StillThere(node, folder, name)) return Code(ENOENT);
    // unlinkat removes a folder only with AT_REMOVEDIR, and then only an empty one.
    if (::unlinkat(folder.handle.get(), name.c_str(), node.kind == NodeKind::Folder ? AT_REMOVEDIR : 0) == 0) return 0;
    return Code(errno);
}

std::optional<std::vector<NativePath>> NamesIn(const Node& folder)
{
    // A fresh open of "." has its own read position, and closedir can close it while the held
    // descriptor stays open.
    const int listed = ::openat(folder.handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds.
        if (listed >= 0) ::close(listed);
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    std::vector<NativePath> names;
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    if (errno != 0) return std::nullopt;
    return names;
}

std::optional<NativePath> UntrustedLinkOnTheWay(const NativePath&) { return std::nullopt; }

bool SameName(const NativePath& a, const NativePath& b) { return a == b; }
NativePath NameKey(const NativePath& name) { return name; }

unsigned long NotFoundCode() { return Code(ENOENT); }
unsigned long LeadsElsewhere() { return Code(ELOOP); }
unsigned long InvalidNameCode() { return Code(EINVAL); }
unsigned long NotAFolderCode() { return Code(ENOTDIR); }
unsigned long AccessDeniedCode() { return Code(EACCES); }
unsigned long ExistsCode() { return Code(EEXIST); }
unsigned long RefusalCode(NodeKind kind)
{
    switch (kind) {
    case NodeKind::Link: return Code(ELOOP);
    case NodeKind::Folder: return Code(EISDIR);
    case NodeKind::Missing: return Code(ENOENT);
    // A fifo, a socket or a device ends here, as NodeKind::Other.
    default: return Code(EPERM);
    }
}
// POSIX lets a system report either code for a folder that still has entries.
bool IsExistsCode(unsigned long code) { return code == Code(EEXIST) || code == Code(ENOTEMPTY); }
// EPERM is what Linux answers on a file system without hard links; EXDEV means the two folders lie
// on different file systems, and EMLINK that the file already has as many names as it may.
bool IsLinkUnsupportedCode(unsigned long code)
{
    return code == Code(EPERM) || code == Code(EXDEV) || code == Code(EMLINK) || code == Code(ENOTSUP) ||
           code == Code(EOPNOTSUPP) || code == Code(ENOSYS);
}
