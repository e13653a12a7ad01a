// Files of the payload code on POSIX descriptors (the native build: builder and fast tests).
#include "safefile/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "common/PackErrors.h"

namespace {
unsigned long Code(int error) { return static_cast<unsigned long>(error); }
}  // namespace

FileSource::FileSource(const std::string& path)
{
    handle_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle_) {
        const int code = errno;
        throw FileOpenError(ExpandFileName(path), Code(code));
    }
}

size_t FileSource::Read(void* dst, size_t n)
{
    for (;;) {
        const ssize_t got = ::read(handle_.get(), dst, n);
        if (got >= 0) return static_cast<size_t>(got);
        const int code = errno;
        if (code != EINTR) throw StreamReadError(Code(code));
    }
}

uint64_t FileSource::Position() const
{
    const off_t pos = ::lseek(handle_.get(), 0, SEEK_CUR);
    if (pos < 0) {
        const int code = errno;
        throw StreamReadError(Code(code));
    }
    return static_cast<uint64_t>(pos);
}

void FileSource::Seek(uint64_t offset)
{
    if (::lseek(handle_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int code = errno;
        throw StreamReadError(Code(code));
    }
}

uint64_t FileSource::Size() const
{
    struct stat st {};
    if (::fstat(handle_.get(), &st) != 0) {
        const int code = errno;
        throw StreamReadError(Code(code));
    }
    return static_cast<uint64_t>(st.st_size);
}

FileSink::FileSink(const std::string& path)
{
    file_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file_) {
        const int code = errno;
        throw FileCreateError(ExpandFileName(path), Code(code));
    }
}

void OpenFileSink::Write(const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        const ssize_t put = ::write(file_.get(), p, n);
        if (put < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            throw StreamWriteError(Code(code));
        }
        if (put == 0) throw StreamWriteError(Code(ENOSPC));  // the file took fewer bytes
        p += put;
        n -= static_cast<size_t>(put);
    }
}

void OpenFileSink::WriteAt(uint64_t offset, const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        const ssize_t put = ::pwrite(file_.get(), p, n, static_cast<off_t>(offset));
        if (put < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            throw StreamWriteError(Code(code));
        }
        if (put == 0) throw StreamWriteError(Code(ENOSPC));
        p += put;
        n -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
}

void FileSink::Close()
{
    const int fd = file_.release();
    if (fd >= 0 && ::close(fd) != 0) {
        const int code = errno;
        throw StreamWriteError(Code(code));
    }
}

std::string ExpandFileName(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}
