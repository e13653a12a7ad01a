// The few things each platform does for the safe file layer: open what stands at a name inside a
// held folder without following a link, create, link, rename and delete there, list a folder.
// Everything that decides (what may be touched, in which order, how to undo it) is written once
// above these verbs, in Destination and Walk; Node_win32.cpp and Node_posix.cpp only carry them
// out. On Windows every verb works relative to an open folder handle (as openat does), so a folder
// renamed or replaced by a link above it changes nothing; folders are held with access that takes
// part in sharing and without delete sharing, so that nobody can rename or remove them meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Unique.h"
#include "safefile/NativePath.h"

#ifdef _WIN32
using UniqueNode = UniqueFile;  // a HANDLE
#else
using UniqueNode = UniqueFd;  // a descriptor
#endif

// Which file a handle leads to: the same file has the same identity, whatever its names.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

// What stands at a name. Link: a symbolic link, a junction or a mount point (or, under Wine, a name
// that the system followed somewhere else). Other: a device, a fifo, a socket or anything else that
// is neither a plain file nor a folder. Neither is ever opened for use. Unknown: something that
// could not be opened or looked at (in use, access denied; the code tells).
enum class NodeKind { Missing, File, Folder, Link, Other, Unknown };

// How a node is opened.
enum class Access {
    Examine,  // only to look at it; shares everything
    Read,     // a file's bytes
    ReadMove, // a file's bytes, then a rename through this handle; nobody else can write it meanwhile
    Hold,     // a folder kept for the run: list it and work inside it; nobody can rename or delete it
    Own,      // a folder the layer made itself: held, and removable through this handle
    Move,     // a file to rename, link or delete through this handle; nobody else can meanwhile
    Place,    // as Move, for a staged file that then takes its new folder's rights (TakeFolderRights)
    Write,    // a new file's bytes (CreateBelow), or the end of an existing one (Append)
    Append,
};

// An open file or folder and what it is. The handle is open only for File and Folder.
struct Node {
    NodeKind kind = NodeKind::Missing;
    UniqueNode handle;
    FileId id;
    uint64_t size = 0;
    uint32_t links = 0;      // the file's names (hard links)
    bool readOnly = false;   // the read-only attribute (Windows)
    unsigned long code = 0;  // Missing, Link, Other: the system's code that a refusal reports
    // Where it really is: on Windows for every open node ("\\?\C:\..."), which tells a followed
    // link from the name itself; on POSIX for nodes opened by OpenPath (an absolute path).
    NativePath path;
    explicit operator bool() const { return static_cast<bool>(handle); }
};

// The node at a path given by a person (a destination, a root, an input file): a link there is
// followed. Missing, Other and Unknown come back with the system's code.
Node OpenPath(const NativePath& path, Access access);

// A path given by a person that leads through links (a link, junction or mount point on the way,
// or a name the system followed elsewhere, the last part included): the first of them whose owner
// is neither SYSTEM, the Administrators nor TrustedInstaller, as the system tells its owner (on
// Windows; elsewhere nothing is judged). nullopt when there is none. A part that cannot be looked
// at counts as such a link.
std::optional<NativePath> UntrustedLinkOnTheWay(const NativePath& path);

// The node at a name inside a held folder, never through a link.
Node OpenBelow(const Node& folder, const NativePath& name, Access access);

// The file at a name inside a held folder when it is the very file judged before (its identity
// known), for acting on it through this handle; otherwise refused with LeadsElsewhere(), Missing
// when nothing stands there. (Cheaper than OpenBelow: the identity settles where it leads.)
Node OpenKnownBelow(const Node& folder, const NativePath& name, const FileId& expected, Access access);

