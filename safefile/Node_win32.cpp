// The safe file layer's verbs on Windows (see Node.h). Names are opened relative to an open folder
// handle with NtCreateFile, and renamed, linked and deleted through the handle of the file itself,
// so no path is ever resolved again after it was judged. A name that the system followed to
// another place (Wine follows Unix links even with FILE_OPEN_REPARSE_POINT) is told by where the
// handle really leads.
#include "safefile/Node.h"

#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "safefile/FileIo.h"

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Rights {
    ACCESS_MASK access;
    ULONG share;
    ULONG options;
};

Rights RightsFor(Access access)
{
    switch (access) {
    case Access::Examine: return {FILE_READ_ATTRIBUTES, kShareAll, 0};
    case Access::Read: return {GENERIC_READ, FILE_SHARE_READ, FILE_SEQUENTIAL_ONLY};
    case Access::ReadMove: return {GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_SEQUENTIAL_ONLY};
    // FILE_LIST_DIRECTORY takes part in sharing (FILE_READ_ATTRIBUTES alone does not): without
    // delete sharing, nobody can rename or remove the folder while it is held.
    case Access::Hold: return {FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0};
    case Access::Own: return {FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0};
    case Access::Move: return {DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0};
    case Access::Place:
        return {DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, 0};
    case Access::Write: return {GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, 0, 0};
    case Access::Append: return {FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, 0};
    }
    return {FILE_READ_ATTRIBUTES, kShareAll, 0};
}

unsigned long DosCode(NTSTATUS status) { return ::RtlNtStatusToDosError(status); }

// NtCreateFile on a name relative to an open folder (or on a full NT path when folder is null).
NTSTATUS CreateRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, HANDLE& out, PSECURITY_DESCRIPTOR security = nullptr)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = text.MaximumLength = static_cast<USHORT>(std::min<size_t>(name.size() * sizeof(wchar_t), 0xFFFE));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK io{};
    out = INVALID_HANDLE_VALUE;
    HANDLE h = nullptr;
    const NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                           share, disposition,
                                           options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) out = h;
    return status;
}

bool IsMissingStatus(unsigned long code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Fills in what an open handle is; the volume is the folder's (a name below a folder is on its
// volume: a mount point on the way is a link, and refused). False (with node.code) when the
// system cannot tell. (GetFileInformationByHandle would ask for the volume every time, which
// costs milliseconds under Wine.)
bool Describe(Node& node, uint64_t volume)
{
    IO_STATUS_BLOCK io{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    LARGE_INTEGER index{};
    NTSTATUS status = ::NtQueryInformationFile(node.handle.get(), &io, &tag, sizeof tag, FileAttributeTagInformation);
    if (NT_SUCCESS(status))
        status = ::NtQueryInformationFile(node.handle.get(), &io, &standard, sizeof standard, FileStandardInformation);
    if (NT_SUCCESS(status))
        status = ::NtQueryInformationFile(node.handle.get(), &io, &index, sizeof index, FileInternalInformation);
    if (!NT_SUCCESS(status)) {
        node.code = DosCode(status);
        return false;
    }
    node.id = {volume, static_cast<uint64_t>(index.QuadPart)};
    node.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    node.links = standard.NumberOfLinks;
    node.readOnly = (tag.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))
        node.kind = NodeKind::Link;
    else if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        node.kind = NodeKind::Folder;
    else if (::GetFileType(node.handle.get()) == FILE_TYPE_DISK)
        node.kind = NodeKind::File;
    else
        node.kind = NodeKind::Other;
    return true;
}

// A node that is not opened for use: what it is, and the code a refusal reports.
Node Refused(NodeKind kind, unsigned long code)
{
    Node node;
    node.kind = kind;
    node.code = code;
    return node;
}

std::wstring Below(const std::wstring& folder, const std::wstring& name)
{
    return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A name in a folder: one part, nothing the system would read as a path or a stream.
bool IsPlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos;
}

// FILE_RENAME_INFORMATION and FILE_LINK_INFORMATION share this layout, which follows the pointer's
// size: the folder's handle after the flag, then the name's length and the name.
static_assert(offsetof(FILE_RENAME_INFO, FileName) == (sizeof(void*) == 4 ? 12 : 20), "the system's layout");
unsigned long SetName(const Node& file, const Node& toFolder, const std::wstring& toName, bool replace,
                      FILE_INFORMATION_CLASS what)
{
    if (!IsPlainName(toName)) return ERROR_INVALID_NAME;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + toName.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = toFolder.handle.get();
    info->FileNameLength = static_cast<DWORD>(toName.size() * sizeof(wchar_t));
    std::copy(toName.begin(), toName.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtSetInformationFile(file.handle.get(), &io, info, static_cast<ULONG>(buffer.size()), what);
    return NT_SUCCESS(status) ? 0 : DosCode(status);
}

// The security of a folder only administrators may change (see FolderRights); empty, with the
// system's code, when it could not be made.
UniqueLocal AdministratorsOnlyDescriptor(unsigned long& code)
{
    UniqueLocal descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
                                                                 SDDL_REVISION_1, descriptor.put(), nullptr)) {
        code = ::GetLastError();
    }
    return descriptor;
}

}  // namespace

