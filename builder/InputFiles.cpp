// The builder's inputs: regular files, small texts and the tree of files below --root.
#include "InputFiles.h"

#include <algorithm>
#include <functional>

#include "Console.h"
#include "common/Error.h"
#include "common/Unique.h"
#include "common/CodePage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

Error Failure(const std::string& text, unsigned long code = 0) { return Error(text, code); }

Error LinkRefused(const std::string& shown)
{
    return Failure(shown +
                   " is a symbolic link; kvpak packs only regular files and real folders below the root "
                   "(put the file itself there)");
}

Error NotAFileOrFolder(const std::string& shown)
{
    return Failure(shown + " is neither a regular file nor a folder");
}

Error Changed(const std::string& shown, const std::string& why)
{
    return Failure(shown + " changed while the package was being built: " + why);
}

// A path's parts joined below a base, for messages.
std::string Shown(const fs::path& base, const std::vector<fs::path>& parts)
{
    fs::path path = base;
    for (const fs::path& part : parts) path /= part;
    return Utf8FromPath(path);
}

}  // namespace

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// Win32: wide paths; folders checked by where their open handles really lead.

namespace {

bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A symbolic link, a junction or a mount point: a reparse point that names another place.
bool IsLinkAttribute(DWORD attributes, DWORD tag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

bool IsLinkHandle(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO info{};
    return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
           IsLinkAttribute(info.FileAttributes, info.ReparseTag);
}

// Opens what stands at a path itself (a link is not followed).
UniqueFile OpenItself(const std::wstring& path, DWORD access)
{
    return UniqueFile(::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr));
}

}  // namespace

struct InputFile::Handle {
    UniqueFile file;
};

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, const std::string& what)
{
    const std::string shown = what + " " + path;
    UniqueFile file(::CreateFileW(PathFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        throw Failure("cannot open " + shown + ": " + SystemText(code), code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !::GetFileSizeEx(file.get(), &size))
        throw Failure(shown + " is not a regular file");
    return std::make_unique<InputFile>(std::make_unique<Handle>(Handle{std::move(file)}), path,
                                       static_cast<uint64_t>(size.QuadPart), IdentityOf(info));
}

InputFile::~InputFile() = default;

size_t InputFile::ReadSystem(void* dst, size_t n)
{
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::ReadFile(handle_->file.get(), dst, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        throw Failure("cannot read " + shown_ + ": " + SystemText(code), code);
    }
    return got;
}

void InputFile::SeekSystem(uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_->file.get(), to, nullptr, FILE_BEGIN)) {
        const DWORD code = ::GetLastError();
        throw Failure("cannot read " + shown_ + ": " + SystemText(code), code);
    }
}

PathKind KindOf(const std::string& path)
{
    UniqueFile h = OpenItself(PathFromUtf8(path).wstring(), FILE_READ_ATTRIBUTES);
    if (!h) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Other;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info)) return PathKind::Other;
    if (IsLinkHandle(h.get())) return PathKind::Link;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::RegularFile;
}

