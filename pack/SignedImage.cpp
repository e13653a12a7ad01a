// Facts of a PE file: its Authenticode certificate table, its checksum, the payload's bind slot.
#include "pack/SignedImage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "pack/PayloadBinding.h"

namespace {
// Header layout of a PE file (offsets in bytes).
constexpr uint64_t kDosLfanewOffset = 0x3C;
constexpr size_t kFileHeaderSize = 20;            // after the 4-byte "PE\0\0" signature
constexpr size_t kOptionalHeaderSizeOffset = 16;  // SizeOfOptionalHeader within the file header
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kRvaCountOffsetPe32 = 92;  // NumberOfRvaAndSizes; the directories follow it
constexpr size_t kRvaCountOffsetPe32Plus = 108;
constexpr uint32_t kSecurityDirectory = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
constexpr size_t kMaxOptionalHeader = 240;  // PE32+ with all 16 directories
constexpr size_t kChecksumOffset = 64;      // CheckSum within the optional header (PE32 and PE32+)

uint32_t Le(const unsigned char* p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// Reads exactly n bytes at offset into dst; false when the file is shorter.
using ReadAt = std::function<bool(uint64_t offset, unsigned char* dst, size_t n)>;

// What the headers of a PE file say, as far as the payload cares.
struct PeLayout {
    uint64_t checksumAt = 0;  // file offset of the optional header's CheckSum
    uint32_t checksum = 0;
    std::optional<uint64_t> certificateTable;
    uint64_t sectionTable = 0;  // file offset of the section table
    size_t sections = 0;
};

// The bind slot: the section of that name whose data starts with the mark and holds the digest.
std::optional<uint64_t> FindSlot(const ReadAt& readAt, const PeLayout& layout)
{
    constexpr size_t kSectionHeaderSize = 40;
    for (size_t i = 0; i < layout.sections; ++i) {
        unsigned char header[kSectionHeaderSize];
        if (!readAt(layout.sectionTable + i * kSectionHeaderSize, header, sizeof header)) return std::nullopt;
        char name[8] = {};
        std::memcpy(name, kBindSectionName, sizeof kBindSectionName - 1);
        if (std::memcmp(header, name, sizeof name) != 0) continue;
        const uint32_t rawSize = Le(header + 16, 4);
        const uint32_t rawAt = Le(header + 20, 4);
        unsigned char slot[sizeof(BindSlot)];  // the whole slot lies in the file
        if (rawSize < sizeof slot || !readAt(rawAt, slot, sizeof slot) || std::memcmp(slot, kBindMark, kBindMarkSize) != 0)
            return std::nullopt;
        return uint64_t{rawAt} + kBindMarkSize;
    }
    return std::nullopt;
}

std::optional<PeLayout> ParsePe(const ReadAt& readAt)
{
    unsigned char dos[kDosLfanewOffset + 4];
    if (!readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    uint64_t pe = Le(dos + kDosLfanewOffset, 4);

    unsigned char head[4 + kFileHeaderSize + kMaxOptionalHeader] = {};
    if (!readAt(pe, head, 4 + kFileHeaderSize + 2) || std::memcmp(head, "PE\0\0", 4) != 0) return std::nullopt;
    const size_t sections = Le(head + 4 + 2, 2);
    const size_t declaredSize = Le(head + 4 + kOptionalHeaderSizeOffset, 2);
    if (declaredSize < 2) return std::nullopt;
    // Only the fields up to the directories matter.
    const size_t optionalSize = std::min(declaredSize, kMaxOptionalHeader);
    if (!readAt(pe + 4 + kFileHeaderSize, head + 4 + kFileHeaderSize, optionalSize)) return std::nullopt;

    const unsigned char* optional = head + 4 + kFileHeaderSize;
    size_t countOffset = 0;
    switch (Le(optional, 2)) {
    case kMagicPe32: countOffset = kRvaCountOffsetPe32; break;
    case kMagicPe32Plus: countOffset = kRvaCountOffsetPe32Plus; break;
    default: return std::nullopt;
    }
    PeLayout layout;
    if (optionalSize >= kChecksumOffset + 4) {
        layout.checksumAt = pe + 4 + kFileHeaderSize + kChecksumOffset;
        layout.checksum = Le(optional + kChecksumOffset, 4);
    }
    const size_t entry = countOffset + 4 + kSecurityDirectory * 8;
    if (entry + 8 <= optionalSize && Le(optional + countOffset, 4) > kSecurityDirectory) {
        const uint32_t offset = Le(optional + entry, 4);
        const uint32_t size = Le(optional + entry + 4, 4);
        if (offset != 0 && size != 0) layout.certificateTable = offset;  // zero: unsigned
    }
    layout.sectionTable = pe + 4 + kFileHeaderSize + declaredSize;
    layout.sections = sections;
    return layout;
}

// A ReadAt over a source; the caller restores its position.
ReadAt SourceReader(ByteSource& source)
{
    return [&source](uint64_t offset, unsigned char* dst, size_t n) {
        source.Seek(offset);  // past the end: the read then gets 0
        while (n > 0) {
            size_t got = source.Read(dst, n);
            if (got == 0) return false;
            dst += got;
            n -= got;
        }
        return true;
    };
}

ReadAt MemoryReader(const void* data, size_t size)
{
    return [data, size](uint64_t offset, unsigned char* dst, size_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(dst, static_cast<const unsigned char*>(data) + offset, n);
        return true;
    };
}
}  // namespace

std::optional<uint64_t> FindCertificateTable(ByteSource& source)
{
    const uint64_t saved = source.Position();
    const std::optional<PeLayout> layout = ParsePe(SourceReader(source));
    source.Seek(saved);
    return layout ? layout->certificateTable : std::nullopt;
}

std::optional<uint64_t> FindCertificateTable(const void* data, size_t size)
{
    const std::optional<PeLayout> layout = ParsePe(MemoryReader(data, size));
    return layout ? layout->certificateTable : std::nullopt;
}

std::optional<uint64_t> FindDigestSlot(const void* data, size_t size)
{
    const ReadAt readAt = MemoryReader(data, size);
    const std::optional<PeLayout> layout = ParsePe(readAt);
    return layout ? FindSlot(readAt, *layout) : std::nullopt;
}

std::optional<Sha256Digest> ReadBoundDigest(ByteSource& file)
{
    const uint64_t saved = file.Position();
    const ReadAt readAt = SourceReader(file);
    const std::optional<PeLayout> layout = ParsePe(readAt);
    const std::optional<uint64_t> slot = layout ? FindSlot(readAt, *layout) : std::nullopt;
    Sha256Digest digest{};
    const bool read = slot && readAt(*slot, digest.data(), digest.size());
    file.Seek(saved);
    if (!read || IsEmptyDigest(digest)) return std::nullopt;
    return digest;
}

std::optional<uint64_t> FindPeChecksum(const void* data, size_t size)
{
    const std::optional<PeLayout> layout = ParsePe(MemoryReader(data, size));
    if (!layout || layout->checksum == 0) return std::nullopt;
    return layout->checksumAt;
}

bool PayloadMarkerCounts(uint64_t markerOffset, std::optional<uint64_t> certTableOffset)
{
    return !certTableOffset || markerOffset < *certTableOffset;
}

bool HeadersMatchImage(ByteSource& file, const unsigned char* image)
{
    // The image's headers as mapped: where the PE header is, how long the optional header is, and
    // how many sections follow it.
    if (image[0] != 'M' || image[1] != 'Z') return false;
    const uint64_t pe = Le(image + kDosLfanewOffset, 4);
    const unsigned char* fileHeader = image + pe + 4;
    const size_t sections = Le(fileHeader + 2, 2);
    const size_t optionalSize = Le(fileHeader + kOptionalHeaderSizeOffset, 2);
    constexpr size_t kSectionHeaderSize = 40;
    const size_t length = 4 + kFileHeaderSize + optionalSize + sections * kSectionHeaderSize;
    if (length > 4096 * 16) return false;

    std::vector<unsigned char> onDisk(length);
    const uint64_t saved = file.Position();
    bool read = true;
    file.Seek(pe);
    for (size_t got = 0; got < length && read;) {
        const size_t n = file.Read(onDisk.data() + got, length - got);
        read = n > 0;
        got += n;
    }
    file.Seek(saved);
    if (!read) return false;

    const unsigned char* mapped = image + pe;
    // The loader may rebase the image and write its new base into the header: that field alone is
    // not compared (32 bits at offset 28 of a PE32 optional header, 64 bits at 24 of a PE32+ one).
    const size_t optional = 4 + kFileHeaderSize;
    const uint16_t magic = static_cast<uint16_t>(Le(mapped + optional, 2));
    const size_t baseAt = optional + (magic == kMagicPe32Plus ? 24 : 28);
    const size_t baseSize = magic == kMagicPe32Plus ? 8 : 4;
    for (size_t i = 0; i < length; ++i)
        if ((i < baseAt || i >= baseAt + baseSize) && onDisk[i] != mapped[i]) return false;
    return true;
}
