// Files of the payload code on Win32 handles: the package read with sharing, entries created unshared.
#include "safefile/FileIo.h"

#include <windows.h>

#include <algorithm>
#include <utility>


// Reads and writes through Win32 handles, and turns paths into the forms that comparisons and
// failure texts need. Data moves in pieces that fit a DWORD, and GetLastError is read before
// another call can replace its code. FinalPathOf keeps the long-path prefix, which NarrowPath
// removes before converting to the ANSI code page.
Result<FileSource> FileSource::Open(const std::string& path)
{
    UniqueNode handle(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        const DWORD code = ::GetLastError();
        return Status(Fault::FileOpen, code, ExpandFileName(path));
    }
    return FileSource(std::move(handle));
}

Result<FileSource> FileSource::OpenShareRead(const std::wstring& path)
{
    // Sharing works both ways: this open also fails when somebody already holds the file open for
    // writing.
    UniqueNode handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        const DWORD code = ::GetLastError();
        return Status(Fault::FileOpen, code, NarrowPath(path));
    }
    return FileSource(std::move(handle));
}

Result<size_t> FileSource::Get(void* dst, size_t n)
{
    DWORD got = 0;
    // A plain cast would turn a request of 4 GiB into 0, which looks like the end of the file.
    // With the limit the caller gets a short count instead.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::ReadFile(handle_.get(), dst, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        return Status(Fault::StreamRead, code);
    }
    pos_ += got;
    return static_cast<size_t>(got);
}

Status FileSource::MoveTo(uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handle_.get(), to, nullptr, FILE_BEGIN)) {
        const DWORD code = ::GetLastError();
        return Status(Fault::StreamRead, code);
    }
    // Follows the handle's pointer only once the move succeeded.
    pos_ = offset;
    return {};
}

Result<uint64_t> FileSource::Size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) {
        const DWORD code = ::GetLastError();
        return Status(Fault::StreamRead, code);
    }
    return static_cast<uint64_t>(size.QuadPart);
}

Status OpenFileSink::Put(const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));  // a DWORD's worth at most
        DWORD put = 0;
        if (!::WriteFile(file_.get(), p, piece, &put, nullptr)) {
            const DWORD code = ::GetLastError();
            return Status(Fault::StreamWrite, code);
        }
        if (put == 0) return Status(Fault::StreamWrite, ERROR_DISK_FULL);  // the file took fewer bytes
        p += put;
        n -= put;
    }
    return {};
}

void OpenFileSink::WriteAt(uint64_t offset, const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0 && Failure()) {
        OVERLAPPED at{};
        // The offset is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD put = 0;
        // With an offset given, a synchronous handle writes there; the file pointer then stands
        // after the piece, so it is put back where Write goes on.
        LARGE_INTEGER zero{}, end{};
        // The order matters: moving by zero reports the current position in end, which must be
        // saved before WriteFile changes it. The chain stops at the first failing call, so the
        // code read below belongs to that call.
        if (!::SetFilePointerEx(file_.get(), zero, &end, FILE_CURRENT) ||
            !::WriteFile(file_.get(), p, piece, &put, &at) ||
            !::SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN)) {
            const DWORD code = ::GetLastError();
            return Fail(Status(Fault::StreamWrite, code));
        }
        // Without this exit a write that takes nothing would repeat with n unchanged.
        if (put == 0) return Fail(Status(Fault::StreamWrite, ERROR_DISK_FULL));
        p += put;
        n -= put;
        offset += put;
    }
}

std::wstring WithoutLongPrefix(const std::wstring& path)
{
    // Tested first, because this form also begins with the shorter prefix: "\\?\UNC\srv\share"
    // becomes "\\srv\share", where the next test would leave "UNC\srv\share".
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

std::wstring FinalPathOf(void* handle)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    // On success n leaves out the terminating null; when the buffer is too small it is the size
    // needed with it. A path of 300 characters gives 301 first, then 300.
    if (n >= path.size()) {
        path.resize(n);
        n = ::GetFinalPathNameByHandleW(handle, path.data(), n, FILE_NAME_NORMALIZED);
    }
    // A failed call (0) and a path that grew between the calls (n not below the size) both end as
    // an empty string.
    path.resize(n < path.size() ? n : 0);
    return path;
}

std::string NarrowPath(const std::wstring& full)
{
    const std::wstring path = WithoutLongPrefix(full);
    // This call only measures. The length is passed explicitly, so n counts no terminating null;
    // an empty path gives 0 and an empty result.
    const int n = ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string ExpandFileName(const std::string& path)
{
    char full[MAX_PATH];
    DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0) return path;
    // Below the buffer size, length is the path's own; otherwise it is the size needed, null
    // included, and serves for the second call.
    if (length < sizeof full) return std::string(full, length);
    std::string longer(length, '\0');
    length = ::GetFullPathNameA(path.c_str(), length, longer.data(), nullptr);
    // If the second call fails or needs still more room, longer becomes empty and the path is
    // returned as given.
    longer.resize(length < longer.size() ? length : 0);
    return longer.empty() ? path : longer;
}
