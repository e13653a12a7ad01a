// Streams of the builder's tests that fail on purpose: a sink that is full after some bytes, and a
// source that counts what is read from it and can fail part way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/Status.h"
#include "safefile/FileIo.h"

// Takes room bytes, then fails as a full disk does (StreamWrite); keeps what it took.
class FullSink : public ByteSink {
public:
    explicit FullSink(size_t room) : room_(room) {}
    static Status Full() { return Status(Fault::StreamWrite, 28, "full"); }
    std::string bytes;

protected:
    Status Put(const void* src, size_t n) override
    {
        if (n > room_ - bytes.size()) return Full();
        bytes.append(static_cast<const char*>(src), n);
        return {};
    }

private:
    size_t room_;
};

// Bytes in memory, adding what is read to read (which outlives the source); with failAt, a read
// that reaches that offset fails.
class CountingSource : public MemorySource {
public:
    CountingSource(const std::string& bytes, uint64_t& read, uint64_t failAt = UINT64_MAX)
        : MemorySource(bytes.data(), bytes.size()), read_(read), failAt_(failAt)
    {
    }
    static Status Broken() { return Status(Fault::System, 5, "cannot read the test file"); }

protected:
    Result<size_t> Get(void* dst, size_t n) override
    {
        if (Position() + n > failAt_) return Broken();
        const Result<size_t> got = MemorySource::Get(dst, n);
        if (got) read_ += *got;
        return got;
    }

private:
    uint64_t& read_;
    uint64_t failAt_;
};
