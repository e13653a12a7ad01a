// Writes a package: stub, marker, then the zlib-compressed content (used by the builder and tests).
#include "builder/PackWriter.h"

#include <algorithm>
#include <memory>
#include <set>

#include "builder/Failure.h"
#include "common/Text.h"
#include "pack/EntryName.h"
#include "pack/PackCommon.h"
#include "pack/SignedImage.h"
#include "builder/ParallelDeflate.h"

namespace {

// The system's image checksum: the file's 16-bit little-endian words (the checksum field itself
// taken as zero) added with their carries folded back in, then the file's length added. Bytes are
// added at their offsets, in any order: a byte at an odd offset is a word's high half.
class PeChecksum {
public:
    void Add(uint64_t offset, const void* data, size_t n)
    {
        auto p = static_cast<const unsigned char*>(data);
        if (n > 0 && (offset & 1)) {
            sum_ += uint64_t{*p++} << 8;
            --n;
        }
        uint64_t words = 0;  // at most 2^31 words of at most 2^16: no overflow
        for (; n >= 2; p += 2, n -= 2) words += p[0] | (uint32_t{p[1]} << 8);
        sum_ += words;
        if (n > 0) sum_ += *p;
    }
    uint32_t Value(uint64_t fileSize) const
    {
        uint64_t sum = sum_;
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<uint32_t>(sum + fileSize);
    }

private:
    uint64_t sum_ = 0;
};

// The payload on its way to the package: hashed (the package's id), summed for the checksum when
// the stub carries one, and counted. It fails as the sink it writes to fails.
class PayloadSink : public ByteSink {
public:
    PayloadSink(ByteSink& out, uint64_t offset, PeChecksum* checksum) : out_(out), offset_(offset), checksum_(checksum) {}
    uint64_t Offset() const { return offset_; }
    Sha256Digest Finish() { return hash_.Finish(); }

protected:
    Status Put(const void* src, size_t n) override
    {
        out_.Write(src, n);
        if (!out_.Failure().Ok()) return out_.Failure();
        hash_.Update(src, n);
        if (checksum_) checksum_->Add(offset_, src, n);
        offset_ += n;
        return {};
    }

private:
    ByteSink& out_;
    uint64_t offset_;
    PeChecksum* checksum_;
    Sha256 hash_;
};

std::string LittleEndian32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

Result<uint64_t> EntryDataSize(const PackEntry& entry)
{
    if (entry.open) return entry.size;
    if (entry.sourcePath.empty()) return uint64_t{entry.data.size()};
    const Result<FileSource> file = FileSource::Open(entry.sourcePath);
    if (!file) return file.Failure();
    return file->Size();
}

Result<std::unique_ptr<ByteSource>> OpenEntry(const PackEntry& entry)
{
    if (entry.open) return entry.open();
    Result<FileSource> file = FileSource::Open(entry.sourcePath);
    if (!file) return file.Failure();
    return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(std::move(*file)));
}

// buffer: kCopyPiece bytes, shared by all entries. Stops at the first piece the sink fails.
Status WriteEntryData(ByteSink& sink, const PackEntry& entry, uint64_t size, unsigned char* buffer,
                      const std::function<void(size_t)>& advanced)
{
    if (entry.sourcePath.empty() && !entry.open) {
        sink.Write(entry.data.data(), entry.data.size());
        advanced(entry.data.size());
        return sink.Failure();
    }
    const Result<std::unique_ptr<ByteSource>> opened = OpenEntry(entry);
    if (!opened) return opened.Failure();
    ByteSource& file = **opened;
    uint64_t left = size;
    while (size_t got = file.Read(buffer, static_cast<size_t>(std::min<uint64_t>(kCopyPiece, left + 1)))) {
        if (got > left) return Status(Fault::System, 0, entry.sourcePath + " grew while it was being packed");
        sink.Write(buffer, got);
        if (!sink.Failure().Ok()) return sink.Failure();
        left -= got;
        advanced(got);
    }
    if (!file.Failure().Ok()) return file.Failure();
    if (left > 0) return Status(Fault::System, 0, entry.sourcePath + " shrank while it was being packed");
    return {};
}

// Content fields in the order the installer reads them; sizes were taken beforehand.
Status WriteContent(ByteSink& sink, const PackContent& content, const std::vector<uint64_t>& sizes,
                    const std::function<void(size_t)>& advanced)
{
    if (Status written = WritePackString(sink, content.requiredVersion, "the required version"); !written) return written;
    if (Status written = WritePackString(sink, content.welcome, "the welcome text"); !written) return written;
    WritePackInt64(sink, static_cast<int64_t>(content.entries.size()));
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyPiece]);
    for (size_t i = 0; i < content.entries.size(); ++i) {
        const PackEntry& entry = content.entries[i];
        if (Status written = WritePackString(sink, entry.name, "the entry name " + entry.name.substr(0, 64)); !written)
            return written;
        WritePackInt64(sink, static_cast<int64_t>(sizes[i]));
        if (Status written = WriteEntryData(sink, entry, sizes[i], buffer.get(), advanced); !written) return written;
    }
    return sink.Failure();
}

