// Writes a package: stub, marker, then the zlib-compressed content (used by the builder and tests).
#include "builder/PackWriter.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "common/Error.h"
#include "common/Text.h"
#include "pack/EntryName.h"
#include "pack/PackCommon.h"
#include "builder/ParallelDeflate.h"

namespace {

uint64_t EntryDataSize(const PackEntry& entry)
{
    if (entry.open) return entry.size;
    if (entry.sourcePath.empty()) return entry.data.size();
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(entry.sourcePath, ec);
    return ec ? FileSource(entry.sourcePath).Size() : size;  // opening it tells why it cannot be read
}

// buffer: kCopyPiece bytes, shared by all entries.
void WriteEntryData(ByteSink& sink, const PackEntry& entry, uint64_t size, unsigned char* buffer,
                    const std::function<void(size_t)>& advanced)
{
    if (entry.sourcePath.empty() && !entry.open) {
        sink.Write(entry.data.data(), entry.data.size());
        advanced(entry.data.size());
        return;
    }
    const std::unique_ptr<ByteSource> source = entry.open ? entry.open() : std::make_unique<FileSource>(entry.sourcePath);
    ByteSource& file = *source;
    uint64_t left = size;
    while (size_t got = file.Read(buffer, static_cast<size_t>(std::min<uint64_t>(kCopyPiece, left + 1)))) {
        if (got > left) throw Error(entry.sourcePath + " grew while it was being packed");
        sink.Write(buffer, got);
        left -= got;
        advanced(got);
    }
    if (left > 0) throw Error(entry.sourcePath + " shrank while it was being packed");
}

// Content fields in the order the installer reads them; sizes were taken beforehand.
void WriteContent(ByteSink& sink, const PackContent& content, const std::vector<uint64_t>& sizes,
                  const std::function<void(size_t)>& advanced)
{
    WritePackString(sink, content.requiredVersion, "the required version");
    WritePackString(sink, content.welcome, "the welcome text");
    WritePackInt64(sink, static_cast<int64_t>(content.entries.size()));
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kCopyPiece]);
    for (size_t i = 0; i < content.entries.size(); ++i) {
        WritePackString(sink, content.entries[i].name, "the entry name " + content.entries[i].name.substr(0, 64));
        WritePackInt64(sink, static_cast<int64_t>(sizes[i]));
        WriteEntryData(sink, content.entries[i], sizes[i], buffer.get(), advanced);
    }
}
}  // namespace

std::string EncodeContent(const PackContent& content)
{
    std::vector<uint64_t> sizes;
    for (const PackEntry& entry : content.entries) sizes.push_back(EntryDataSize(entry));
    StringSink sink;
    WriteContent(sink, content, sizes, [](size_t) {});
    return sink.bytes;
}

std::string CompressZlib(const std::string& bytes, int level)
{
    StringSink sink;
    ParallelDeflate deflater(sink, level);
    deflater.Write(bytes.data(), bytes.size());
    deflater.Finish();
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

void WritePackage(ByteSink& sink, const std::string& stub, const PackContent& content, int level,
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
    std::set<std::string> seen;  // Windows file names ignore case: a repeat would overwrite its twin
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const PackEntry& entry : content.entries) {
        if (std::string problem = EntryNameProblem(entry.name, content.codePage); !problem.empty()) throw Error(problem);
        if (!seen.insert(UpperAscii(entry.name)).second)
            throw Error("the entry name \"" + entry.name + "\" is given twice");
        sizes.push_back(EntryDataSize(entry));
        if (sizes.back() > static_cast<uint64_t>(kMaxSkipSize))
            throw Error("the entry " + entry.name + " is larger than " + std::to_string(kMaxSkipSize) + " bytes");
        total += sizes.back();
    }
    sink.Write(stub.data(), stub.size());
    const std::string& marker = PackStartMarker();
    sink.Write(marker.data(), marker.size());
    ParallelDeflate deflater(sink, level);
    uint64_t done = 0;
    WriteContent(deflater, content, sizes, [&](size_t n) {
        done += n;
        if (progress) progress(done, total);
    });
    deflater.Finish();
}