std::optional<ExistingFile> RegularFileAt(const std::string& path)
{
    UniqueFile h(::CreateFileW(PathFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h || ::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return ExistingFile{IdentityOf(info), (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
}

// The walk: every folder opened by its reparse point itself, held (it cannot be renamed while
// open) and checked to be where the path says; a file opened for packing is checked the same way.
struct InputTree::Walker {
    fs::path shownRoot;
    UniqueFile root;
    std::wstring rootPath;  // where the root really is ("\\?\C:\..."), without a final backslash

    explicit Walker(const fs::path& given) : shownRoot(given)
    {
        root.reset(::CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!root) {
            const DWORD code = ::GetLastError();
            throw Failure("cannot open the root folder " + Utf8FromPath(given) + ": " + SystemText(code), code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(root.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            throw Failure("the root " + Utf8FromPath(given) + " is not a folder");
        rootPath = FinalPathOf(root.get());
        if (rootPath.empty()) throw Failure("cannot tell where the root folder " + Utf8FromPath(given) + " is");
        if (rootPath.back() == L'\\') rootPath.pop_back();
    }

    std::wstring FullPath(const std::vector<fs::path>& parts) const
    {
        std::wstring path = rootPath;
        for (const fs::path& part : parts) path += L"\\" + part.wstring();
        return path;
    }

    // Opens a folder below the root and checks that it is a real folder where it should be.
    UniqueFile OpenFolder(const std::vector<fs::path>& parts)
    {
        const std::wstring path = FullPath(parts);
        const std::string shown = Shown(shownRoot, parts);
        UniqueFile h = OpenItself(path, FILE_READ_ATTRIBUTES);
        if (!h) {
            const DWORD code = ::GetLastError();
            throw Failure("cannot open " + shown + ": " + SystemText(code), code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h.get(), &info)) throw Failure("cannot open " + shown);
        if (IsLinkHandle(h.get())) throw LinkRefused(shown);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) throw Failure(shown + " is not a folder");
        if (!SamePath(FinalPathOf(h.get()), path)) throw Failure(shown + " leads somewhere else than its path");
        return h;
    }

    void Visit(const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        std::vector<UniqueFile> held;  // the folders on the way stay where they are while walked
        for (size_t depth = 1; depth < parts.size(); ++depth)
            held.push_back(OpenFolder(std::vector<fs::path>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth))));
        if (parts.empty()) return List(parts, each);
        const std::wstring path = FullPath(parts);
        const std::string shown = Shown(shownRoot, parts);
        UniqueFile h = OpenItself(path, FILE_READ_ATTRIBUTES);
        if (!h) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) throw Failure(shown + ": no such file or folder", code);
            throw Failure("cannot open " + shown + ": " + SystemText(code), code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info))
            throw NotAFileOrFolder(shown);
        if (IsLinkHandle(h.get())) throw LinkRefused(shown);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            held.push_back(OpenFolder(parts));
            return List(parts, each);
        }
        if (!SamePath(FinalPathOf(h.get()), path)) throw Failure(shown + " leads somewhere else than its path");
        each({parts, (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, IdentityOf(info), true});
    }

    void List(const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        const std::wstring pattern = FullPath(parts) + L"\\*";
        WIN32_FIND_DATAW data{};
        HANDLE found = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH);
        if (found == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            throw Failure("cannot list " + Shown(shownRoot, parts) + ": " + SystemText(code), code);
        }
        std::unique_ptr<void, decltype(&::FindClose)> closer(found, &::FindClose);
        std::vector<std::pair<std::wstring, WIN32_FIND_DATAW>> items;
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") items.emplace_back(name, data);
        } while (::FindNextFileW(found, &data));
        const DWORD code = ::GetLastError();
        if (code != ERROR_NO_MORE_FILES) throw Failure("cannot list " + Shown(shownRoot, parts) + ": " + SystemText(code), code);
        closer.reset();
        for (const auto& [name, item] : items) {
            std::vector<fs::path> below = parts;
            below.emplace_back(name);
            if (IsLinkAttribute(item.dwFileAttributes, item.dwReserved0)) throw LinkRefused(Shown(shownRoot, below));
            if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                const UniqueFile held = OpenFolder(below);
                List(below, each);
            } else {
                each({below, (uint64_t{item.nFileSizeHigh} << 32) | item.nFileSizeLow, {}, false});
            }
        }
    }

    // The file found, opened again for packing: still a regular file, where it was.
    std::unique_ptr<InputFile> Open(const Found& file)
    {
        const std::wstring path = FullPath(file.parts);
        const std::string shown = Shown(shownRoot, file.parts);
        UniqueFile h = OpenItself(path, GENERIC_READ);
        if (!h) {
            const DWORD code = ::GetLastError();
            throw Failure("cannot open " + shown + ": " + SystemText(code), code);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            IsLinkHandle(h.get()))
            throw Changed(shown, "it is no longer a regular file");
        if (!SamePath(FinalPathOf(h.get()), path)) throw Changed(shown, "it leads somewhere else than its path");
        if (file.identityKnown && !(IdentityOf(info) == file.identity)) throw Changed(shown, "it is another file");
        return std::make_unique<InputFile>(std::make_unique<InputFile::Handle>(InputFile::Handle{std::move(h)}), shown,
                                           (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, IdentityOf(info));
    }
};

#else
// ---------------------------------------------------------------------------------------------
// POSIX: every folder below the root opened from the one above it with O_NOFOLLOW.

struct InputFile::Handle {
    UniqueFd fd;
};

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

