// Writes a package: stub, marker, then the zlib-compressed content (used by the builder and tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/FileIo.h"

struct PackEntry {
    std::string name;        // as stored: relative, backslash-separated
    std::string sourcePath;  // file the data comes from (empty: use data)
    std::string data;        // inline data, for tests
};

struct PackContent {
    std::string requiredVersion;
    std::string welcome;
    std::vector<PackEntry> entries;
};

// The uncompressed content bytes of small packages (tests).
std::string EncodeContent(const PackContent& content);
// Compresses bytes as one zlib stream at the given level.
std::string CompressZlib(const std::string& bytes, int level);
// Writes stub + marker + compressed content to sink. Throws std::runtime_error on bad input
// (a text over 65535 bytes, an unreadable file).
void WritePackage(ByteSink& sink, const std::string& stub, const PackContent& content, int level);
