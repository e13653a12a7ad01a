// The package as a value: locating the payload and reading it strictly forward.
#include "pack/Package.h"

#include <optional>

#include "pack/PackCommon.h"
#include "common/PackErrors.h"
#include "pack/SignedImage.h"

bool EntryCountInRange(int64_t count) { return count >= 0 && count <= kMaxEntryCount; }

bool EntrySizeInRange(int64_t size) { return size >= 0 && size <= kMaxSkipSize; }

bool PackageSizeInRange(uint64_t fileSize) { return fileSize <= kMaxPackageSize; }

void CheckEntrySize(int64_t size)
{
    if (size > kMaxSkipSize || size < -kMaxSkipSize - 1) throw RangeCheckError();
    if (size < 0) throw InvalidStreamOperation();
}

bool FindSignedPayloadMarker(ByteSource& source)
{
    const std::optional<uint64_t> table = FindCertificateTable(source);
    if (!FindPayloadMarker(source)) return false;
    if (PayloadMarkerCounts(source.Position() - kMarkerLength, table)) return true;
    // Unsigned bytes after the signature: as if there were no marker, the source at its end.
    std::unique_ptr<unsigned char[]> rest(new unsigned char[kScanPiece]);
    while (source.Read(rest.get(), kScanPiece) > 0) {
    }
    return false;
}

Package::Package(std::unique_ptr<ByteSource> file) : self_(std::move(file)), hash_(std::make_unique<Sha256>())
{
    if (FindSignedPayloadMarker(*self_)) hash_->Update(PackStartMarker().data(), kMarkerLength);
    pack_ = std::make_unique<InflateStream>(*self_, hash_.get());
}

Package Package::Open(const std::string& path)
{
    return Package(std::make_unique<FileSource>(path));
}

std::string Package::ReadRequiredVersion() { return ReadPackString(*pack_); }

std::string Package::ReadWelcome() { return ReadPackString(*pack_); }

int64_t Package::ReadEntryCount()
{
    const int64_t count = ReadPackInt64(*pack_);
    if (!EntryCountInRange(count)) throw RangeCheckError();
    return count;
}

void Package::ReadEnd()
{
    if (!pack_->ContentEnded()) throw ExtraDataError();
    if (!digest_) digest_ = hash_->Finish();
    if (!NothingFollows()) throw BytesAfterStreamError();
}

PackageHeader Package::ReadHeader()
{
    PackageHeader header;
    header.requiredVersion = ReadRequiredVersion();
    header.welcome = ReadWelcome();
    header.entryCount = ReadEntryCount();
    return header;
}

std::string Package::ReadEntryName() { return ReadPackString(*pack_); }

int64_t Package::ReadEntrySize() { return ReadPackInt64(*pack_); }

void CopyEntryTo(InflateStream& stream, const std::string& path, int64_t size, const EntryProgress& progress)
{
    CheckEntrySize(size);
    FileSink file(path);
    // Writes straight from the stream's buffer: one write per inflated piece.
    stream.ReadPieces(static_cast<uint64_t>(size), [&](const unsigned char* data, size_t got) {
        file.Write(data, got);
        if (progress) progress();
    });
    file.Close();
}

void SkipEntry(InflateStream& stream, int64_t size, const EntryProgress& progress)
{
    CheckEntrySize(size);
    stream.ReadPieces(static_cast<uint64_t>(size), [&](const unsigned char*, size_t) {
        if (progress) progress();
    });
}

bool Package::NothingFollows()
{
    const std::optional<uint64_t> signature = FindCertificateTable(*self_);
    return pack_->NothingFollows(signature ? &*signature : nullptr);
}