FileIdentity IdentityOf(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Error OpenFailure(const std::string& shown, int code)
{
    if (code == ENOENT) return Failure(shown + ": no such file or folder", static_cast<unsigned long>(code));
    return Failure("cannot open " + shown + ": " + SystemText(static_cast<unsigned long>(code)),
                   static_cast<unsigned long>(code));
}

// Opens a folder below another without following a link.
UniqueFd OpenFolderAt(int parent, const std::string& name, const std::string& shown)
{
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    const int code = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) throw LinkRefused(shown);
        if (!S_ISDIR(st.st_mode)) throw Failure(shown + " is not a folder");
    }
    throw OpenFailure(shown, code);
}

// Opens a regular file for reading: never blocks on a fifo, never follows a link when nofollow.
std::unique_ptr<InputFile> OpenRegular(int at, const char* name, const std::string& shown, bool nofollow)
{
    UniqueFd fd(::openat(at, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0)));
    if (!fd) {
        const int code = errno;
        if (nofollow && code == ELOOP) throw LinkRefused(shown);
        throw OpenFailure(shown, code);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        const int code = errno;
        throw OpenFailure(shown, code);
    }
    if (S_ISDIR(st.st_mode)) throw Failure(shown + " is a folder, not a file");
    if (!S_ISREG(st.st_mode)) throw Failure(shown + " is not a regular file");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<InputFile>(std::make_unique<InputFile::Handle>(InputFile::Handle{std::move(fd)}), shown,
                                       static_cast<uint64_t>(st.st_size), IdentityOf(st));
}

}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, const std::string& what)
{
    std::unique_ptr<InputFile> file = OpenRegular(AT_FDCWD, path.c_str(), what + " " + path, false);
    file->shown_ = path;
    return file;
}

InputFile::~InputFile() = default;

size_t InputFile::ReadSystem(void* dst, size_t n)
{
    for (;;) {
        const ssize_t got = ::read(handle_->fd.get(), dst, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) {
            const unsigned long code = static_cast<unsigned long>(errno);
            throw Failure("cannot read " + shown_ + ": " + SystemText(code), code);
        }
    }
}

void InputFile::SeekSystem(uint64_t offset)
{
    if (::lseek(handle_->fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        const unsigned long code = static_cast<unsigned long>(errno);
        throw Failure("cannot read " + shown_ + ": " + SystemText(code), code);
    }
}

PathKind KindOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    if (S_ISLNK(st.st_mode)) return PathKind::Link;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

std::optional<ExistingFile> RegularFileAt(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ExistingFile{IdentityOf(st), static_cast<uint64_t>(st.st_size)};
}

// The walk: folders opened from the root down, one level at a time, links never followed.
struct InputTree::Walker {
    fs::path shownRoot;
    UniqueFd root;

    explicit Walker(const fs::path& given) : shownRoot(given)
    {
        root.reset(::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
            const int code = errno;
            if (code == ENOTDIR) throw Failure("the root " + given.string() + " is not a folder");
            throw Failure("cannot open the root folder " + given.string() + ": " +
                          SystemText(static_cast<unsigned long>(code)), static_cast<unsigned long>(code));
        }
    }

    // The folder holding the parts' last one, opened from the root.
    UniqueFd OpenParent(const std::vector<fs::path>& parts)
    {
        UniqueFd at(::dup(root.get()));
        for (size_t depth = 0; depth + 1 < parts.size(); ++depth)
            at = OpenFolderAt(at.get(), parts[depth].native(),
                              Shown(shownRoot, std::vector<fs::path>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth) + 1)));
        return at;
    }

    void Visit(const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        if (parts.empty()) {
            UniqueFd self(::dup(root.get()));
            return List(self.get(), parts, each);
        }
        const UniqueFd parent = OpenParent(parts);
        Item(parent.get(), parts, each);
    }

    // Whatever stands at the parts' last name in the folder: a file, a folder walked, or refused.
    void Item(int folder, const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        const std::string& name = parts.back().native();
        const std::string shown = Shown(shownRoot, parts);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            throw OpenFailure(shown, code);
        }
        if (S_ISLNK(st.st_mode)) throw LinkRefused(shown);
        if (S_ISREG(st.st_mode)) return each({parts, static_cast<uint64_t>(st.st_size), IdentityOf(st), true});
        if (!S_ISDIR(st.st_mode)) throw NotAFileOrFolder(shown);
        const UniqueFd below = OpenFolderAt(folder, name, shown);
        List(below.get(), parts, each);
    }

    void List(int folder, const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        std::vector<std::string> names;
        {
            const int listed = ::dup(folder);
            DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
            if (!dir) {
                const int code = errno;
                if (listed >= 0) ::close(listed);
                throw Failure("cannot list " + Shown(shownRoot, parts) + ": " + SystemText(static_cast<unsigned long>(code)),
                              static_cast<unsigned long>(code));
            }
            const std::unique_ptr<DIR, DirCloser> closer(dir);
            ::rewinddir(dir);
            errno = 0;
            while (const dirent* item = ::readdir(dir)) {
                const std::string name = item->d_name;
                if (name != "." && name != "..") names.push_back(name);
                errno = 0;
            }
            if (errno != 0) {
                const int code = errno;
                throw Failure("cannot list " + Shown(shownRoot, parts) + ": " + SystemText(static_cast<unsigned long>(code)),
                              static_cast<unsigned long>(code));
            }
        }
        for (const std::string& name : names) {
            std::vector<fs::path> below = parts;
            below.emplace_back(name);
            Item(folder, below, each);
        }
    }

    // The file found, opened again from the root for packing: still the same regular file.
    std::unique_ptr<InputFile> Open(const Found& file)
    {
        const std::string shown = Shown(shownRoot, file.parts);
        std::unique_ptr<InputFile> opened;
        try {
            const UniqueFd parent = OpenParent(file.parts);
            opened = OpenRegular(parent.get(), file.parts.back().c_str(), shown, true);
        } catch (const Error& e) {
            throw Changed(shown, e.what());
        }
        if (!(opened->Identity() == file.identity)) throw Changed(shown, "it is another file");
        return opened;
    }
};
#endif