Node OpenPath(const NativePath& path, Access access)
{
    const Rights rights = RightsFor(access);
    Node node;
    node.handle.reset(::CreateFileW(path.c_str(), rights.access, rights.share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!node.handle) {
        const DWORD code = ::GetLastError();
        return Refused(IsMissingStatus(code) ? NodeKind::Missing : NodeKind::Unknown, code);
    }
    // The volume tells files of different drives apart; a volume that cannot tell its serial
    // number (some drives under Wine) is volume 0.
    DWORD volume = 0;
    if (!::GetVolumeInformationByHandleW(node.handle.get(), nullptr, 0, &volume, nullptr, nullptr, nullptr, 0)) volume = 0;
    if (!Describe(node, volume)) return Refused(NodeKind::Unknown, node.code);
    node.path = FinalPathOf(node.handle.get());
    if (node.path.empty()) {
        const DWORD code = ::GetLastError();
        return Refused(NodeKind::Unknown, code);
    }
    if (node.kind == NodeKind::Other || node.kind == NodeKind::Link) return Refused(node.kind, RefusalCode(node.kind));
    return node;
}

namespace {

// The node at a name inside a held folder, opened or created (a link there is opened, not
// followed) and described; a refusal when it cannot be.
Node OpenRelative(const Node& folder, const NativePath& name, const Rights& rights, ULONG disposition, ULONG options,
                  PSECURITY_DESCRIPTOR security = nullptr)
{
    if (!IsPlainName(name)) return Refused(NodeKind::Unknown, ERROR_INVALID_NAME);
    HANDLE h;
    const NTSTATUS status =
        CreateRelative(folder.handle.get(), name, rights.access, rights.share, disposition, options, h, security);
    if (!NT_SUCCESS(status)) {
        const unsigned long code = DosCode(status);
        return Refused(IsMissingStatus(code) ? NodeKind::Missing : NodeKind::Unknown, code);
    }
    Node node;
    node.handle.reset(h);
    if (!Describe(node, folder.id.volume)) return Refused(NodeKind::Unknown, node.code);
    return node;
}

Node OpenDescribed(const Node& folder, const NativePath& name, Access access)
{
    const Rights rights = RightsFor(access);
    return OpenRelative(folder, name, rights, FILE_OPEN, rights.options);
}

}  // namespace

Node OpenBelow(const Node& folder, const NativePath& name, Access access)
{
    Node node = OpenDescribed(folder, name, access);
    if (!node) return node;
    if (node.kind == NodeKind::Link) return Refused(NodeKind::Link, LeadsElsewhere());
    if (node.kind == NodeKind::Other) return Refused(NodeKind::Other, RefusalCode(NodeKind::Other));
    // Opened where the name is, not where a link there leads.
    node.path = FinalPathOf(node.handle.get());
    if (!SamePath(node.path, Below(folder.path, name))) return Refused(NodeKind::Link, LeadsElsewhere());
    return node;
}

Node OpenKnownBelow(const Node& folder, const NativePath& name, const FileId& expected, Access access)
{
    Node node = OpenDescribed(folder, name, access);
    if (!node) return node;
    if (node.kind != NodeKind::File || !(node.id == expected)) return Refused(NodeKind::Link, LeadsElsewhere());
    return node;
}

Node CreateBelow(const Node& folder, const NativePath& name, NodeKind kind, Access access, FolderRights rights)
{
    const bool makeFolder = kind == NodeKind::Folder;
    // Full control for SYSTEM and the administrators, reading for users, handed down to everything
    // made inside; none of the folder's own.
    UniqueLocal security;
    if (makeFolder && rights == FolderRights::AdministratorsOnly) {
        unsigned long code = 0;
        security = AdministratorsOnlyDescriptor(code);
        if (!security) return Refused(NodeKind::Unknown, code);
    }
    Node node = OpenRelative(folder, name, RightsFor(makeFolder ? Access::Own : access), FILE_CREATE,
                             makeFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, security.get());
    if (!node) return node;
    // Made new below a held folder: it is where the name says.
    node.path = Below(folder.path, name);
    return node;
}

unsigned long Publish(const Node&) { return 0; }

unsigned long TakeFolderRights(const Node& placed, HandedDownRights& learnt)
{
    if (!learnt.descriptor.empty()) {
        if (::SetKernelObjectSecurity(placed.handle.get(), DACL_SECURITY_INFORMATION, learnt.descriptor.data())) return 0;
        const DWORD code = ::GetLastError();
        return code;
    }
    // An empty DACL, no longer protected: what remains is what the new folder hands down.
    ACL empty;
    if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
        const DWORD code = ::GetLastError();
        return code;
    }
    const DWORD code = ::SetSecurityInfo(placed.handle.get(), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &empty, nullptr);
    if (code != ERROR_SUCCESS) return code;
    // Not learnt when it cannot be read back: the next file works them out again.
    DWORD needed = 0;
    ::GetKernelObjectSecurity(placed.handle.get(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> descriptor(needed);
    if (needed > 0 && ::GetKernelObjectSecurity(placed.handle.get(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
        learnt.descriptor = std::move(descriptor);
    return 0;
}

unsigned long LinkBelow(const Node& file, const Node&, const NativePath&, const Node& toFolder, const NativePath& toName)
{
    if (const unsigned long code = FaultAt(NameChange::Link)) return code;
    return SetName(file, toFolder, toName, false, FileLinkInformation);
}

unsigned long RenameBelow(const Node& file, const Node&, const NativePath&, const Node& toFolder,
                          const NativePath& toName, bool replace)
{
    if (const unsigned long code = FaultAt(NameChange::Rename)) return code;
    return SetName(file, toFolder, toName, replace, FileRenameInformation);
}

unsigned long DeleteBelow(const Node& node, const Node&, const NativePath&)
{
    if (const unsigned long code = FaultAt(NameChange::Delete)) return code;
    FILE_DISPOSITION_INFO info{TRUE};
    if (::SetFileInformationByHandle(node.handle.get(), FileDispositionInfo, &info, sizeof info)) return 0;
    const DWORD code = ::GetLastError();
    return code;
}

std::optional<std::vector<NativePath>> NamesIn(const Node& folder)
{
    // Listed through the held handle itself: no second open (which the holding would refuse), no
    // path looked up again.
    std::vector<NativePath> names;
    std::vector<unsigned char> buffer(64 * 1024);
    for (FILE_INFO_BY_HANDLE_CLASS what = FileFullDirectoryRestartInfo;; what = FileFullDirectoryInfo) {
        if (!::GetFileInformationByHandleEx(folder.handle.get(), what, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NO_MORE_FILES) return names;
            return std::nullopt;
        }
        for (size_t at = 0;;) {
            const auto* item = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            const std::wstring name(item->FileName, item->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") names.push_back(name);
            if (item->NextEntryOffset == 0) break;
            at += item->NextEntryOffset;
        }
    }
}

namespace {

// SYSTEM, the Administrators group, and TrustedInstaller (the system's servicing account).
bool OwnedByTheSystem(HANDLE handle)
{
    PSID owner = nullptr;
    UniqueLocal descriptor;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          descriptor.put()) != ERROR_SUCCESS)
        return false;
    bool trusted = false;
    for (const WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
        BYTE sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof sid;
        trusted |= ::CreateWellKnownSid(type, nullptr, sid, &size) && ::EqualSid(owner, sid);
    }
    // NT SERVICE\TrustedInstaller: S-1-5-80 with the five sub-authorities of its service name's hash.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID installer = nullptr;
    if (::AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464, 0, 0,
                                   &installer)) {
        trusted |= ::EqualSid(owner, installer) != FALSE;
        ::FreeSid(installer);
    }
    return trusted;
}

}  // namespace

std::optional<NativePath> UntrustedLinkOnTheWay(const NativePath& path)
{
    const std::wstring full = FullPath(path);
    // The root: "C:\" or "\\server\share\", taken as it is.
    size_t rootLength = 0;
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        rootLength = 3;
    } else if (full.rfind(L"\\\\", 0) == 0) {
        const size_t share = full.find(L'\\', 2);
        const size_t end = share == std::wstring::npos ? std::wstring::npos : full.find(L'\\', share + 1);
        rootLength = end == std::wstring::npos ? full.size() : end + 1;
    }
    if (rootLength == 0) return path;
    std::wstring named = full.substr(0, rootLength);
    std::wstring where = named;  // where the parts so far lead
    for (size_t at = rootLength; at < full.size();) {
        size_t end = full.find(L'\\', at);
        if (end == std::wstring::npos) end = full.size();
        const std::wstring part = full.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        named = Below(named, part);
        const std::wstring expected = Below(where, part);
        // Opened itself where the system lets it (a junction or a link is then not followed), and
        // judged by where it leads.
        UniqueFile node(::CreateFileW(named.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!node) return named;
        FILE_ATTRIBUTE_TAG_INFO tag{};
        const bool reparse = ::GetFileInformationByHandleEx(node.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
                             (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        const std::wstring leads = WithoutLongPrefix(FinalPathOf(node.get()));
        if (!reparse && (leads.empty() || SamePath(leads, expected))) {
            where = expected;
            continue;
        }
        if (!OwnedByTheSystem(node.get())) return named;
        // A link of the system's: the next part is judged below where it leads.
        UniqueFile followed(::CreateFileW(named.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        where = followed ? WithoutLongPrefix(FinalPathOf(followed.get())) : leads;
        if (where.empty()) return named;
    }
    return std::nullopt;
}

bool SameName(const NativePath& a, const NativePath& b) { return SamePath(a, b); }

NativePath NameKey(const NativePath& name)
{
    std::wstring key(name);
    if (!key.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), key.data(),
                        static_cast<int>(key.size()), nullptr, nullptr, 0);
    return key;
}

unsigned long NotFoundCode() { return ERROR_PATH_NOT_FOUND; }
// A refused place reports that it may not be written.
unsigned long LeadsElsewhere() { return ERROR_ACCESS_DENIED; }
unsigned long InvalidNameCode() { return ERROR_INVALID_NAME; }
unsigned long NotAFolderCode() { return ERROR_PATH_NOT_FOUND; }
unsigned long AccessDeniedCode() { return ERROR_ACCESS_DENIED; }
unsigned long ExistsCode() { return ERROR_FILE_EXISTS; }
unsigned long RefusalCode(NodeKind kind) { return kind == NodeKind::Missing ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED; }
bool IsExistsCode(unsigned long code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }
bool IsLinkUnsupportedCode(unsigned long code)
{
    return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SAME_DEVICE ||
           code == ERROR_TOO_MANY_LINKS;
}
