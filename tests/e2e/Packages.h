// Packages for the cases: the real installer stub with a payload appended, whole or damaged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/PackWriter.h"

// Writes a well-formed package into the package folder and returns its path. Its stub is bound to
// its payload, as kvpak builds it.
std::string MakePackage(const PackContent& content, const std::string& fileName = "package.exe");
// Entries with the default required version "4" and a short welcome text.
std::string MakePackage(const std::vector<PackEntry>& entries);
// Writes a package with content the package writer refuses (repeated or unsafe names) or any
// other content, encoded and compressed as the writer would, on the bare stub: not bound, as
// another tool would make it.
std::string MakeUncheckedPackage(const PackContent& content);
// Writes the stub followed by exactly these bytes (marker and compressed content, or damage).
std::string MakeRawPackage(const std::string& afterStub, const std::string& fileName = "package.exe");
// The payload marker, for building damaged packages.
std::string Marker();
// A package's id: the SHA-256 of every byte from the marker to the file's end (these packages
// end with their compressed stream), as the installer records it.
std::string IdOf(const std::string& package);

// Compresses the parts as one zlib stream with a full flush after each part but the last, so that
// every part starts a new deflate block on a byte boundary. Returns the stream and, in blockAt,
// the offset of each part's first block in it.
std::string CompressInParts(const std::vector<std::string>& parts, std::vector<size_t>& blockAt);
// The content fields, encoded as the payload stores them.
std::string PackStringField(const std::string& text);
std::string Int64Field(int64_t value);