// ---------------------------------------------------------------------------------------------

InputFile::InputFile(std::unique_ptr<Handle> handle, std::string shown, uint64_t size, FileIdentity identity)
    : handle_(std::move(handle)), shown_(std::move(shown)), size_(size), identity_(identity)
{
}

size_t InputFile::Read(void* dst, size_t n)
{
    // A file read no further than its size when opened: one that grows meanwhile still ends.
    if (position_ >= size_) return 0;
    const size_t got = ReadSystem(dst, static_cast<size_t>(std::min<uint64_t>(n, size_ - position_)));
    position_ += got;
    return got;
}

void InputFile::Seek(uint64_t offset)
{
    SeekSystem(offset);
    position_ = offset;
}

std::string ReadWhole(InputFile& file, uint64_t most, const std::string& what)
{
    if (file.Size() > most)
        throw Failure(what + " " + file.Shown() + " is " + std::to_string(file.Size()) + " bytes; at most " +
                      std::to_string(most) + " are read");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(file.Size()));
    char piece[64 * 1024];
    // Bounded also if the file grows while it is read.
    while (size_t got = file.Read(piece, sizeof piece)) {
        bytes.append(piece, got);
        if (bytes.size() > most) throw Failure(what + " " + file.Shown() + " grew while it was read");
    }
    return bytes;
}

InputTree::InputTree(const std::string& root, unsigned codePage, const std::vector<std::string>& excludes)
    : root_(PathFromUtf8(root)), codePage_(codePage), walker_(std::make_shared<Walker>(root_))
{
    for (const std::string& pattern : excludes) excludes_.emplace_back(pattern);
    rootAbsolute_ = fs::absolute(root_).lexically_normal();
    if (!rootAbsolute_.has_filename()) rootAbsolute_ = rootAbsolute_.parent_path();
}

InputTree::~InputTree() = default;

