// Writing entries into a destination folder on Win32 (see Destination.h).
#include "safefile/Destination.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Unique.h"
#include "common/PackErrors.h"

namespace {

// What a refused path reports: the place may not be written.
constexpr DWORD kLeadsElsewhere = ERROR_ACCESS_DENIED;

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

struct CaseInsensitiveLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                      TRUE) == CSTR_LESS_THAN;
    }
};

bool FileInfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return ::GetFileInformationByHandle(h, &info) != FALSE; }

// What stands at a name: nothing, a file of the folder itself that a rename may move or replace,
// or anything else: a folder, a read-only file, or a link (whose target must never be moved or
// deleted through it; Wine follows file links even for a rename or a delete).
enum class AtName { Nothing, PlainFile, Other };

AtName WhatIsAt(const std::wstring& path)
{
    UniqueFile h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? AtName::Nothing : AtName::Other;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FileInfo(h.get(), info)) return AtName::Other;
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((info.dwFileAttributes & kNotPlain) || !SamePath(FinalPathOf(h.get()), path)) return AtName::Other;
    return AtName::PlainFile;
}

// Renames an open file to a full path: the file that was checked is the one that moves, whatever
// happened to its name meanwhile.
bool RenameByHandle(HANDLE file, const std::wstring& path)
{
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::copy(path.begin(), path.end(), info->FileName);
    return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

bool DeleteByHandle(HANDLE file)
{
    FILE_DISPOSITION_INFO info{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != FALSE;
}

using NameSet = std::set<std::wstring, CaseInsensitiveLess>;

// The names in a folder (long and short), read once: a name that is not among them needs no check
// of its own when staged. None when the folder cannot be listed.
std::optional<NameSet> NamesIn(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    UniqueFind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoStandard, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return std::nullopt;
    NameSet names;
    do {
        names.insert(found.cFileName);
        if (found.cAlternateFileName[0]) names.insert(found.cAlternateFileName);
    } while (::FindNextFileW(find.get(), &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
    return names;
}

}  // namespace

struct Destination::State {
    struct Folder {
        UniqueFile handle;  // held without delete sharing: the folder cannot be renamed or replaced
        std::wstring path;  // where it really is
        std::optional<NameSet> names;  // what it held when first used, if it could be listed
        bool listed = false;

        // Whether something may stand at a name: the listing is a hint that saves a lookup per
        // new name; what is really there is decided again when the entry is put in place.
        bool MayHold(const std::wstring& name)
        {
            if (!listed) {
                names = NamesIn(path);
                listed = true;
            }
            return !names || names->count(name) != 0;
        }
    };
    struct Entry {
        Folder* folder;
        std::wstring name;    // the final name in the folder
        UniqueFile file;      // the staged file, held (unshared) until it is in place, then closed
        std::wstring backup;  // the name the replaced file was moved to; empty when there was none
        bool placed = false;
    };

    Options options;
    Folder root;
    std::map<std::wstring, Folder, CaseInsensitiveLess> folders;  // below the root, by relative path
    std::vector<std::wstring> madeFolders;                         // in the order made
    std::vector<Entry> entries;
    std::unique_ptr<OpenFileSink> sink;
    unsigned counter = 0;

    std::wstring TempName(const wchar_t* kind)
    {
        // (std::to_wstring would bring the C library's wide printf into the installer.)
        const std::string digits = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
        return L"~kvpak-" + std::wstring(digits.begin(), digits.end()) + kind;
    }

    // Opens a folder with the reparse point itself, not its target, and checks that it is a real
    // folder exactly where it was expected.
    Folder OpenFolder(const std::wstring& path, const std::wstring& shown)
    {
        Folder folder;
        folder.handle.reset(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder.handle) {
            DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) code = ERROR_PATH_NOT_FOUND;  // a folder of the path is missing
            throw FileCreateError(NarrowPath(shown), code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!FileInfo(folder.handle.get(), info)) throw FileCreateError(NarrowPath(shown), ::GetLastError());
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) throw FileCreateError(NarrowPath(shown), ERROR_PATH_NOT_FOUND);
        folder.path = FinalPathOf(folder.handle.get());
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !SamePath(folder.path, path))
            throw FileCreateError(NarrowPath(shown), kLeadsElsewhere);
        return folder;
    }

    // The folder of an entry, every folder on the way opened and checked once.
    Folder& FolderFor(const std::vector<std::wstring>& parts, const std::wstring& shown)
    {
        Folder* folder = &root;
        std::wstring relative;
        for (const std::wstring& part : parts) {
            relative += (relative.empty() ? L"" : L"\\") + part;
            auto it = folders.find(relative);
            if (it == folders.end()) {
                const std::wstring path = folder->path + L"\\" + part;
                if (options.createFolders && ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
                    ::GetLastError() == ERROR_FILE_NOT_FOUND) {
                    if (!::CreateDirectoryW(path.c_str(), nullptr)) throw FileCreateError(NarrowPath(shown), ::GetLastError());
                    madeFolders.push_back(path);
                }
                it = folders.emplace(relative, OpenFolder(path, shown)).first;
            }
            folder = &it->second;
        }
        return *folder;
    }

    // Moves what stands at an entry's final name aside and puts the staged file there; the
    // system's code of the failing step, or ERROR_SUCCESS.
    DWORD ReplaceAt(Entry& entry, const std::wstring& final)
    {
        const std::wstring backup = TempName(L".old");
        switch (WhatIsAt(final)) {
        case AtName::Nothing: break;  // gone meanwhile
        case AtName::Other: return ERROR_ACCESS_DENIED;  // it changed since it was staged
        case AtName::PlainFile:
            if (!::MoveFileExW(final.c_str(), (entry.folder->path + L"\\" + backup).c_str(), 0)) return ::GetLastError();
            entry.backup = backup;
            break;
        }
        return RenameByHandle(entry.file.get(), final) ? ERROR_SUCCESS : ::GetLastError();
    }

    // Puts back what the placed entries replaced, newest first; best effort.
    void Restore()
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (!it->placed) continue;
            const std::wstring final = it->folder->path + L"\\" + it->name;
            const std::wstring backup = it->folder->path + L"\\" + it->backup;
            if (WhatIsAt(final) == AtName::PlainFile) ::DeleteFileW(final.c_str());
            if (!it->backup.empty() && WhatIsAt(backup) == AtName::PlainFile) ::MoveFileExW(backup.c_str(), final.c_str(), 0);
            it->placed = false;
            it->backup.clear();
        }
    }
};

