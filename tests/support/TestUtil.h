// Helpers of the payload tests: scratch folders (ScratchDir.h), whole-file access and packages made in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ScratchDir.h"
#include "pack/EntryName.h"
#include "safefile/FileIo.h"
#include "pack/InflateStream.h"
#include "pack/PackCommon.h"
#include "common/Status.h"
#include "builder/PackWriter.h"
#include "pack/Package.h"

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A stand-in stub: some code-like bytes ending in zero padding, as a linked executable does.
inline std::string TestStub() { return "MZ\x90" + std::string(1000, '\x01') + std::string(512, '\0'); }

inline std::string PackageBytes(const PackContent& content, int level = 9, const std::string& stub = TestStub())
{
    return stub + PackStartMarker() + CompressZlib(EncodeContent(content), level);
}

// A source that hands out at most a few bytes per read, as a slow file or pipe may.
class TrickleSource : public MemorySource {
public:
    TrickleSource(const std::string& bytes, size_t most) : MemorySource(bytes.data(), bytes.size()), most_(most) {}

protected:
    Result<size_t> Get(void* dst, size_t n) override { return MemorySource::Get(dst, std::min(n, most_)); }

private:
    size_t most_;
};

// An inflating stream over compressed bytes in memory.
struct InflateOver {
    explicit InflateOver(const std::string& compressed, size_t most = SIZE_MAX)
        : bytes(compressed), source(bytes, most), stream(source)
    {
    }
    std::string bytes;
    TrickleSource source;
    InflateStream stream;
};

// The text of a failure, or "no failure".
inline std::string FailureText(const Status& status) { return status.Ok() ? "no failure" : status.Text(); }
template <class T>
std::string FailureText(const Result<T>& result)
{
    return FailureText(result.Failure());
}

// The next size bytes of the stream, or the failure met reading them.
inline Result<std::string> ReadBytes(InflateStream& stream, uint64_t size)
{
    std::string bytes;
    stream.ReadPieces(size, [&](const unsigned char* data, size_t n) {
        bytes.append(reinterpret_cast<const char*>(data), n);
        return true;
    });
    if (!stream.Failure().Ok()) return stream.Failure();
    return bytes;
}

inline const std::string kReadError = "Erreur de lecture du flux";
inline const std::string kInflateError = "Erreur";
