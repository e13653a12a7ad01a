// Files of the payload code on POSIX descriptors (the native build: builder and fast tests).
#include "safefile/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>


namespace {
// Reads and writes through POSIX descriptors, turning a failed call's errno into a Status that the
// base class keeps as the first failure. A source counts its own offset beside the kernel's, so
// reads and seeks update both. A sink writes on from the descriptor's offset and can also fill in
// bytes elsewhere without moving it. errno is copied right after the failing call, before building
// the Status can change it.
unsigned long Code(int error) { return static_cast<unsigned long>(error); }
}  // namespace

Result<FileSource> FileSource::Open(const std::string& path)
{
    UniqueNode handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle) {
        const int code = errno;
        return Status(Fault::FileOpen, Code(code), ExpandFileName(path));
    }
    return FileSource(std::move(handle));
}

Result<size_t> FileSource::Get(void* dst, size_t n)
{
    // Only a read interrupted by a signal is repeated; a short count goes back as it is.
    for (;;) {
        const ssize_t got = ::read(handle_.get(), dst, n);
        if (got >= 0) {
            pos_ += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        }
        const int code = errno;
        if (code != EINTR) return Status(Fault::StreamRead, Code(code));
    }
}

Status FileSource::MoveTo(uint64_t offset)
{
    if (::lseek(handle_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        const int code = errno;
        return Status(Fault::StreamRead, Code(code));
    }
    // Set only after the seek succeeded, so Position() keeps the old offset on failure.
    pos_ = offset;
    return {};
}

Result<uint64_t> FileSource::Size() const
{
    struct stat st {};
    if (::fstat(handle_.get(), &st) != 0) {
        const int code = errno;
        return Status(Fault::StreamRead, Code(code));
    }
    return static_cast<uint64_t>(st.st_size);
}

Status OpenFileSink::Put(const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
        const ssize_t put = ::write(file_.get(), p, n);
        if (put < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            return Status(Fault::StreamWrite, Code(code));
        }
        if (put == 0) return Status(Fault::StreamWrite, Code(ENOSPC));  // the file took fewer bytes
        p += put;
        n -= static_cast<size_t>(put);
    }
    return {};
}

void OpenFileSink::WriteAt(uint64_t offset, const void* src, size_t n)
{
    const char* p = static_cast<const char*>(src);
    // Write's check is bypassed here, so the kept failure is tested before each piece.
    while (n > 0 && Failure()) {
        // pwrite leaves the descriptor's offset alone: after 100 bytes written, 4 bytes at offset
        // 8 fill 8 to 11, and Write goes on at 100.
        const ssize_t put = ::pwrite(file_.get(), p, n, static_cast<off_t>(offset));
        if (put < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            return Fail(Status(Fault::StreamWrite, Code(code)));
        }
        if (put == 0) return Fail(Status(Fault::StreamWrite, Code(ENOSPC)));
        p += put;
        n -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
}

std::string ExpandFileName(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    // Purely textual, so the file need not exist: "/a/b/../c" becomes "/a/c".
    return ec ? path : full.lexically_normal().string();
}
