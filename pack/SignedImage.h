// Facts of a PE file: the Authenticode certificate table, so that a payload appended after a
// signature (bytes the signature does not cover) is not taken for the package's own; and whether a
// file is the program that is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "safefile/FileIo.h"

// File offset of the certificate table (data directory entry 4, whose address is a file offset),
// or nullopt when the bytes are not a PE file or carry no table. Reads only bounded header pieces
// and accepts any bytes. The source's position is restored.
std::optional<uint64_t> FindCertificateTable(ByteSource& source);
std::optional<uint64_t> FindCertificateTable(const void* data, size_t size);

// A marker starting at or after the certificate table is not the package's payload.
bool PayloadMarkerCounts(uint64_t markerOffset, std::optional<uint64_t> certTableOffset);

// True when the file's PE headers (the file header, the optional header with its data directories,
// the certificate table's among them, and the section table) are those of the image mapped at
// image: the file is the program that is running. The source's position is restored.
bool HeadersMatchImage(ByteSource& file, const unsigned char* image);
