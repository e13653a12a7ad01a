// What the installer shares with the package builder, in one place: the payload's start marker
// and its search, the limits of the format and the codecs of its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Status.h"
#include "safefile/FileIo.h"
#include "pack/InflateStream.h"

constexpr size_t kMarkerLength = 24;
constexpr size_t kMaxPackStringLength = 65535;
constexpr int64_t kMaxEntryCount = 2147483647;
constexpr int64_t kMaxSkipSize = 2147483647;     // the largest entry, in every kind of run
constexpr uint64_t kMaxPackageSize = 2147483647;  // a package file stays under 2 GiB
constexpr size_t kScanPiece = 64 * 1024;  // the marker scan reads the file in pieces of this size

// The start marker "kavinto_exepak_startdata". The program stores it in upper case and lowers it
// at run time, so that its own bytes never hold the marker that starts a payload.
const std::string& PackStartMarker();
// The marker as the program stores it, in upper case: what marks a file as the installer.
std::string_view StoredPackStartMarker();

// Scans the source forward for the marker without backtracking (a mismatching byte is not tested
// again as a new start), in bounded pieces. Returns true with the source positioned just after
// the marker, false with the source at its end (or failed: its Failure() tells).
bool FindPayloadMarker(ByteSource& source);

// PackString: a 16-bit little-endian byte count, then that many bytes, no terminator.
// Int64: 8 bytes, signed two's complement, little-endian.
// A read that fails leaves its failure in the stream and gives "" or 0.
std::string ReadPackString(InflateStream& stream);
int64_t ReadPackInt64(InflateStream& stream);
// A text longer than 65535 bytes is refused (what names the field in the failure); the sink keeps
// its own failures.
Status WritePackString(ByteSink& sink, std::string_view text, std::string_view what);
void WritePackInt64(ByteSink& sink, int64_t value);
