// The package as a value: locating the payload and reading it strictly forward.
#include "pack/Package.h"

#include <optional>

#include "pack/PackCommon.h"
#include "pack/SignedImage.h"

bool EntryCountInRange(int64_t count) { return count >= 0 && count <= kMaxEntryCount; }

bool EntrySizeInRange(int64_t size) { return size >= 0 && size <= kMaxSkipSize; }

bool PackageSizeInRange(uint64_t fileSize) { return fileSize <= kMaxPackageSize; }

Status CheckEntrySize(int64_t size)
{
    if (size > kMaxSkipSize || size < -kMaxSkipSize - 1) return Status::Data(Fault::RangeCheck);
    if (size < 0) return Status::Data(Fault::InvalidStreamOperation);
    return {};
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
    markerFound_ = FindSignedPayloadMarker(*self_);
    if (markerFound_) hash_->Update(PackStartMarker().data(), kMarkerLength);
    contentStart_ = self_->Position();
    pack_ = std::make_unique<InflateStream>(*self_, hash_.get());
}

Result<Sha256Digest> Package::DigestAhead(const Sha256Digest& expected)
{
    if (!markerFound_) return Status::Data(Fault::StreamRead);  // no payload at all
    // Quick: the marker and every byte to the file's end.
    Sha256 whole;
    whole.Update(PackStartMarker().data(), kMarkerLength);
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kInputPiece]);
    for (size_t got; (got = self_->Read(piece.get(), kInputPiece)) > 0;) whole.Update(piece.get(), got);
    self_->Seek(contentStart_);
    if (!self_->Failure().Ok()) return self_->Failure();
    const Sha256Digest quick = whole.Finish();
    if (quick == expected) return Known(quick);
    // Exact: to the compressed stream's end.
    Sha256 exact;
    exact.Update(PackStartMarker().data(), kMarkerLength);
    {
        InflateStream stream(*self_, &exact);
        stream.SkipToEnd();
        if (!stream.Failure().Ok()) return stream.Failure();
    }
    self_->Seek(contentStart_);
    if (!self_->Failure().Ok()) return self_->Failure();
    return Known(exact.Finish());
}

// The file cannot change while the run holds it: the pass that takes the entries reads the bytes
// hashed here, and need not hash them again.
Sha256Digest Package::Known(const Sha256Digest& digest)
{
    digest_ = digest;
    pack_->HashNoMore();
    return digest;
}

namespace {
// A field read from the stream, or the failure the stream kept.
template <class T>
Result<T> Field(T value, const InflateStream& stream)
{
    if (!stream.Failure().Ok()) return stream.Failure();
    return value;
}
}  // namespace

Result<std::string> Package::ReadRequiredVersion() { return Field(ReadPackString(*pack_), *pack_); }

Result<std::string> Package::ReadWelcome() { return Field(ReadPackString(*pack_), *pack_); }

Result<int64_t> Package::ReadEntryCount()
{
    const Result<int64_t> count = Field(ReadPackInt64(*pack_), *pack_);
    if (count && !EntryCountInRange(*count)) return Status::Data(Fault::RangeCheck);
    return count;
}

Result<PackageHeader> Package::ReadHeader()
{
    PackageHeader header;
    header.requiredVersion = ReadPackString(*pack_);
    header.welcome = ReadPackString(*pack_);
    const Result<int64_t> count = ReadEntryCount();
    if (!count) return count.Failure();
    header.entryCount = *count;
    return header;
}

Result<std::string> Package::ReadEntryName() { return Field(ReadPackString(*pack_), *pack_); }

Result<int64_t> Package::ReadEntrySize() { return Field(ReadPackInt64(*pack_), *pack_); }

Status Package::SkipEntry(int64_t size, const EntryProgress& progress)
{
    if (Status refused = CheckEntrySize(size); !refused) return refused;
    return ReadEntryData(static_cast<uint64_t>(size), [&](const unsigned char*, size_t) {
        if (progress) progress();
        return true;
    });
}

Result<Package::Leftovers> Package::ReadEnd()
{
    Leftovers left;
    if (!pack_->ContentEnded()) {
        left.content = true;
        pack_->SkipToEnd();
    }
    if (!pack_->Failure().Ok()) return pack_->Failure();
    if (!digest_) digest_ = hash_->Finish();
    left.afterStream = !NothingFollows();
    if (!self_->Failure().Ok()) return self_->Failure();
    return left;
}

bool Package::NothingFollows()
{
    const std::optional<uint64_t> signature = FindCertificateTable(*self_);
    return pack_->NothingFollows(signature ? &*signature : nullptr);
}