// The sizes of the entries' data, or the failure to find one.
Result<std::vector<uint64_t>> DataSizes(const PackContent& content)
{
    std::vector<uint64_t> sizes;
    for (const PackEntry& entry : content.entries) {
        const Result<uint64_t> size = EntryDataSize(entry);
        if (!size) return size.Failure();
        sizes.push_back(*size);
    }
    return sizes;
}
}  // namespace

std::string EncodeContent(const PackContent& content)
{
    const Result<std::vector<uint64_t>> sizes = DataSizes(content);
    if (!sizes) throw Error(sizes.Failure().Text(), sizes.Failure().Code());
    StringSink sink;
    if (Status written = WriteContent(sink, content, *sizes, [](size_t) {}); !written)
        throw Error(written.Text(), written.Code());
    return sink.bytes;
}

std::string CompressZlib(const std::string& bytes, int level)
{
    StringSink sink;
    ParallelDeflate deflater(sink, level);
    deflater.Write(bytes.data(), bytes.size());
    if (Status finished = deflater.Finish(); !finished) throw Error(finished.Text(), finished.Code());
    return sink.bytes;
}

std::string EntryNameProblem(const std::string& name, unsigned codePage)
{
    const NameProblem problem = CheckEntryName(name, codePage);
    if (problem == NameProblem::None) return "";
    return "the entry name \"" + name.substr(0, 300) + "\" is refused: " + Describe(problem);
}

std::string StubProblem(const std::string& stub)
{
    const std::string& marker = PackStartMarker();
    if (stub.find(marker) != std::string::npos) return "the stub already holds a payload (it contains the start marker)";
    // The installer's scan does not backtrack: a partial marker just before the real one hides it.
    for (size_t n = std::min(stub.size(), marker.size() - 1); n > 0; --n)
        if (stub.compare(stub.size() - n, n, marker, 0, n) == 0)
            return "the stub ends with the first " + std::to_string(n) +
                   " bytes of the start marker, so the installer would not find the payload";
    return "";
}

Result<WrittenPackage> WritePackage(ByteSink& sink, const std::string& stub, const PackContent& content, int level,
                                    const WriteProgress& progress)
{
    if (std::string problem = StubProblem(stub); !problem.empty()) throw Error(problem);
    for (const std::string* text : {&content.requiredVersion, &content.welcome})
        if (text->size() > kMaxPackStringLength)
            throw Error((text == &content.welcome ? "the welcome text is " : "the required version is ") +
                                     std::to_string(text->size()) + " bytes long; at most " +
                                     std::to_string(kMaxPackStringLength) + " fit");
    if (content.entries.size() > static_cast<uint64_t>(kMaxEntryCount))
        throw Error("a package holds at most " + std::to_string(kMaxEntryCount) + " entries");
    // Windows file names ignore case, and two names can be written as one: a repeat would overwrite
    // its twin.
    std::set<std::string> seen;
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const PackEntry& entry : content.entries) {
        if (std::string problem = EntryNameProblem(entry.name, content.codePage); !problem.empty()) throw Error(problem);
        const std::string written = Utf8FromUtf16(NormalisedName(entry.name, content.codePage));
        if (!seen.insert(UpperAscii(written)).second)
            throw Error("the entry name \"" + entry.name + "\" is given twice (as \"" + written + "\", the file written)");
        const Result<uint64_t> size = EntryDataSize(entry);
        if (!size) return size.Failure();
        if (*size > static_cast<uint64_t>(kMaxSkipSize))
            throw Error("the entry " + entry.name + " is larger than " + std::to_string(kMaxSkipSize) + " bytes");
        sizes.push_back(*size);
        total += *size;
    }
    const std::optional<uint64_t> slot = FindDigestSlot(stub.data(), stub.size());
    const std::optional<uint64_t> checksumAt = FindPeChecksum(stub.data(), stub.size());
    PeChecksum checksum;
    if (checksumAt) {
        // The stub as the package holds it, but for the checksum field and the slot's digest,
        // which are added once known.
        std::string summed = stub;
        summed.replace(*checksumAt, 4, 4, '\0');
        if (slot) summed.replace(*slot, kSha256Size, kSha256Size, '\0');
        checksum.Add(0, summed.data(), summed.size());
    }
    sink.Write(stub.data(), stub.size());
    PayloadSink payload(sink, stub.size(), checksumAt ? &checksum : nullptr);
    const std::string& marker = PackStartMarker();
    payload.Write(marker.data(), marker.size());
    ParallelDeflate deflater(payload, level);
    uint64_t done = 0;
    Status written = WriteContent(deflater, content, sizes, [&](size_t n) {
        done += n;
        if (progress) progress(done, total);
    });
    if (written) written = deflater.Finish();
    if (!written) return written;

    WrittenPackage package;
    package.id = payload.Finish();
    package.size = payload.Offset();
    package.bound = slot.has_value();
    if (slot) {
        package.patches.push_back({*slot, std::string(package.id.begin(), package.id.end())});
        if (checksumAt) checksum.Add(*slot, package.id.data(), package.id.size());
    }
    if (checksumAt) package.patches.push_back({*checksumAt, LittleEndian32(checksum.Value(package.size))});
    return package;
}

void ApplyPatches(std::string& package, const std::vector<StubPatch>& patches)
{
    for (const StubPatch& patch : patches) package.replace(patch.offset, patch.bytes.size(), patch.bytes);
}
