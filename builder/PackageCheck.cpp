// Reading a package as the installer reads it and noting the rules it breaks.
#include "PackageCheck.h"

#include <set>

#include "Messages.h"
#include "pack/PackCommon.h"
#include "common/PackErrors.h"
#include "pack/SignedImage.h"

namespace {

// Failures that come from the payload's bytes (damage), as opposed to failures of the callbacks.
bool IsDamage(const PackError& failure)
{
    switch (failure.Kind()) {
    case PackFailure::StreamRead:
    case PackFailure::Decompression:
    case PackFailure::RangeCheck:
    case PackFailure::InvalidStreamOperation:
    case PackFailure::ExtraData:
    case PackFailure::BytesAfterStream: return true;
    default: return false;
    }
}

// Why no header could be read at all: no marker, or a marker the installer does not look at.
// Empty when the payload is there and simply ends early.
std::string WhyNoPayload(ByteSource& file)
{
    file.Seek(0);
    const std::optional<uint64_t> signature = FindCertificateTable(file);
    if (!FindPayloadMarker(file))
        return "no payload: the start marker is not in the file (not a package, or the stub's last bytes hide it)";
    if (!PayloadMarkerCounts(file.Position() - kMarkerLength, signature))
        return "the payload follows the Authenticode signature, and the installer ignores what follows a "
               "signature: build the package from the unsigned stub, then sign the finished package";
    return "";
}

std::string Number(int64_t n) { return std::to_string(n); }

}  // namespace

CheckResult CheckPackage(std::unique_ptr<ByteSource> file, const CheckOptions& options, const OnHeader& onHeader,
                         const OnEntry& onEntry)
{
    CheckResult result;
    auto note = [&](int64_t entry, const std::string& name, const std::string& rule, bool stopped) {
        result.findings.push_back({entry, name, rule, stopped});
        return options.stopAtFirst || stopped;
    };
    if (options.fileSize && !PackageSizeInRange(*options.fileSize) &&
        note(0, "", "the package file is " + std::to_string(*options.fileSize) + " bytes; it must stay under 2 GiB", false))
        return result;

    const std::optional<Sha256Digest> bound = ReadBoundDigest(*file);
    result.bound = bound.has_value();
    Package package(std::move(file));
    int64_t current = 0;  // the entry being read, for damage found inside it
    std::string currentName;
    try {
        try {
            result.header.requiredVersion = package.ReadRequiredVersion();
        } catch (const PackError& e) {
            if (!IsDamage(e)) throw;
            const std::string why = WhyNoPayload(package.SelfStream());
            note(0, "", why.empty() ? "the header: " + Explain(e) : why, true);
            return result;
        }
        result.header.welcome = package.ReadWelcome();
        const int64_t count = ReadPackInt64(package.PackStream());
        result.header.entryCount = count;
        result.headerRead = true;
        if (!EntryCountInRange(count)) {
            note(0, "", "the entry count " + Number(count) + " is out of range (1 to 2147483647)", true);
            return result;
        }
        if (onHeader) onHeader(result.header);
        if (count == 0 && note(0, "", "the package is empty: the installer refuses it (\"Package empty.\")", false))
            return result;

        const auto skip = [&](int64_t size) {
            package.ReadEntryData(static_cast<uint64_t>(size), [&](const unsigned char*, size_t) {
                if (options.progress) options.progress();
            });
        };
        for (current = 1; current <= count; ++current) {
            currentName.clear();
            EntryRead entry;
            entry.number = current;
            entry.name = currentName = package.ReadEntryName();
            entry.size = package.ReadEntrySize();
            entry.nameProblem = CheckEntryName(entry.name, options.codePage);
            const auto breaks = [&](const std::string& rule, bool stopped) {
                if (entry.problem.empty()) entry.problem = rule;
                return note(current, entry.name, rule, stopped);
            };
            if (entry.nameProblem != NameProblem::None &&
                breaks(std::string("the name is refused: ") + Describe(entry.nameProblem), false))
                return result;
            // A negative size cannot be read past; a large one can, as far as the data goes.
            if (!EntrySizeInRange(entry.size) &&
                breaks("the size " + Number(entry.size) + " is out of range (0 to 2147483647 bytes)", entry.size < 0))
                return result;
            if (!onEntry || !onEntry(entry, package)) skip(entry.size);
            ++result.entriesRead;
            result.dataBytes += static_cast<uint64_t>(entry.size);
            if (options.progress) options.progress();
        }
        current = 0;
        currentName.clear();
        package.ReadEnd();
        result.id = package.PayloadDigest();
        if (bound && *bound != *result.id)
            note(0, "", "the payload is not the one its stub was built with (the stub holds the id " + HexDigest(*bound) +
                            "): the installer refuses it as a package file that is not the one started (exit code 1620)",
                 false);
    } catch (const PackError& e) {
        if (!IsDamage(e)) throw;
        if (e.Kind() == PackFailure::ExtraData)
            note(0, "", "data follows the last counted entry: the installer refuses the package", true);
        else if (e.Kind() == PackFailure::BytesAfterStream)
            note(0, "", "bytes follow the compressed stream (only an Authenticode signature may follow it): the "
                        "installer refuses the package", false);  // everything was read
        else if (current == 0)
            note(0, "", result.headerRead ? "after the last entry: " + Explain(e) : "the header: " + Explain(e), true);
        else
            note(current, currentName, Explain(e), true);
    }
    return result;
}

std::vector<std::string> FoldersNeeded(const std::vector<std::string>& names, unsigned codePage)
{
    std::set<std::string> folders;
    for (const std::string& name : names) {
        std::u16string wide = DecodedName(name, codePage);
        const size_t last = wide.find_last_of(u"\\/");
        if (last == std::u16string::npos) continue;
        wide.resize(last);
        for (char16_t& c : wide)
            if (c == u'/') c = u'\\';
        folders.insert(Utf8FromUtf16(wide));
    }
    return {folders.begin(), folders.end()};
}

std::string DecodeForDisplay(std::string_view stored, unsigned codePage, bool keepControls)
{
    std::u16string text;
    if (const auto whole = DecodeCodePage(stored, codePage)) {
        text = *whole;
    } else {
        // Character by character: the longest sequence of at most four bytes that decodes.
        for (size_t at = 0; at < stored.size();) {
            size_t length = 1;
            std::optional<std::u16string> piece;
            for (; length <= 4 && at + length <= stored.size(); ++length)
                if ((piece = DecodeCodePage(stored.substr(at, length), codePage))) break;
            if (piece) {
                text += *piece;
                at += length;
            } else {
                text += u'\uFFFD';
                ++at;
            }
        }
    }
    if (!keepControls)
        for (char16_t& c : text)
            if (c < 0x20 || c == 0x7F) c = u'?';
    return Utf8FromUtf16(text);
}
