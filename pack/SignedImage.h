// Finds the Authenticode certificate table of a PE file, so that a payload appended after a
// signature (bytes the signature does not cover) is not taken for the package's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "pack/FileIo.h"

// File offset of the certificate table (data directory entry 4, whose address is a file offset),
// or nullopt when the bytes are not a PE file or carry no table. Reads only bounded header pieces
// and accepts any bytes. The source's position is restored.
std::optional<uint64_t> FindCertificateTable(ByteSource& source);
std::optional<uint64_t> FindCertificateTable(const void* data, size_t size);

// A marker starting at or after the certificate table is not the package's payload.
bool PayloadMarkerCounts(uint64_t markerOffset, std::optional<uint64_t> certTableOffset);
