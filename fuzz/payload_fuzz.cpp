// Fuzz target: the payload reader over a whole package image in memory, header and every entry;
// then the package builder's reading with the installer's rules over the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builder/Failure.h"
#include "builder/PackageCheck.h"
#include "pack/EntryName.h"
#include "pack/InflateStream.h"
#include "pack/PackCommon.h"
#include "pack/Package.h"
#include "safefile/FileIo.h"

namespace {
// Caps so that a huge count or size cannot make one input run for long.
constexpr int64_t kMaxEntries = 1000;
constexpr uint64_t kMaxOutput = 64u << 20;
constexpr size_t kReadPiece = 4096;

// Every entry read field by field, its data skipped or read in small pieces, until the stream
// fails; a failed stream gives nothing more.
void ReadEntries(InflateStream& stream, int64_t count)
{
    uint64_t budget = kMaxOutput;
    for (int64_t i = 0; i < std::min(count, kMaxEntries); ++i) {
        std::string name = ReadPackString(stream);
        if (name.size() > kMaxPackStringLength) std::abort();
        IsNameInsideFolder(name);
        int64_t size = ReadPackInt64(stream);
        if (!stream.Failure().Ok()) return;
        if (size < 0 || size > kMaxSkipSize) {
            if (CheckEntrySize(size).Ok()) std::abort();  // the reader must refuse it
            return;
        }
        uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(size), budget);
        if (i % 2 == 0) {
            stream.Skip(take);
        } else {
            unsigned char buffer[kReadPiece];
            for (uint64_t left = take; left > 0;) {
                size_t got = stream.ReadSome(buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
                if (got > left) std::abort();
                if (got == 0) {
                    if (stream.Failure().Ok()) std::abort();  // ReadSome gives at least one byte or fails
                    return;
                }
                left -= got;
            }
        }
        if (!stream.Failure().Ok()) {
            unsigned char byte;
            if (stream.ReadSome(&byte, 1) != 0) std::abort();  // the failure is kept
            return;
        }
        budget -= take;
        if (take < static_cast<uint64_t>(size)) return;  // out of budget
    }
    if (count >= 0 && count <= kMaxEntries) stream.ContentEnded();
}

// kvpak verify's reading: every entry it hands out carries the problem it found, and a package it
// finds nothing wrong with reads whole through the plain reader, every name within the rules.
void CheckAsTheBuilderDoes(const uint8_t* data, size_t size)
{
    CheckOptions options;
    options.fileSize = size;
    std::vector<std::string> names;
    const CheckResult result = CheckPackage(
        std::make_unique<MemorySource>(data, size), options, {},
        [&](const EntryRead& entry, const std::string& problem, EntryData&) {
            // A size over the skip's limit installs (only /Register refuses it): a warning, no problem.
            const bool broken = entry.nameProblem != NameProblem::None || entry.size < 0;
            if (broken == problem.empty()) std::abort();
            names.push_back(entry.name);
        });
    for (const Finding& finding : result.findings)
        if (finding.rule.empty() || finding.entry < 0 || finding.entry > result.entriesRead + 1) std::abort();
    if (!result.Installs()) return;
    if (result.header.entryCount < 1 || result.entriesRead != result.header.entryCount || !result.id) std::abort();
    for (const std::string& name : names)
        if (!IsNameInsideFolder(name, options.codePage)) std::abort();
    // The plain reader takes what the builder passed, with the same id.
    Package package(std::make_unique<MemorySource>(data, size));
    const Result<PackageHeader> header = package.ReadHeader();
    if (!header || header->entryCount != result.header.entryCount) std::abort();
    for (int64_t i = 0; i < header->entryCount; ++i) {
        const Result<std::string> name = package.ReadEntryName();
        const Result<int64_t> entrySize = package.ReadEntrySize();
        if (!entrySize || *entrySize < 0 || *name != names[static_cast<size_t>(i)]) std::abort();
        if (!package.ReadEntryData(static_cast<uint64_t>(*entrySize), [](const unsigned char*, size_t) { return true; }).Ok())
            std::abort();
    }
    if (!package.ReadEnd().Ok() || package.PayloadDigest() != result.id) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource source(data, size);
    bool found = FindPayloadMarker(source);
    if (!found && source.Position() != size) std::abort();  // a missing marker leaves the end
    InflateStream stream(source);
    ReadPackString(stream);  // RequiredVersion
    ReadPackString(stream);  // welcome text
    const int64_t count = ReadPackInt64(stream);
    if (stream.Failure().Ok()) ReadEntries(stream, count);
    try {
        CheckAsTheBuilderDoes(data, size);
    } catch (const Error&) {
        // Only running out of memory comes out of the builder's reading as a failure of its own.
    }
    return 0;
}
