// Files of the payload code on Win32 handles: the package read with sharing, entries created unshared.
#include "safefile/FileIo.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "common/PackErrors.h"

namespace {
HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

FileSource::FileSource(const std::string& path)
{
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        throw FileOpenError(ExpandFileName(path), code);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

std::wstring WithoutLongPrefix(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

std::wstring FinalPathOf(void* handle)
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n >= path.size()) {
        path.resize(n);
        n = ::GetFinalPathNameByHandleW(handle, path.data(), n, FILE_NAME_NORMALIZED);
    }
    path.resize(n < path.size() ? n : 0);
    return path;
}

std::string NarrowPath(const std::wstring& full)
{
    const std::wstring path = WithoutLongPrefix(full);
    const int n = ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), out.data(), n, nullptr, nullptr);
    return out;
}

FileSource::FileSource(const std::wstring& path, ReadOnlySharing)
{
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        throw FileOpenError(NarrowPath(path), code);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

FileSource::~FileSource() { ::CloseHandle(AsHandle(handle_)); }

size_t FileSource::Read(void* dst, size_t n)
{
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), dst, static_cast<DWORD>(n), &got, nullptr))
        throw StreamReadError(::GetLastError());
    return got;
}

uint64_t FileSource::Position() const
{
    LARGE_INTEGER zero{}, pos{};
    if (!::SetFilePointerEx(AsHandle(handle_), zero, &pos, FILE_CURRENT))
        throw StreamReadError(::GetLastError());
    return static_cast<uint64_t>(pos.QuadPart);
}

void FileSource::Seek(uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN))
        throw StreamReadError(::GetLastError());
}

uint64_t FileSource::Size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(AsHandle(handle_), &size)) throw StreamReadError(::GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
}

FileSink::FileSink(const std::string& path)
{
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        throw FileCreateError(ExpandFileName(path), code);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
}

FileSink::~FileSink()
{
    if (handle_ != reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) ::CloseHandle(AsHandle(handle_));
}

void OpenFileSink::Write(const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));  // a DWORD's worth at most
        DWORD put = 0;
        if (!::WriteFile(AsHandle(handle_), p, piece, &put, nullptr)) throw StreamWriteError(::GetLastError());
        if (put == 0) throw StreamWriteError(ERROR_DISK_FULL);  // the file took fewer bytes
        p += put;
        n -= put;
    }
}

void OpenFileSink::WriteAt(uint64_t offset, const void* src, size_t n)
{
    // A write at an offset moves a synchronous handle's file pointer: it is put back.
    LARGE_INTEGER zero{}, append{};
    if (!::SetFilePointerEx(AsHandle(handle_), zero, &append, FILE_CURRENT)) throw StreamWriteError(::GetLastError());
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(AsHandle(handle_), p, piece, &put, &at)) throw StreamWriteError(::GetLastError());
        if (put == 0) throw StreamWriteError(ERROR_DISK_FULL);
        p += put;
        n -= put;
        offset += put;
    }
    if (!::SetFilePointerEx(AsHandle(handle_), append, nullptr, FILE_BEGIN)) throw StreamWriteError(::GetLastError());
}

void FileSink::Write(const void* src, size_t n)
{
    OpenFileSink(handle_).Write(src, n);
}

void FileSink::Close()
{
    HANDLE h = AsHandle(std::exchange(handle_, reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)));
    if (h != INVALID_HANDLE_VALUE && !::CloseHandle(h)) throw StreamWriteError(::GetLastError());
}

std::string ExpandFileName(const std::string& path)
{
    char full[MAX_PATH];
    DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0) return path;
    if (length < sizeof full) return std::string(full, length);
    std::string longer(length, '\0');
    length = ::GetFullPathNameA(path.c_str(), length, longer.data(), nullptr);
    longer.resize(length < longer.size() ? length : 0);
    return longer.empty() ? path : longer;
}
