// Packages for the cases, written with the package writer onto the stub under test.
#include "Packages.h"

#include <stdexcept>

#include <zlib.h>

#include <gtest/gtest.h>

#include "Sandbox.h"
#include "common/Sha256.h"
#include "safefile/FileIo.h"
#include "pack/PackCommon.h"

namespace {

// Builds package files by putting a payload behind the bytes of the installer executable, which
// are read once and reused for the life of the process. MakePackage goes through WritePackage and
// patches the result in memory before saving it. MakeUncheckedPackage encodes and compresses the
// content itself and hands marker and stream to MakeRawPackage, which appends them to the stub
// unpatched. IdOf reads a finished file back and hashes it, so a case can find that package's
// record.
const std::string& Stub()
{
    // A file that cannot be opened reads as an empty string, so emptiness is the failure test; the
    // static keeps it and later calls throw again.
    static const std::string stub = ReadFileBytes(BuildPath(KV_KVPAK_EXE));
    if (stub.empty()) throw std::runtime_error("cannot read the installer " KV_KVPAK_EXE);
    return stub;
}

}  // namespace

std::string Marker() { return PackStartMarker(); }

std::string MakePackage(const PackContent& content, const std::string& fileName)
{
    const std::string path = Sandbox::PackageFolder() + fileName;
    StringSink sink;
    const Result<WrittenPackage> written = WritePackage(sink, Stub(), content, 6);
    if (!written) throw std::runtime_error("cannot write the package: " + written.Failure().Text());
    if (!written->bound) throw std::runtime_error("the installer " KV_KVPAK_EXE " has no bind slot");
    ApplyPatches(sink.bytes, written->patches);  // bound to its stub, as kvpak builds it
    WriteFileBytes(path, sink.bytes);
    return path;
}

std::string MakePackage(const std::vector<PackEntry>& entries)
{
    return MakePackage(PackContent{"4", "Test package", entries});
}

std::string MakeRawPackage(const std::string& afterStub, const std::string& fileName)
{
    const std::string path = Sandbox::PackageFolder() + fileName;
    WriteFileBytes(path, Stub() + afterStub);
    return path;
}

std::string MakeUncheckedPackage(const PackContent& content)
{
    return MakeRawPackage(Marker() + CompressZlib(EncodeContent(content), 6));
}

std::string CompressInParts(const std::vector<std::string>& parts, std::vector<size_t>& blockAt)
{
    z_stream zs{};
    if (::deflateInit(&zs, 6) != Z_OK) throw std::runtime_error("deflateInit failed");
    std::string out;
    blockAt.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        // After a full flush all earlier output is in out, so its size is where the next block
        // starts; for the first part out is empty and the offset is 2.
        blockAt.push_back(out.size() + (i == 0 ? 2 : 0));  // the first block follows the zlib header
        const int flush = i + 1 == parts.size() ? Z_FINISH : Z_FULL_FLUSH;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
        zs.avail_in = static_cast<uInt>(parts[i].size());
        int rc;
        do {
            unsigned char piece[16384];
            zs.next_out = piece;
            zs.avail_out = sizeof piece;
            // A full output buffer means more may be pending, so deflate is called again; the last
            // part also has to reach Z_STREAM_END.
            rc = ::deflate(&zs, flush);
            out.append(reinterpret_cast<char*>(piece), sizeof piece - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    ::deflateEnd(&zs);
    return out;
}

std::string PackStringField(const std::string& text)
{
    // The length goes in two bytes, low byte first: 300 bytes of text give 2C 01, and 65535 is the
    // longest the prefix can hold.
    const size_t n = text.size();
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)} + text;
}

std::string Int64Field(int64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

std::string IdOf(const std::string& package)
{
    const std::string bytes = ReadFileBytes(package);
    const size_t at = bytes.find(Marker());
    EXPECT_NE(at, std::string::npos);
    Sha256 hash;
    hash.Update(bytes.data() + at, bytes.size() - at);
    return HexDigest(hash.Finish());
}
