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
int AsFd(intptr_t h) { return static_cast<int>(h); }
unsigned long Code(int error) { return static_cast<unsigned long>(error); }
}  // namespace

FileSource::FileSource(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        throw FileOpenError(ExpandFileName(path), Code(code));
    }
    handle_ = fd;
}

FileSource::~FileSource() { ::close(AsFd(handle_)); }

size_t FileSource::Read(void* dst, size_t n)
{
    for (;;) {
        ssize_t got = ::read(AsFd(handle_), dst, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) throw StreamReadError(Code(errno));
    }
}

uint64_t FileSource::Position() const
{
    off_t pos = ::lseek(AsFd(handle_), 0, SEEK_CUR);
    if (pos < 0) throw StreamReadError(Code(errno));
    return static_cast<uint64_t>(pos);
}

void FileSource::Seek(uint64_t offset)
{
    if (::lseek(AsFd(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) throw StreamReadError(Code(errno));
}

uint64_t FileSource::Size() const
{
    struct stat st {};
    if (::fstat(AsFd(handle_), &st) != 0) throw StreamReadError(Code(errno));
    return static_cast<uint64_t>(st.st_size);
}

FileSink::FileSink(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        throw FileCreateError(ExpandFileName(path), Code(code));
    }
    handle_ = fd;
}

FileSink::~FileSink()
{
    if (handle_ >= 0) ::close(AsFd(handle_));
}

void FileSink::Write(const void* src, size_t n)
{
    OpenFileSink(handle_).Write(src, n);
}

void OpenFileSink::Write(const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        ssize_t put = ::write(AsFd(handle_), p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw StreamWriteError(Code(errno));
        if (put == 0) throw StreamWriteError(Code(ENOSPC));  // the file took fewer bytes
        p += put;
        n -= static_cast<size_t>(put);
    }
}

void OpenFileSink::WriteAt(uint64_t offset, const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        ssize_t put = ::pwrite(AsFd(handle_), p, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw StreamWriteError(Code(errno));
        if (put == 0) throw StreamWriteError(Code(ENOSPC));
        p += put;
        n -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
}

void FileSink::Close()
{
    int fd = AsFd(std::exchange(handle_, -1));
    if (fd >= 0 && ::close(fd) != 0) throw StreamWriteError(Code(errno));
}

std::string ExpandFileName(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}
