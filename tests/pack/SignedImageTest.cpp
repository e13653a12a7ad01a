// Tests of the certificate-table lookup in PE headers and of the marker rule for signed files.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tests/support/TestUtil.h"
#include "safefile/FileIo.h"
#include "pack/PackCommon.h"
#include "pack/Package.h"
#include "pack/SignedImage.h"

namespace {
// The signature takes 4 bytes and the file header 20, so the file header starts at 0x84 and the
// optional header at 0x98.
constexpr size_t kLfanew = 0x80;
constexpr size_t kFileHeader = kLfanew + 4;
constexpr size_t kOptional = kFileHeader + 20;

// Writes the low bytes of the value in little-endian order, growing the image with zeros if
// needed: 0x14C in 2 bytes becomes 4C 01. At most 4 bytes may be asked for, since shifting a
// 32-bit value by 32 is undefined.
void Put(std::string& image, size_t at, uint32_t value, size_t bytes)
{
    if (image.size() < at + bytes) image.resize(at + bytes);
    for (size_t i = 0; i < bytes; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
}

// A PE header with the optional header's directories; the security entry set as given.
struct PeImage {
    bool plus = false;
    uint32_t tableOffset = 0;
    uint32_t tableSize = 0;
    // Only the count written to the header changes with this; Bytes() keeps room for 16 entries
    // whatever it says.
    uint32_t directories = 16;
    // Only the field at 0x3C takes this value. The signature and headers stay at kLfanew, so
    // another value makes the header point away from them.
    uint32_t lfanew = kLfanew;

    // Offset of the directory count within the optional header; PE32+ has wider fields before it.
    size_t CountAt() const { return plus ? 108 : 92; }
    std::string Bytes() const
    {
        // That is 224 bytes for PE32 and 240 for PE32+. The image ends right after them, at 376 or
        // 392 bytes.
        size_t optionalSize = CountAt() + 4 + 16 * 8;
        std::string image(kOptional + optionalSize, '\0');
        image[0] = 'M';
        image[1] = 'Z';
        Put(image, 0x3C, lfanew, 4);
        std::memcpy(&image[kLfanew], "PE\0\0", 4);
        Put(image, kFileHeader, 0x14C, 2);  // machine
        Put(image, kFileHeader + 16, static_cast<uint32_t>(optionalSize), 2);
        Put(image, kOptional, plus ? 0x20B : 0x10B, 2);
        Put(image, kOptional + CountAt(), directories, 4);
        // Directory entries are 8 bytes each, an offset and then a size, so entry 4 lies 32 bytes
        // after the first. For PE32 that is byte 280 of the image.
        Put(image, kOptional + CountAt() + 4 + 4 * 8, tableOffset, 4);
        Put(image, kOptional + CountAt() + 4 + 4 * 8 + 4, tableSize, 4);
        return image;
    }
};

// Runs the buffer and the source lookup on the same bytes and requires the same answer, so each
// test that calls this covers both.
std::optional<uint64_t> FromBoth(const std::string& bytes)
{
    std::optional<uint64_t> inBuffer = FindCertificateTable(bytes.data(), bytes.size());
    MemorySource source(bytes.data(), bytes.size());
    // Starting in the middle shows that the lookup finds the header from the start of the source,
    // not from where the source happens to stand.
    source.Seek(bytes.size() / 2);
    std::optional<uint64_t> inSource = FindCertificateTable(source);
    EXPECT_EQ(inSource, inBuffer) << "buffer and source disagree";
    EXPECT_EQ(source.Position(), bytes.size() / 2) << "the source's position is restored";
    return inBuffer;
}

TEST(FindCertificateTable, ReadsTheSecurityEntryOfPe32AndPe32Plus)
{
    for (bool plus : {false, true}) {
        PeImage pe;
        pe.plus = plus;
        pe.tableOffset = 0x1234;
        pe.tableSize = 0x500;
        EXPECT_EQ(FromBoth(pe.Bytes()), 0x1234u) << "PE32+: " << plus;
    }
}

TEST(FindCertificateTable, NothingForUnsignedOrForeignBytes)
{
    PeImage signedPe;
    signedPe.tableOffset = 0x400;
    signedPe.tableSize = 0x20;
    // Edits a fresh copy of a header whose table would be found, so the one change made is the
    // reason nothing is found.
    auto with = [&](auto change) {
        std::string bytes = signedPe.Bytes();
        change(bytes);
        return bytes;
    };
    PeImage unsignedPe, sizeZero = signedPe, offsetZero = signedPe, fewDirectories = signedPe, farHeader = signedPe,
                        hugeLfanew = signedPe;
    sizeZero.tableSize = 0;
    offsetZero.tableOffset = 0;
    fewDirectories.directories = 4;  // entry 4 is the fifth
    farHeader.lfanew = 0x10000;      // past the end of the bytes
    // In 32 bits, 0xFFFFFFFF + 4 would be 3, an offset back inside the bytes.
    hugeLfanew.lfanew = 0xFFFFFFFF;  // offset arithmetic must not wrap
    // In the case with the too small optional header, its size is 92 + 4 + 32 = 128 bytes: the
    // fields up to the count, the count and entries 0 to 3. Entry 4 would begin exactly where the
    // header ends.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"MZ only", "MZ"},
        {"no MZ", with([](std::string& b) { b[0] = 'Z'; })},
        {"no PE signature", with([](std::string& b) { b[kLfanew + 2] = 'X'; })},
        {"unknown optional magic", with([](std::string& b) { Put(b, kOptional, 0x107, 2); })},
        {"optional header too small for entry 4", with([](std::string& b) { Put(b, kFileHeader + 16, 92 + 4 + 4 * 8, 2); })},
        {"optional header size 0", with([](std::string& b) { Put(b, kFileHeader + 16, 0, 2); })},
        {"unsigned", unsignedPe.Bytes()},
        {"table size 0", sizeZero.Bytes()},
        {"table offset 0", offsetZero.Bytes()},
        {"four directories", fewDirectories.Bytes()},
        {"header past the end", farHeader.Bytes()},
        {"header offset 0xFFFFFFFF", hugeLfanew.Bytes()},
    };
    for (const Case& c : cases) EXPECT_EQ(FromBoth(c.bytes), std::nullopt) << c.what;
}

// The security entry of this PE32+ image ends at byte 304 and the optional header at 392. Cuts
// between the two still hold the whole entry, yet must give nothing: the optional header has to be
// there in full.
TEST(FindCertificateTable, EveryTruncatedHeaderGivesNothing)
{
    PeImage pe;
    pe.plus = true;
    pe.tableOffset = 0x400;
    pe.tableSize = 0x20;
    std::string full = pe.Bytes();
    // Without this check the loop could pass on a header that was never found in the first place.
    ASSERT_EQ(FromBoth(full), 0x400u);
    for (size_t length = 0; length < full.size(); ++length) {
        std::string cut = full.substr(0, length);
        EXPECT_EQ(FromBoth(cut), std::nullopt) << "cut at " << length;
    }
}

TEST(PayloadMarkerCounts, OnlyBeforeTheCertificateTable)
{
    // Without a table any position counts; with one, the position must be strictly below the
    // table's offset.
    EXPECT_TRUE(PayloadMarkerCounts(5000, std::nullopt));
    EXPECT_TRUE(PayloadMarkerCounts(999, 1000));
    EXPECT_FALSE(PayloadMarkerCounts(1000, 1000));
    EXPECT_FALSE(PayloadMarkerCounts(1001, 1000));
}

class SignedPayloadMarker : public testing::Test {
protected:
    static std::string Marker() { return PackStartMarker(); }
    // Runs the scan; returns the position after it and whether a payload counts.
    static std::pair<bool, uint64_t> Scan(const std::string& bytes)
    {
        MemorySource source(bytes.data(), bytes.size());
        bool found = FindSignedPayloadMarker(source);
        return {found, source.Position()};
    }
};

TEST_F(SignedPayloadMarker, UnsignedPackagesAreFoundAsBefore)
{
    std::string stub = PeImage{}.Bytes();
    std::string package = stub + Marker() + "content";
    // After a hit the source stands just past the marker, at the first byte of the content; after
    // a miss it stands at the end.
    EXPECT_EQ(Scan(package), std::make_pair(true, uint64_t{stub.size() + kMarkerLength}));
    EXPECT_EQ(Scan(stub), std::make_pair(false, uint64_t{stub.size()}));
}

TEST_F(SignedPayloadMarker, MarkerAtOrAfterTheTableDoesNotCount)
{
    const std::string table(16, '\x02');
    // The length of Bytes() does not depend on the table's offset, so offsets can be worked out
    // from it before the real image is built.
    const size_t stubSize = PeImage{}.Bytes().size();
    auto image = [&](uint32_t tableOffset) {
        PeImage pe;
        pe.tableOffset = tableOffset;
        pe.tableSize = static_cast<uint32_t>(table.size());
        return pe.Bytes();
    };
    // Signed after the payload was appended: the table follows the payload.
    std::string after = image(static_cast<uint32_t>(stubSize + kMarkerLength + 7)) + Marker() + "content" + table;
    // The 7 in the offset is the length of "content", so the entry points exactly at the table's
    // first byte.
    EXPECT_EQ(Scan(after), std::make_pair(true, uint64_t{stubSize + kMarkerLength}));
    // Signed first, payload appended later: the marker starts at the table's end or right at it.
    std::string before = image(static_cast<uint32_t>(stubSize)) + table + Marker() + "content";
    // The marker starts 16 bytes after the table's offset here. It is passed over and the scan
    // runs on to the end.
    EXPECT_EQ(Scan(before), std::make_pair(false, uint64_t{before.size()}));
    std::string atTable = image(static_cast<uint32_t>(stubSize)) + Marker() + "content";
    // No table bytes are present in this one: the offset in the header alone rules the marker out.
    EXPECT_EQ(Scan(atTable), std::make_pair(false, uint64_t{atTable.size()}));
    // A marker that ends right where the table begins still counts.
    std::string justBefore = image(static_cast<uint32_t>(stubSize + kMarkerLength)) + Marker() + table;
    EXPECT_EQ(Scan(justBefore), std::make_pair(true, uint64_t{stubSize + kMarkerLength}));
}
// The package file is the running program when its headers are the mapped image's: every byte
// of the file header, the optional header (the base the loader may rewrite aside) and the section
// table counts, the certificate entry included; a file too short is not it.
TEST(HeadersMatchImage, EveryHeaderByteButTheRebasedBaseCounts)
{
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        PeImage pe;
        pe.plus = plus;
        std::string image = pe.Bytes();
        // The section count sits 2 bytes into the file header and tells how far the section table
        // reaches.
        Put(image, kFileHeader + 2, 2, 2);  // two sections after the optional header
        // A section header takes 40 bytes, so two of them add 80.
        image.resize(image.size() + 2 * 40, 'S');
        // The image base is 8 bytes at offset 24 in PE32+ and 4 bytes at offset 28 in PE32; the
        // byte at base + 1 lies inside it in both.
        const size_t base = kOptional + (plus ? 24 : 28);
        struct Case {
            const char* label;
            size_t at;  // the byte of the file changed; 0: none
            bool same;
        };
        const Case cases[] = {
            {"the same headers", 0, true},
            {"the base the loader rebased", base + 1, true},
            {"the machine", kFileHeader, false},
            {"the entry point", kOptional + 16, false},
            {"the certificate entry", kOptional + pe.CountAt() + 4 + 4 * 8, false},
            {"the last section's header", image.size() - 1, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            // The file goes on after its headers, and those further bytes must not matter to the
            // match.
            std::string file = image + "payload";
            // XOR with a value other than zero changes the byte whatever it held.
            if (c.at) file[c.at] = static_cast<char>(file[c.at] ^ 0x5A);
            TrickleSource source(file, 7);
            source.Seek(3);
            // The image is passed without a length, so the buffer must hold all the headers its
            // own fields announce, the two section headers included.
            EXPECT_EQ(HeadersMatchImage(source, reinterpret_cast<const unsigned char*>(image.data())), c.same);
            EXPECT_EQ(source.Position(), 3u) << "the source's position is restored";
        }
        // Every byte that is left matches the image; only the last byte of the section table is
        // missing.
        const std::string cut = image.substr(0, image.size() - 1);
        MemorySource shorter(cut.data(), cut.size());
        EXPECT_FALSE(HeadersMatchImage(shorter, reinterpret_cast<const unsigned char*>(image.data())));
    }
}

}  // namespace
