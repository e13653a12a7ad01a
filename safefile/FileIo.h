// Files as the payload code sees them: a readable source and a writable sink, on Win32 handles
// in the Windows build and on POSIX descriptors in the native one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes; returns 0 only at the end of the source. Throws on a read failure.
    virtual size_t Read(void* dst, size_t n) = 0;
    // Offset of the next byte Read returns, and moving it (the marker scan reads ahead).
    virtual uint64_t Position() const = 0;
    virtual void Seek(uint64_t offset) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all n bytes or throws StreamWriteError.
    virtual void Write(const void* src, size_t n) = 0;
};

// A source over bytes in memory (tests, fuzzing).
class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    size_t Read(void* dst, size_t n) override;
    uint64_t Position() const override { return pos_; }
    void Seek(uint64_t offset) override;

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A sink that collects the bytes in memory.
class StringSink : public ByteSink {
public:
    void Write(const void* src, size_t n) override { bytes.append(static_cast<const char*>(src), n); }
    std::string bytes;
};

// A file opened read-only with read and write sharing. Throws FileOpenError.
class FileSource : public ByteSource {
public:
    explicit FileSource(const std::string& path);
#ifdef _WIN32
    // By a wide path, shared for reading only: while it is open nobody can write, rename or
    // delete the file.
    struct ReadOnlySharing {};
    FileSource(const std::wstring& path, ReadOnlySharing);
#endif
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    size_t Read(void* dst, size_t n) override;
    uint64_t Position() const override;
    void Seek(uint64_t offset) override;
    uint64_t Size() const;

private:
    intptr_t handle_;
};

// A sink over a file that its owner keeps open (a HANDLE on Windows, a descriptor elsewhere):
// every byte is written, or StreamWriteError is thrown.
class OpenFileSink : public ByteSink {
public:
    explicit OpenFileSink(intptr_t handle) : handle_(handle) {}
    void Write(const void* src, size_t n) override;
    // Writes all n bytes at offset without moving where Write appends, or throws StreamWriteError.
    void WriteAt(uint64_t offset, const void* src, size_t n);

private:
    intptr_t handle_;
};

// A file created (or replaced) for writing with no sharing. Throws FileCreateError.
class FileSink : public ByteSink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;  // closes the file
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void Write(const void* src, size_t n) override;
    void Close();  // closes now; throws StreamWriteError if buffered data cannot be written

private:
    intptr_t handle_;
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