// A new file (opened for Access::Write, or Access::Append) or a new folder (opened as Access::Own)
// at a name inside a held folder. Nothing is made when anything stands there: the result then
// carries the system's "exists" code. On POSIX only the process's user may reach it (0700, 0600)
// until Publish: another user cannot change a file between its write and its rename.
// On Windows a folder made AdministratorsOnly has rights of its own instead of its folder's:
// SYSTEM and the administrators have full control, users may only read (what an elevated run
// stages there cannot be changed before it is put in place, whoever may change the destination).
enum class FolderRights { Inherited, AdministratorsOnly };
Node CreateBelow(const Node& folder, const NativePath& name, NodeKind kind, Access access = Access::Write,
                 FolderRights rights = FolderRights::Inherited);
// Gives a node made by CreateBelow the rights of anything the process makes (POSIX: 0777 or 0666
// less the umask). 0 or the system's code; nothing to do on Windows, where a node takes the rights
// its folder hands down.
unsigned long Publish(const Node& made);
// A file renamed out of a staging folder (opened with Access::Place) keeps the staging's rights on
// Windows: this gives it those its new folder hands down, as if it had been made there. 0 or the
// system's code; nothing to do on POSIX, where a file's mode goes with it.
// The system works them out from the folder for the first file placed in it (a walk to the folder
// and its rights for every file, slow); they are learnt from that file and given as they are to
// the next ones placed in the same folder, which the same run owns: the same rights.
struct HandedDownRights {
    std::vector<unsigned char> descriptor;  // the first file's, once it took them; empty before
};
unsigned long TakeFolderRights(const Node& placed, HandedDownRights& learnt);

// A file opened with Access::Move, at fromName in fromFolder: gets a second name (a hard link) in
// toFolder, or is renamed there. Both return 0 or the system's code. LinkBelow never replaces;
// RenameBelow replaces what stands at toName only when replace is true, and then replaces that
// name itself (a link there is replaced, never followed).
unsigned long LinkBelow(const Node& file, const Node& fromFolder, const NativePath& fromName, const Node& toFolder,
                        const NativePath& toName);
unsigned long RenameBelow(const Node& file, const Node& fromFolder, const NativePath& fromName, const Node& toFolder,
                          const NativePath& toName, bool replace);
// Deletes a file opened with Access::Move, or an empty folder opened with Access::Own, that stands
// at name in folder. 0 or the system's code.
unsigned long DeleteBelow(const Node& node, const Node& folder, const NativePath& name);

// The names in a held folder (without "." and ".."); nullopt when it cannot be listed.
std::optional<std::vector<NativePath>> NamesIn(const Node& folder);

// Whether two names in one folder are the same name: ignoring case on Windows, byte for byte
// elsewhere.
bool SameName(const NativePath& a, const NativePath& b);
// A key for a name under which SameName names are equal.
NativePath NameKey(const NativePath& name);

// The system's codes the layer's own decisions report.
unsigned long NotFoundCode();      // a folder on the way is missing
unsigned long LeadsElsewhere();    // a link, or a file that is not the one judged before
unsigned long InvalidNameCode();   // a name that is not a name below the folder
unsigned long NotAFolderCode();    // a file where a folder is needed
unsigned long AccessDeniedCode();  // a read-only file, a folder or a device where a file goes
unsigned long RefusalCode(NodeKind kind);  // what stands at a name, refused
unsigned long ExistsCode();        // a file that may not be replaced
bool IsExistsCode(unsigned long code);
bool IsLinkUnsupportedCode(unsigned long code);  // the volume takes no hard links

// The tests of the failure paths build this layer with KV_FAULT_POINTS: each verb that changes a
// name (link, rename, delete) asks the hook first, and fails with the code it answers (0: go on).
// The shipped program has no hook.
enum class NameChange { Link, Rename, Delete };
#ifdef KV_FAULT_POINTS
inline unsigned long (*nameChangeFault)(NameChange change) = nullptr;
inline unsigned long FaultAt(NameChange change) { return nameChangeFault ? nameChangeFault(change) : 0; }
#else
constexpr unsigned long FaultAt(NameChange) { return 0; }
#endif