Destination::Destination(const NativePath& folder, Options options) : state_(std::make_unique<State>())
{
    state_->options = options;
    // The destination itself may be a link or a junction: it is followed, and judged by where it is.
    state_->root.handle.reset(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!state_->root.handle) throw FileOpenError(NarrowPath(folder), ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FileInfo(state_->root.handle.get(), info)) throw FileOpenError(NarrowPath(folder), ::GetLastError());
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) throw FileOpenError(NarrowPath(folder), ERROR_DIRECTORY);
    state_->root.path = FinalPathOf(state_->root.handle.get());
    if (state_->root.path.empty()) throw FileOpenError(NarrowPath(folder), ::GetLastError());
    // A drive's root ends with its backslash; every other folder path here has none.
    if (state_->root.path.back() == L'\\') state_->root.path.pop_back();
}

Destination::~Destination()
{
    for (State::Entry& entry : state_->entries) {
        if (entry.placed || !entry.file) continue;
        DeleteByHandle(entry.file.get());
        entry.file.reset();
    }
    state_->folders.clear();  // the handles go first, or the folders cannot be removed
    for (auto it = state_->madeFolders.rbegin(); it != state_->madeFolders.rend(); ++it)
        ::RemoveDirectoryW(it->c_str());  // only when empty
}

OpenFileSink& Destination::Stage(const NativePath& relative)
{
    State& s = *state_;
    s.sink.reset();
    const std::wstring shown = s.root.path + L"\\" + relative;
    std::vector<std::wstring> parts;
    for (size_t start = 0, end; start <= relative.size(); start = end + 1) {
        end = std::min(relative.find(kNativeSeparator, start), relative.size());
        std::wstring part = relative.substr(start, end - start);
        if (part == L".") continue;  // "here" adds nothing to the path
        // A relative path of real names only: nothing empty (a leading separator, a doubled one),
        // nothing that climbs, no drive or stream.
        if (part.empty() || part == L".." || part.find(L':') != std::wstring::npos || part.find(L'/') != std::wstring::npos)
            throw FileCreateError(NarrowPath(shown), ERROR_INVALID_NAME);
        parts.push_back(std::move(part));
    }
    if (parts.empty()) throw FileCreateError(NarrowPath(shown), ERROR_INVALID_NAME);
    const std::wstring name = parts.back();
    parts.pop_back();
    State::Folder& folder = s.FolderFor(parts, shown);

    // What stands at the final name must be a file of the folder that a rename can replace: found
    // now, before anything is touched.
    if (folder.MayHold(name) && WhatIsAt(folder.path + L"\\" + name) == AtName::Other) throw FileCreateError(NarrowPath(shown), ERROR_ACCESS_DENIED);

    State::Entry entry{&folder, name, UniqueFile(), L"", false};
    const std::wstring staged = folder.path + L"\\" + s.TempName(L".tmp");
    entry.file.reset(::CreateFileW(staged.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.file) throw FileCreateError(NarrowPath(shown), ::GetLastError());
    if (!SamePath(FinalPathOf(entry.file.get()), staged)) {
        DeleteByHandle(entry.file.get());
        throw FileCreateError(NarrowPath(shown), kLeadsElsewhere);
    }
    s.entries.push_back(std::move(entry));
    s.sink = std::make_unique<OpenFileSink>(reinterpret_cast<intptr_t>(s.entries.back().file.get()));
    return *s.sink;
}

void Destination::Commit()
{
    State& s = *state_;
    s.sink.reset();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        State::Entry& entry = s.entries[i];
        const std::wstring final = entry.folder->path + L"\\" + entry.name;
        DWORD code = ERROR_SUCCESS;
        // A free name is taken at once (a rename that never replaces). Otherwise the file at the
        // final name (or a link there, itself) moves aside, then the staged file takes its name.
        if (!RenameByHandle(entry.file.get(), final)) {
            code = ::GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) code = s.ReplaceAt(entry, final);
        }
        if (code != ERROR_SUCCESS) {
            if (!entry.backup.empty()) ::MoveFileExW((entry.folder->path + L"\\" + entry.backup).c_str(), final.c_str(), 0);
            entry.backup.clear();
            s.Restore();
            failedEntry_ = i;
            throw FileCreateError(NarrowPath(final), code);
        }
        // Closed once in place, so that a later entry of the same name can move it aside.
        entry.file.reset();
        entry.placed = true;
    }
}

void Destination::Rollback()
{
    state_->Restore();
}

void Destination::Finish()
{
    for (State::Entry& entry : state_->entries) {
        const std::wstring backup = entry.folder->path + L"\\" + entry.backup;
        if (!entry.backup.empty() && WhatIsAt(backup) == AtName::PlainFile) ::DeleteFileW(backup.c_str());
        entry.backup.clear();
    }
    state_->entries.clear();
    state_->madeFolders.clear();
}
