// Reading a package as the installer reads it and noting the rules it breaks.
#include "PackageCheck.h"

#include <algorithm>
#include <exception>
#include <set>

#include "Messages.h"
#include "pack/PackCommon.h"
#include "pack/SignedImage.h"

namespace {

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

// Notes a rule broken; true when nothing more is to be read.
using Note = std::function<bool(int64_t entry, const std::string& name, const std::string& rule, bool stopped)>;

// Each entry as the walk reads it: judged by the installer's rules, then handed to the caller.
// What the caller throws is kept and stops the walk, to be thrown again once the walk is over.
class Checker : public EntryVisitor {
public:
    Checker(const CheckOptions& options, const ::OnEntry& onEntry, const Note& note, std::vector<Finding>& warnings)
        : options_(options), onEntry_(onEntry), note_(note), warnings_(warnings)
    {
    }

    void OnName(const EntryRead& entry) override
    {
        named_ = entry.number;
        name_ = entry.name;
    }

    Result<Next> OnEntry(const EntryRead& entry, EntryData& data) override
    {
        if (options_.progress) options_.progress();
        std::string problem;
        const auto breaks = [&](const std::string& rule, bool stopped) {
            if (problem.empty()) problem = rule;
            return note_(entry.number, entry.name, rule, stopped);
        };
        if (entry.nameProblem != NameProblem::None &&
            breaks(std::string("the name is refused: ") + Describe(entry.nameProblem), false))
            return Next::Stop;
        // A negative size cannot be read past; a large one is written, as far as the data goes.
        if (entry.size < 0 && breaks("the size " + Number(entry.size) + " is out of range (0 to 2147483647 bytes)", true))
            return Next::Stop;
        if (problem.empty())
            if (std::string mended = EntryNameMended(entry.name, options_.codePage); !mended.empty())
                warnings_.push_back({entry.number, entry.name, mended, false});
        if (!EntrySizeInRange(entry.size))
            warnings_.push_back({entry.number, entry.name,
                                 "the size " + Number(entry.size) + " is over 2147483647 bytes: the installer writes "
                                 "it, but a /Register run refuses the package", false});
        if (!onEntry_) return Next::Continue;
        try {
            onEntry_(entry, problem, data);
        } catch (...) {
            thrown_ = std::current_exception();
            return Status(Fault::System, 0, "stopped by kvpak");
        }
        return Next::Continue;
    }

    // What the caller threw, or null.
    const std::exception_ptr& Thrown() const { return thrown_; }
    // The entry's name when it was read, or empty.
    std::string NameOf(int64_t entry) const { return entry == named_ ? name_ : std::string(); }

private:
    const CheckOptions& options_;
    const ::OnEntry& onEntry_;
    const Note& note_;
    std::vector<Finding>& warnings_;
    int64_t named_ = 0;
    std::string name_;
    std::exception_ptr thrown_;
};

}  // namespace

CheckResult CheckPackage(std::unique_ptr<ByteSource> file, const CheckOptions& options, const OnHeader& onHeader,
                         const OnEntry& onEntry)
{
    CheckResult result;
    const Note note = [&](int64_t entry, const std::string& name, const std::string& rule, bool stopped) {
        result.findings.push_back({entry, name, rule, stopped});
        return options.stopAtFirst || stopped;
    };
    if (options.fileSize && !PackageSizeInRange(*options.fileSize) &&
        note(0, "", "the package file is " + std::to_string(*options.fileSize) + " bytes; it must stay under 2 GiB", false))
        return result;

    const std::optional<Sha256Digest> bound = ReadBoundDigest(*file);
    result.bound = bound.has_value();
    Package package(std::move(file));
    // Damage in the header: nothing past it can be read. A payload missing altogether is named
    // as such.
    const auto headerDamaged = [&](const Status& failure, bool first) {
        if (!failure.IsDamage()) throw ErrorFrom(failure);
        const std::string why = first ? WhyNoPayload(package.SelfStream()) : "";
        note(0, "", why.empty() ? "the header: " + Explain(failure) : why, true);
        return result;
    };
    const Result<std::string> required = package.ReadRequiredVersion();
    if (!required) return headerDamaged(required.Failure(), true);
    result.header.requiredVersion = *required;
    const Result<std::string> welcome = package.ReadWelcome();
    if (!welcome) return headerDamaged(welcome.Failure(), false);
    result.header.welcome = *welcome;
    // Read as it stands, so that a count out of range is named.
    const int64_t count = ReadPackInt64(package.PackStream());
    if (!package.Failure().Ok()) return headerDamaged(package.Failure(), false);
    result.header.entryCount = count;
    result.headerRead = true;
    if (!EntryCountInRange(count)) {
        note(0, "", "the entry count " + Number(count) + " is out of range (1 to 2147483647)", true);
        return result;
    }
    if (onHeader) onHeader(result.header);
    if (count == 0 && note(0, "", "the package is empty: the installer refuses it (\"Package empty.\")", false))
        return result;

    Checker checker(options, onEntry, note, result.warnings);
    const WalkEnd end = WalkEntries(package, count, options.codePage, checker, options.progress);
    if (checker.Thrown()) std::rethrow_exception(checker.Thrown());
    result.entriesRead = end.entriesRead;
    result.dataBytes = end.dataBytes;
    if (end.stopped) return result;  // at a finding, with stopAtFirst
    const Status& failure = end.failure;
    if (!failure.Ok()) {
        if (!failure.IsDamage()) throw ErrorFrom(failure);
        if (end.failedEntry == 0)
            note(0, "", "after the last entry: " + Explain(failure), true);
        else
            note(end.failedEntry, checker.NameOf(end.failedEntry), Explain(failure), true);
        return result;
    }
    if (end.leftovers.content)
        result.warnings.push_back({0, "", "data follows the last counted entry: the installer installs the "
                                          "counted entries and reads nothing more", false});
    if (end.leftovers.afterStream)
        result.warnings.push_back({0, "", "bytes follow the compressed stream (only an Authenticode signature should): "
                                          "the installer ignores them", false});
    result.id = package.PayloadDigest();
    if (bound && *bound != *result.id)
        note(0, "", "the payload is not the one its stub was built with (the stub holds the id " + HexDigest(*bound) +
                        "): the installer refuses it as a package file that is not the one started (exit code 1620)",
             false);
    return result;
}

std::string EntryNameMended(const std::string& name, unsigned codePage)
{
    const std::u16string written = NormalisedName(name, codePage);
    std::u16string stored = DecodedName(name, codePage);
    std::replace(stored.begin(), stored.end(), u'/', u'\\');
    if (written.empty() || written == stored) return "";
    return "the name will be written as \"" + Utf8FromUtf16(written) + "\", as Windows takes it";
}

std::vector<std::string> FoldersNeeded(const std::vector<std::string>& names, unsigned codePage)
{
    std::set<std::string> folders;
    for (const std::string& name : names) {
        std::u16string written = NormalisedName(name, codePage);
        const size_t last = written.find_last_of(u'\\');
        if (last == std::u16string::npos) continue;
        written.resize(last);
        folders.insert(Utf8FromUtf16(written));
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
