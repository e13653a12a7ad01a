// Writes a package: stub, marker, then the zlib-compressed content (used by the builder and tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/CodePage.h"
#include "common/Sha256.h"
#include "common/Status.h"
#include "safefile/FileIo.h"

// Entry data is read from its file in pieces of this size.
constexpr size_t kCopyPiece = 1024 * 1024;

struct PackEntry {
    std::string name;        // as stored: relative, backslash-separated
    std::string sourcePath;  // file the data comes from (empty: use data)
    std::string data;        // inline data, for tests
    // A caller's own way to the file (wide names, no link on the way): when set, the data is read
    // from what it opens and must be size bytes long; sourcePath then only names the file. It may
    // throw Error (a file that is no longer the one found), which passes through the writer.
    std::function<std::unique_ptr<ByteSource>()> open = nullptr;
    uint64_t size = 0;
};

struct PackContent {
    std::string requiredVersion;
    std::string welcome;
    std::vector<PackEntry> entries;
    unsigned codePage = kDefaultPackageCodePage;  // of the texts and names, as the installer will read them
};

// Bytes of entry data written so far and in all.
using WriteProgress = std::function<void(uint64_t done, uint64_t total)>;

// The uncompressed content bytes of small packages (tests). Checks only what cannot be encoded
// (a text over 65535 bytes), so tests can also make packages that the installer must refuse.
// Throws Error when a text is too long or a file cannot be read.
std::string EncodeContent(const PackContent& content);
// Compresses bytes as one zlib stream at the given level (Error for a level outside -1 to 9).
std::string CompressZlib(const std::string& bytes, int level);
// Why the installer could not install an entry of this name (stored in that code page); empty
// when the name is fine.
std::string EntryNameProblem(const std::string& name, unsigned codePage = kDefaultPackageCodePage);
// Why the marker appended to this stub would not be found, or empty.
std::string StubProblem(const std::string& stub);
// Bytes that the package's copy of the stub takes once the payload is written.
struct StubPatch {
    uint64_t offset;
    std::string bytes;
};

struct WrittenPackage {
    Sha256Digest id{};  // the payload's SHA-256, from the start marker to the stream's end
    bool bound = false;  // the stub has a bind slot: the id goes into it
    uint64_t size = 0;   // bytes written
    // The id into the stub's bind slot, then the corrected PE checksum when the stub carries one.
    // Nothing else of the stub changes.
    std::vector<StubPatch> patches;
};

// Writes stub + marker + compressed content to sink, entry data streamed in bounded pieces, and
// returns what the stub's copy must take: the caller writes the patches over it (WriteAt, or
// ApplyPatches for a package held in memory).
//
// Content the installer cannot use is refused before anything is written, by throwing Error (a
// text over 65535 bytes, a bad or repeated name, an entry over 2147483647 bytes, too many entries,
// a stub that hides the marker). A failure met in reading or writing is returned, the first one:
// the sink's (checked after every piece, so that a package that cannot be written stops there),
// an input's (FileOpen for a sourcePath that cannot be opened, the source's own failure for one
// that cannot be read) or a file whose size changed while it was packed (Fault::System, naming it).
Result<WrittenPackage> WritePackage(ByteSink& sink, const std::string& stub, const PackContent& content, int level,
                                    const WriteProgress& progress = {});
void ApplyPatches(std::string& package, const std::vector<StubPatch>& patches);
