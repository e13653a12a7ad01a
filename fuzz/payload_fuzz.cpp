// Fuzz target: the payload reader over a whole package image in memory, header and every entry;
// then the package builder's reading with the installer's rules over the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builder/PackageCheck.h"
#include "pack/EntryName.h"
#include "safefile/FileIo.h"
#include "pack/PackCommon.h"
#include "common/PackErrors.h"
#include "pack/InflateStream.h"
#include "pack/Package.h"

namespace {
// Caps so that a huge count or size cannot make one input run for long.
constexpr int64_t kMaxEntries = 1000;
constexpr uint64_t kMaxOutput = 64u << 20;
constexpr size_t kReadPiece = 4096;

void ReadEntries(InflateStream& stream, int64_t count)
{
    uint64_t budget = kMaxOutput;
    for (int64_t i = 0; i < std::min(count, kMaxEntries); ++i) {
        std::string name = ReadPackString(stream);
        if (name.size() > kMaxPackStringLength) std::abort();
        IsNameInsideFolder(name);
        int64_t size = ReadPackInt64(stream);
        if (size < 0 || size > kMaxSkipSize) {
            SkipEntry(stream, size);  // must refuse before reading anything
            std::abort();
        }
        uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(size), budget);
        if (i % 2 == 0) {
            stream.Skip(take);
        } else {
            unsigned char buffer[kReadPiece];
            for (uint64_t left = take; left > 0;) {
                size_t got = stream.ReadSome(buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
                if (got == 0 || got > left) std::abort();  // ReadSome gives at least one byte or throws
                left -= got;
            }
        }
        budget -= take;
        if (take < static_cast<uint64_t>(size)) return;  // out of budget
    }
    if (count >= 0 && count <= kMaxEntries) stream.AtEnd();
}

// kvpak verify's reading: every entry it hands out carries the problem it found, and a package it
// finds nothing wrong with reads whole through the plain reader, every name within the rules.
void CheckAsTheBuilderDoes(const uint8_t* data, size_t size)
{
    CheckOptions options;
    options.fileSize = size;
    std::vector<std::string> names;
    const CheckResult result = CheckPackage(
        std::make_unique<MemorySource>(data, size), options, {}, [&](const EntryRead& entry, Package&) {
            const bool broken = entry.nameProblem != NameProblem::None || !EntrySizeInRange(entry.size);
            if (broken == entry.problem.empty()) std::abort();
            names.push_back(entry.name);
            return false;
        });
    for (const Finding& finding : result.findings)
        if (finding.rule.empty() || finding.entry < 0 || finding.entry > result.entriesRead + 1) std::abort();
    if (!result.Installs()) return;
    if (result.header.entryCount < 1 || result.entriesRead != result.header.entryCount) std::abort();
    for (const std::string& name : names)
        if (!IsNameInsideFolder(name, options.codePage)) std::abort();
    try {
        Package package(std::make_unique<MemorySource>(data, size));
        const PackageHeader header = package.ReadHeader();
        for (int64_t i = 0; i < header.entryCount; ++i) {
            if (package.ReadEntryName() != names[static_cast<size_t>(i)]) std::abort();
            package.SkipEntry(package.ReadEntrySize());
        }
        package.ReadEnd();
        if (!package.NothingFollows()) std::abort();
    } catch (const PackError&) {
        std::abort();  // the plain reader refuses what the builder passed
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource source(data, size);
    try {
        bool found = FindPayloadMarker(source);
        if (!found && source.Position() != size) std::abort();  // a missing marker leaves the end
        InflateStream stream(source);
        ReadPackString(stream);  // RequiredVersion
        ReadPackString(stream);  // welcome text
        ReadEntries(stream, ReadPackInt64(stream));
    } catch (const PackError&) {
        // The expected ending for damaged input.
    }
    try {
        CheckAsTheBuilderDoes(data, size);
    } catch (const PackError&) {
        // Only running out of memory comes out of the builder's reading.
    }
    return 0;
}
