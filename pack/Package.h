// The package as a value: its file, the payload found in it and the inflating stream over the
// payload, read strictly forward: the header, then each entry, then the end of the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Sha256.h"
#include "common/Status.h"
#include "pack/InflateStream.h"
#include "safefile/FileIo.h"

struct PackageHeader {
    std::string requiredVersion;
    std::string welcome;
    int64_t entryCount = 0;
};

// The rules the installer judges a package by, beside the names' (EntryName.h); kvpak verify
// judges by the same ones, so that a package it passes installs. A count of 0 is an empty package,
// which the installer refuses.
bool EntryCountInRange(int64_t count);      // 0 to 2147483647
bool EntrySizeInRange(int64_t size);        // 0 to 2147483647, also where the data is only skipped
bool PackageSizeInRange(uint64_t fileSize);  // under 2 GiB
// The failure for a size the reader refuses: RangeCheck outside the signed 32-bit range,
// InvalidStreamOperation for another negative one; Ok for a size in range.
Status CheckEntrySize(int64_t size);

// Called between pieces of a long copy or skip (the installer keeps its window answering there).
using EntryProgress = std::function<void()>;

// A package file that may be signed: a marker that starts at or after the Authenticode
// certificate table is not the package's (the signature does not cover it) and counts as
// missing. Returns true with the source just after the marker, false with the source at its end.
bool FindSignedPayloadMarker(ByteSource& source);

class Package {
public:
    // Locates the payload in the package file and starts inflating behind the marker. A missing
    // marker is not reported here: the first read then fails with StreamRead.
    explicit Package(std::unique_ptr<ByteSource> file);

    // The header, field by field in this order, or whole. A count outside 0 to 2147483647 is
    // damage (RangeCheck).
    Result<std::string> ReadRequiredVersion();
    Result<std::string> ReadWelcome();
    Result<int64_t> ReadEntryCount();
    Result<PackageHeader> ReadHeader();

    // Each entry: its name, its size, then its data consumed by exactly one of the data calls.
    Result<std::string> ReadEntryName();
    Result<int64_t> ReadEntrySize();
    // Hands size bytes to each(data, n), piece by piece, while each answers true.
    template <class Each>
    Status ReadEntryData(uint64_t size, Each&& each)
    {
        pack_->ReadPieces(size, each);
        return pack_->Failure();
    }
    // Decompresses and drops size bytes; a size CheckEntrySize refuses fails before anything is read.
    Status SkipEntry(int64_t size, const EntryProgress& progress = {});

    // After the last counted entry nothing more is taken: the rest of the compressed stream is
    // read to its end only so that its Adler-32 trailer is checked and the payload's digest known.
    // A bad trailer, or a stream that ends early, is damage; content after the last counted entry
    // and bytes after the stream (other than a signature) are ignored, and said.
    struct Leftovers {
        bool content = false;      // the stream holds more content than its entries
        bool afterStream = false;  // bytes other than a signature follow the stream in the file
    };
    Result<Leftovers> ReadEnd();
    // After ReadEnd: the SHA-256 of the payload, every byte from the start marker through the end
    // of the compressed stream (the package's id). Empty before.
    const std::optional<Sha256Digest>& PayloadDigest() const { return digest_; }

    // The payload's digest, known before anything of it is taken: a pass of its own over the
    // package file (which the caller holds against writers, so that the pass that takes the
    // entries reads the same bytes). Quick where the payload runs to the file's end, as kvpak
    // writes it: the compressed bytes are hashed, and if that is the digest expected, it is the
    // payload's. Otherwise the stream is inflated once without its output, to its end, and the
    // digest is exact (bytes after the stream are no part of the payload). Called before the
    // content is read; the file is left where it was. A failure: the file could not be read, or
    // the stream is damaged or cut (then it is nobody's payload). Once it is known, the content
    // is no longer hashed as it is read, and PayloadDigest() is this digest.
    Result<Sha256Digest> DigestAhead(const Sha256Digest& expected);

    // The first failure met reading the package; Ok while there was none.
    const Status& Failure() const { return pack_->Failure(); }
    ByteSource& SelfStream() { return *self_; }
    InflateStream& PackStream() { return *pack_; }

private:
    bool NothingFollows();
    Sha256Digest Known(const Sha256Digest& digest);
    bool markerFound_ = false;
    uint64_t contentStart_ = 0;  // just after the marker
    std::unique_ptr<ByteSource> self_;     // the package file
    std::unique_ptr<Sha256> hash_;         // of the payload, as it is read
    std::unique_ptr<InflateStream> pack_;  // the payload content, reading from self_
    std::optional<Sha256Digest> digest_;
};
