// Facts of a PE file: the Authenticode certificate table, so that a payload appended after a
// signature (bytes the signature does not cover) is not taken for the package's own; the slot that
// binds a payload to its stub and the checksum the builder keeps right; and whether a file is the
// program that is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/Sha256.h"
#include "safefile/FileIo.h"

// File offset of the certificate table (data directory entry 4, whose address is a file offset),
// or nullopt when the bytes are not a PE file or carry no table. Reads only bounded header pieces
// and accepts any bytes. The source's position is restored.
std::optional<uint64_t> FindCertificateTable(ByteSource& source);
std::optional<uint64_t> FindCertificateTable(const void* data, size_t size);

// File offset of the digest in the stub's bind slot (the section named kBindSectionName whose
// data starts with kBindMark), or nullopt when the file has no slot.
std::optional<uint64_t> FindDigestSlot(const void* data, size_t size);
// The digest in the slot of a package file: the payload the package was built with. nullopt when
// the file has no slot or an empty one (a package made by another tool). The position is restored.
std::optional<Sha256Digest> ReadBoundDigest(ByteSource& file);
// File offset of the optional header's CheckSum when the file carries one (not zero).
std::optional<uint64_t> FindPeChecksum(const void* data, size_t size);

// A marker starting at or after the certificate table is not the package's payload.
bool PayloadMarkerCounts(uint64_t markerOffset, std::optional<uint64_t> certTableOffset);

// True when the file's PE headers (the file header, the optional header with its data directories,
// the certificate table's among them, and the section table) are those of the image mapped at
// image: the file is the program that is running. The source's position is restored.
bool HeadersMatchImage(ByteSource& file, const unsigned char* image);