void InputTree::Add(const std::string& path)
{
    fs::path absolute = fs::absolute(PathFromUtf8(path)).lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    const fs::path relative = absolute.lexically_relative(rootAbsolute_);
    if (relative.empty() || *relative.begin() == "..")
        throw Failure(path + " is not inside the root folder " + Utf8FromPath(root_) + " (see --root)");
    std::vector<fs::path> parts;
    for (const fs::path& part : relative)
        if (part != ".") parts.push_back(part);

    std::vector<std::pair<PackEntry, Found>> batch;
    walker_->Visit(parts, [&](Found found) {
        const PathParts path = PartsOf(found);
        for (const PathPattern& exclude : excludes_)
            if (exclude.Matches(path)) return;
        batch.emplace_back(EntryFor(found), std::move(found));
    });
    std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
    for (auto& [entry, found] : batch) {
        if (const UnwantedKind* kind = FindUnwantedKind(PartsOf(found))) {
            auto seen = std::find_if(unwanted_.begin(), unwanted_.end(), [&](const Unwanted& u) { return u.kind == kind; });
            if (seen == unwanted_.end()) seen = unwanted_.insert(unwanted_.end(), {kind, 0, entry.sourcePath});
            ++seen->count;
        }
        entries_.push_back(std::move(entry));
        found_.push_back(std::move(found));
    }
}

PathParts InputTree::PartsOf(const Found& found)
{
    PathParts parts;
    for (const fs::path& part : found.parts) {
#ifdef _WIN32
        parts.emplace_back(part.native().begin(), part.native().end());
#else
        parts.push_back(Utf16FromUtf8(part.native()).value_or(u""));  // a name that is not UTF-8 is refused later
#endif
    }
    return parts;
}

std::vector<std::string> InputTree::Warnings() const
{
    std::vector<std::string> lines;
    for (const Unwanted& u : unwanted_)
        lines.push_back(u.first + (u.count > 1 ? " and " + std::to_string(u.count - 1) + " more" : "") + " (" +
                        u.kind->what + ") will be installed too; --exclude '" + u.kind->pattern + "' leaves " +
                        (u.count > 1 ? "them" : "it") + " out");
    return lines;
}

void InputTree::CheckReadable() const
{
    char piece[4096];
    for (size_t i = 0; i < entries_.size(); ++i) {
        try {
            entries_[i].open()->Read(piece, sizeof piece);
        } catch (const Error& failure) {
            // The walk found the file a moment ago: a failure now is the file's own, which opening
            // it by its path tells in plain words (its data is never used).
            std::unique_ptr<InputFile> plain;
            try {
                plain = InputFile::Open(entries_[i].sourcePath, "the input");
                plain->Read(piece, sizeof piece);
            } catch (const Error& e) {
                throw Failure(entries_[i].sourcePath + " cannot be read: " + (e.Code() ? SystemText(e.Code()) : e.what()),
                              e.Code());
            }
            throw;
        }
    }
}

PackEntry InputTree::EntryFor(const Found& found) const
{
    const std::string shown = Shown(root_, found.parts);
    std::string name;
    for (const fs::path& part : found.parts) {
#ifdef _WIN32
        const std::wstring& native = part.native();
        const std::u16string wide(native.begin(), native.end());
#else
        const std::optional<std::u16string> decoded = Utf16FromUtf8(part.native());
        if (!decoded) throw Failure(shown + ": the name is not UTF-8 text, the encoding kvpak reads file names in");
        const std::u16string& wide = *decoded;
        if (wide.find(u'\\') != std::u16string::npos)
            throw Failure(shown + ": the name holds a backslash, which Windows takes for a folder separator");
#endif
        const std::optional<std::string> stored = EncodeCodePage(wide, codePage_);
        if (!stored)
            throw Failure(shown + ": the name holds \"" + Utf8FromUtf16(FirstCharacterNotIn(wide, codePage_)) +
                          "\", which code page " + std::to_string(codePage_) +
                          " cannot hold, the code page the installer reads names in (rename the file, or build "
                          "with the --codepage of the machines the package is for)");
        name += (name.empty() ? "" : "\\") + *stored;
    }
    if (const std::string problem = EntryNameProblem(name, codePage_); !problem.empty())
        throw Failure(shown + ": " + problem);
    PackEntry entry;
    entry.name = name;
    entry.sourcePath = shown;
    entry.size = found.size;
    entry.open = [walker = walker_, found]() -> std::unique_ptr<ByteSource> { return walker->Open(found); };
    return entry;
}

bool InputTree::Holds(const FileIdentity& file, uint64_t size) const
{
    for (const Found& found : found_) {
        if (found.size != size) continue;  // the same file has the same size: only those are compared
        if (found.identityKnown) {
            if (found.identity == file) return true;
            continue;
        }
        try {
            if (walker_->Open(found)->Identity() == file) return true;
        } catch (const Error&) {
            // A file that cannot be opened is not the one asked about.
        }
    }
    return false;
}
