// Files as the payload code sees them: a readable source and a writable sink, on Win32 handles
// in the Windows build and on POSIX descriptors in the native one.
//
// Both keep their first failure, as zlib's z_stream does: after it a source reads nothing and a
// sink writes nothing, and Failure() tells what happened. A caller reads or writes a whole field
// or entry and checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/Status.h"
#include "safefile/Node.h"

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes; 0 at the end of the source or after a failure.
    size_t Read(void* dst, size_t n)
    {
        if (!state_) return 0;
        Result<size_t> got = Get(dst, n);
        if (!got) {
            state_ = got.Failure();
            return 0;
        }
        return *got;
    }
    // Offset of the next byte Read returns, and moving it (the marker scan reads ahead).
    virtual uint64_t Position() const = 0;
    void Seek(uint64_t offset)
    {
        if (state_) state_ = MoveTo(offset);
    }
    // The first failure; Ok while there was none.
    const Status& Failure() const { return state_; }

protected:
    virtual Result<size_t> Get(void* dst, size_t n) = 0;
    virtual Status MoveTo(uint64_t offset) = 0;

private:
    Status state_;  // Ok until the first failure
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all n bytes, or keeps the failure and writes nothing more.
    void Write(const void* src, size_t n)
    {
        if (state_) state_ = Put(src, n);
    }
    const Status& Failure() const { return state_; }

protected:
    // Writes all n bytes, or returns why not.
    virtual Status Put(const void* src, size_t n) = 0;
    void Fail(Status failure)
    {
        if (state_) state_ = std::move(failure);
    }

private:
    Status state_;  // Ok until the first failure
};

// A source over bytes in memory (tests, fuzzing).
class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    uint64_t Position() const override { return pos_; }

protected:
    Result<size_t> Get(void* dst, size_t n) override;
    Status MoveTo(uint64_t offset) override;

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A sink that collects the bytes in memory.
class StringSink : public ByteSink {
public:
    std::string bytes;

protected:
    Status Put(const void* src, size_t n) override
    {
        bytes.append(static_cast<const char*>(src), n);
        return {};
    }
};

// A file opened for reading.
class FileSource : public ByteSource {
public:
    // Read-only with read and write sharing, by a path (Fault::FileOpen with the expanded path).
    static Result<FileSource> Open(const std::string& path);
#ifdef _WIN32
    // By a wide path, shared for reading only: while it is open nobody can write, rename or
    // delete the file.
    static Result<FileSource> OpenShareRead(const std::wstring& path);
#endif
    // A file already opened for reading (Access::Read).
    explicit FileSource(UniqueNode handle) : handle_(std::move(handle)) {}
    uint64_t Position() const override { return pos_; }
    Result<uint64_t> Size() const;
    const UniqueNode& Handle() const { return handle_; }
    UniqueNode TakeHandle() { return std::move(handle_); }

protected:
    Result<size_t> Get(void* dst, size_t n) override;
    Status MoveTo(uint64_t offset) override;

private:
    UniqueNode handle_;
    uint64_t pos_ = 0;
};

// A sink over a file that its owner keeps open: every byte is written, or the failure is kept
// (Fault::StreamWrite with the system's code).
class OpenFileSink : public ByteSink {
public:
    explicit OpenFileSink(const UniqueNode& file) : file_(file) {}
    // Writes at an offset without moving where Write goes on.
    void WriteAt(uint64_t offset, const void* src, size_t n);

protected:
    Status Put(const void* src, size_t n) override;

private:
    const UniqueNode& file_;
};

// The full path, as the file-open and file-create failures show it.
std::string ExpandFileName(const std::string& path);
#ifdef _WIN32
// A wide path as the 8-bit failure texts show it (in the ANSI code page, lossy, without the
// "\\?\" prefix).
std::string NarrowPath(const std::wstring& path);
// Where an open handle really leads, links, junctions and mount points resolved ("\\?\C:\..." or
// "\\?\UNC\..."); empty when the system cannot tell.
std::wstring FinalPathOf(void* handle);
// The path without the "\\?\" prefix, as a user writes it.
std::wstring WithoutLongPrefix(const std::wstring& path);
#endif
