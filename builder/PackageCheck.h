// Reading a package whole, the way the installer reads it, and noting every rule of the installer
// that it breaks: what `kvpak verify` reports, and what `list` and `extract` walk with. The entries
// are read by the installer's own walk (pack/PayloadWalk.h); the header and the findings are
// kvpak's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/CodePage.h"
#include "common/Sha256.h"
#include "pack/Package.h"
#include "pack/PayloadWalk.h"
#include "safefile/FileIo.h"

// A rule the package breaks.
struct Finding {
    int64_t entry = 0;     // the entry's number, from 1; 0 for the package as a whole
    std::string name;      // the entry's name as stored (bytes in the package's code page)
    std::string rule;      // in English: what is wrong and what the installer does about it
    bool stopped = false;  // nothing past it could be read
};

struct CheckOptions {
    unsigned codePage = kDefaultPackageCodePage;  // the code page the names are judged in
    bool stopAtFirst = false;                     // read nothing more after the first finding
    std::optional<uint64_t> fileSize;             // the package file's size, when known
    std::function<void()> progress;               // called now and then while data is read
};

struct CheckResult {
    bool headerRead = false;
    PackageHeader header;
    int64_t entriesRead = 0;
    uint64_t dataBytes = 0;
    // The package's id (the payload's SHA-256) once the payload was read to its end.
    std::optional<Sha256Digest> id;
    bool bound = false;  // the stub carries the digest of a payload (it must be this one)
    std::vector<Finding> findings;
    // What the installer takes, and says in its log: a size only /Register refuses, content after
    // the last entry, bytes after the stream.
    std::vector<Finding> warnings;
    bool Installs() const { return findings.empty(); }
};

// Called after the header has been read.
using OnHeader = std::function<void(const PackageHeader&)>;
// Called for every entry read (with stopAtFirst, only while no rule is broken), with the first
// rule the entry breaks (empty when none). It may consume the entry's data (data.CopyTo or
// data.Read); what it leaves is skipped. A read of the data that fails needs no word from it: the
// walk then stops with that failure.
using OnEntry = std::function<void(const EntryRead& entry, const std::string& problem, EntryData& data)>;

// Reads the package in the file from its start to its end. Damage found in the payload is a
// finding; other failures of reading the file throw Error, and what the callbacks throw (Error,
// Interruption) stops the reading and is thrown on to the caller.
CheckResult CheckPackage(std::unique_ptr<ByteSource> file, const CheckOptions& options, const OnHeader& onHeader = {},
                         const OnEntry& onEntry = {});

// What the installer makes of a name it takes but writes under another (Windows drops the dots and
// blanks that end it, empty and "." parts, ...): "the name will be written as "a.kbl"...". Empty
// when it writes the name as stored (a slash for a backslash aside), or refuses it.
std::string EntryNameMended(const std::string& name, unsigned codePage);

// The folders that entries of these names (stored in the code page) go into, as UTF-8 with
// backslashes, sorted, each once: the installer creates none.
std::vector<std::string> FoldersNeeded(const std::vector<std::string>& names, unsigned codePage);

// A stored name or text as UTF-8: bytes that are no text in the code page become U+FFFD, and
// control characters (NUL among them) become '?' unless kept.
std::string DecodeForDisplay(std::string_view stored, unsigned codePage, bool keepControls = false);
