// The payload reader: marker scan, inflating stream, field reads, entry copy and skip, errors.
#include <cerrno>
#include <climits>
#include <optional>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/TestUtil.h"
#include "common/Unique.h"
#include "common/PackErrors.h"
#include "common/Sha256.h"

namespace {
std::string Marker() { return PackStartMarker(); }
std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct ScanCase {
    std::string label;
    std::string bytes;
    bool found;
    size_t position;  // where the source stands afterwards
};

std::vector<ScanCase> ScanCases()
{
    const std::string m = Marker();
    std::vector<ScanCase> cases = {
        {"no marker", std::string("MZ") + std::string(300, '\0'), false, 302},
        {"empty file", "", false, 0},
        {"upper case only", std::string("ab") + Upper(m) + "cd", false, 28},
        {"preceded by kav", std::string("xxkav") + m + "tail", false, 33},
        {"preceded by kav, later copy", std::string("kav") + m + "yy" + m + "zz", true, 3 + 24 + 2 + 24},
        {"preceded by 23 of its bytes", m.substr(0, 23) + m, false, 47},
        {"after a broken start", m.substr(0, 8) + "Q" + m + "t", true, 8 + 1 + 24},
        {"twice", std::string("ab") + m + "c" + m, true, 26},
        {"at offset 0", m + "x", true, 24},
        {"last 24 bytes", std::string("abc") + m, true, 27},
    };
    // Across a scan-piece boundary at every split point.
    for (size_t split = 1; split < kMarkerLength; ++split)
        cases.push_back({std::to_string(split) + " marker bytes before a piece boundary", std::string(kScanPiece - split, 'x') + m + "tail",
                         true, kScanPiece - split + 24});
    // The partial match carries over the boundary: "kav" ending one piece still hides the marker.
    cases.push_back({"kav ending a piece", std::string(kScanPiece - 3, 'x') + "kav" + m, false, kScanPiece + 24});
    return cases;
}

TEST(MarkerScan, FindsTheFirstMarkerWithoutBacktrackingInAnyPieces)
{
    for (size_t most : {SIZE_MAX, size_t{1}, size_t{7}}) {
        for (const ScanCase& c : ScanCases()) {
            SCOPED_TRACE(c.label + ", reads of at most " + std::to_string(most));
            TrickleSource source(c.bytes, most);
            EXPECT_EQ(FindPayloadMarker(source), c.found);
            EXPECT_EQ(source.Position(), c.position);
            char next[4] = {};
            size_t got = source.Read(next, sizeof next);
            EXPECT_EQ(std::string(next, got), c.bytes.substr(c.position, got));
        }
    }
}

PackContent SmallContent()
{
    return {"4.1", "Welcome\rto the test", {{"a.kbl", "", "layout"}, {"empty.kbl", "", ""}, {"b.png", "", "picture"}}};
}

// Reads a whole package through the reader: the header, then every entry skipped.
void ReadAll(InflateStream& stream)
{
    ReadPackString(stream);
    ReadPackString(stream);
    for (int64_t count = ReadPackInt64(stream); count > 0; --count) {
        ReadPackString(stream);
        SkipEntry(stream, ReadPackInt64(stream));
    }
}

TEST(LocatePayload, ReadsTheHeaderAndEntriesOfAPackageFile)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("p.exe"), PackageBytes(SmallContent()));
    Package package = Package::Open(dir.File("p.exe"));
    EXPECT_EQ(package.ReadRequiredVersion(), "4.1");
    EXPECT_EQ(package.ReadWelcome(), "Welcome\rto the test");
    EXPECT_EQ(package.ReadEntryCount(), 3);
    EXPECT_EQ(package.ReadEntryName(), "a.kbl");
    EXPECT_EQ(package.ReadEntrySize(), 6);
    package.CopyEntryTo(dir.File("a.kbl"), 6);
    EXPECT_EQ(ReadFileBytes(dir.File("a.kbl")), "layout");
    EXPECT_EQ(package.ReadEntryName(), "empty.kbl");
    package.SkipEntry(package.ReadEntrySize());
    EXPECT_EQ(package.ReadEntryName(), "b.png");
    std::string data;
    package.ReadEntryData(static_cast<uint64_t>(package.ReadEntrySize()),
                          [&](const unsigned char* p, size_t n) { data.append(reinterpret_cast<const char*>(p), n); });
    EXPECT_EQ(data, "picture");
    EXPECT_NO_THROW(package.ReadEnd());
    EXPECT_TRUE(package.ContentEnded());
    EXPECT_TRUE(package.NothingFollows());
}

TEST(LocatePayload, WithoutAUsableMarkerTheFirstReadFails)
{
    ScratchDir dir;
    const std::string payload = CompressZlib(EncodeContent(SmallContent()), 9);
    const std::pair<const char*, std::string> files[] = {
        {"no marker", TestStub() + payload},
        {"upper-case marker", TestStub() + Upper(Marker()) + payload},
        {"kav before the marker", TestStub() + "kav" + Marker() + payload},
        {"marker as the last 24 bytes", TestStub() + Marker()},
    };
    for (const auto& [label, bytes] : files) {
        SCOPED_TRACE(label);
        WriteFileBytes(dir.File("p.exe"), bytes);
        Package package = Package::Open(dir.File("p.exe"));
        EXPECT_EQ(FailureText([&] { ReadPackString(package.PackStream()); }), kReadError);
    }
}

TEST(LocatePayload, TheMarkerInsideTheCompressedContentDoesNotMatter)
{
    ScratchDir dir;
    PackContent content = SmallContent();
    content.entries[0].data = "x" + Marker() + "y";  // stored uncompressed at level 0
    WriteFileBytes(dir.File("p.exe"), PackageBytes(content, 0));
    Package package = Package::Open(dir.File("p.exe"));
    EXPECT_NO_THROW(ReadAll(package.PackStream()));
    EXPECT_TRUE(package.PackStream().AtEnd());
}

TEST(LocatePayload, AMissingFileFailsWithItsExpandedPathAndSystemText)
{
    ScratchDir dir;
    // Named through a folder that does not exist: the message gives the full path, spelled out.
    const std::string path = dir.File("sub/../missing.exe");
    try {
        Package::Open(path);
        FAIL() << "no failure";
    } catch (const FileOpenError& e) {
        const unsigned long code = e.Code();
#ifdef _WIN32
        EXPECT_EQ(code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
#else
        EXPECT_EQ(code, static_cast<unsigned long>(ENOENT));
#endif
        EXPECT_EQ(std::string(e.what()),
                  "Impossible d'ouvrir le fichier \"" + dir.File("missing.exe") + "\". " + SystemErrorText(code));
    }
}

#ifdef _WIN32
TEST(LocatePayload, OpensAFileThatAnotherProgramWritesWithSharing)
{
    ScratchDir dir;
    const std::string path = dir.File("p.exe");
    WriteFileBytes(path, PackageBytes(SmallContent()));
    {
        UniqueFile writer(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer);
        Package package = Package::Open(path);
        EXPECT_EQ(ReadPackString(package.PackStream()), "4.1");
    }
    {
        UniqueFile locker(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(locker);
        try {
            Package::Open(dir.File("sub/../p.exe"));
            FAIL() << "no failure";
        } catch (const FileOpenError& e) {
            EXPECT_EQ(e.Code(), static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(std::string(e.what()), "Impossible d'ouvrir le fichier \"" + path + "\". " +
                                              SystemErrorText(ERROR_SHARING_VIOLATION));
        }
    }
}

TEST(ClosePackage, ReleasesThePackageFile)
{
    ScratchDir dir;
    const std::string path = dir.File("p.exe");
    WriteFileBytes(path, PackageBytes(SmallContent()));
    std::optional<Package> package = Package::Open(path);
    // An unshared open fails while the package is open and succeeds once it is closed.
    EXPECT_NE(FailureText([&] { FileSink probe(path); }), "no failure");
    package.reset();
    EXPECT_EQ(FailureText([&] { FileSink probe(path); }), "no failure");
}
#endif

// A package moved elsewhere is closed once, by its last owner.
TEST(ClosePackage, OnlyTheLastOwnerClosesTheFile)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("p.exe"), PackageBytes(SmallContent()));
    std::optional<Package> moved;
    {
        Package first = Package::Open(dir.File("p.exe"));
        moved.emplace(std::move(first));
    }
    EXPECT_EQ(moved->ReadRequiredVersion(), "4.1");
    EXPECT_EQ(moved->ReadWelcome(), "Welcome\rto the test");
}

#ifndef _WIN32
size_t OpenDescriptors()
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

TEST(ClosePackage, ReleasesItsDescriptor)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("p.exe"), PackageBytes(SmallContent()));
    const size_t before = OpenDescriptors();
    std::optional<Package> package = Package::Open(dir.File("p.exe"));
    EXPECT_EQ(OpenDescriptors(), before + 1);
    package.reset();
    EXPECT_EQ(OpenDescriptors(), before);
}
#endif

std::string Le16(size_t n) { return {static_cast<char>(n & 255), static_cast<char>(n >> 8)}; }

TEST(ReadPackString, ReadsEmptyLongAndBinaryStringsWhole)
{
    std::string binary(65535, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);  // zeros and bytes >= 0x80
    const std::string mid(256, 'm');  // a length whose two bytes differ
    const std::string content = Le16(0) + Le16(binary.size()) + binary + Le16(0) + Le16(mid.size()) + mid + Le16(1) + "z";
    InflateOver in(CompressZlib(content, 6), 5);
    EXPECT_EQ(ReadPackString(in.stream), "");
    EXPECT_EQ(ReadPackString(in.stream), binary);
    EXPECT_EQ(ReadPackString(in.stream), "");
    EXPECT_EQ(ReadPackString(in.stream), mid);
    EXPECT_EQ(ReadPackString(in.stream), "z");
    EXPECT_TRUE(in.stream.AtEnd());
}

TEST(ReadPackInt64, ReadsSignedLittleEndianValues)
{
    const std::pair<std::string, int64_t> cases[] = {
        {std::string(8, '\0'), 0},
        {std::string("\x01\0\0\0\0\0\0\0", 8), 1},
        {std::string(8, '\xFF'), -1},
        {std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0x0102030405060708},
        {std::string("\0\0\0\0\0\0\0\x80", 8), INT64_MIN},
        {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8), INT64_MAX},
        {std::string("\0\0\0\x80\0\0\0\0", 8), 2147483648LL},
    };
    for (const auto& [bytes, value] : cases) {
        InflateOver in(CompressZlib(bytes, 9));
        EXPECT_EQ(ReadPackInt64(in.stream), value);
    }
}

TEST(Truncation, ContentEndingAnywhereFailsWithTheReadError)
{
    const std::string content = EncodeContent(SmallContent());
    for (size_t cut = 0; cut < content.size(); ++cut) {
        SCOPED_TRACE("content cut at " + std::to_string(cut));
        InflateOver in(CompressZlib(content.substr(0, cut), 9));
        EXPECT_EQ(FailureText([&] { ReadAll(in.stream); }), kReadError);
    }
    InflateOver whole(CompressZlib(content, 9));
    EXPECT_EQ(FailureText([&] { ReadAll(whole.stream); }), "no failure");
}

TEST(Truncation, ACutCompressedStreamFailsWithTheReadError)
{
    const std::string compressed = CompressZlib(EncodeContent(SmallContent()), 9);
    for (size_t cut = 0; cut < compressed.size(); ++cut) {
        SCOPED_TRACE("stream cut at " + std::to_string(cut));
        InflateOver in(compressed.substr(0, cut));
        EXPECT_EQ(FailureText([&] {
                      ReadAll(in.stream);
                      in.stream.AtEnd();
                  }),
                  kReadError);
    }
}

TEST(Truncation, MoreEntriesCountedThanStoredFailsAtTheMissingName)
{
    std::string content = EncodeContent(SmallContent());
    content[2 + 3 + 2 + 19] = 4;  // the entry count
    InflateOver in(CompressZlib(content, 9));
    EXPECT_EQ(FailureText([&] { ReadAll(in.stream); }), kReadError);
}

// A zlib header whose check bits are right, so that the inflater gets to the field in question.
std::string Header(unsigned char cmf, unsigned char flagBits)
{
    unsigned char flg = flagBits;
    while ((cmf * 256 + flg) % 31 != 0) ++flg;
    return {static_cast<char>(cmf), static_cast<char>(flg)};
}

TEST(CorruptStream, EveryInflaterErrorIsTheSingleText)
{
    std::string badAdler = CompressZlib(EncodeContent(SmallContent()), 9);
    badAdler.back() ^= 1;
    const std::pair<const char*, std::string> cases[] = {
        {"method 7", Header(0x77, 0x80) + std::string(20, '\0')},
        {"64 KiB window", Header(0x88, 0x80) + std::string(20, '\0')},
        {"header check", "\x78\x9D" + std::string(20, '\0')},
        {"preset dictionary", Header(0x78, 0x20) + std::string("\x01\x02\x03\x04\x03\x00", 6)},
        {"reserved block type", "\x78\x9C\x07" + std::string(20, '\0')},
        {"stored block lengths", std::string("\x78\x9C\x01\x05\x00\x00\x00", 7) + std::string(20, 'x')},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        InflateOver in(bytes);
        EXPECT_EQ(FailureText([&] { ReadAll(in.stream); }), kInflateError);
    }
    // A wrong Adler-32 trailer: the content reads, the check for its end fails.
    InflateOver in(badAdler);
    std::string all(EncodeContent(SmallContent()).size(), '\0');
    in.stream.ReadExact(all.data(), all.size());
    EXPECT_EQ(all, EncodeContent(SmallContent()));
    EXPECT_EQ(FailureText([&] { in.stream.ContentEnded(); }), kInflateError);
}

// Bytes after the counted content: left alone they hide a wrong trailer, skipped to the end of
// the stream they show it.
TEST(CorruptStream, SkipToEndChecksTheTrailerPastLeftOverContent)
{
    const std::string content = EncodeContent(SmallContent());
    const std::string extra(300000, 'x');  // more than one inflated piece
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "wrong trailer" : "good trailer");
        std::string bytes = CompressZlib(content + extra, 9);
        if (damaged) bytes.back() ^= 1;
        InflateOver in(bytes);
        std::string all(content.size(), '\0');
        in.stream.ReadExact(all.data(), all.size());
        EXPECT_FALSE(in.stream.ContentEnded());
        if (damaged) {
            EXPECT_EQ(FailureText([&] { in.stream.SkipToEnd(); }), kInflateError);
        } else {
            EXPECT_NO_THROW(in.stream.SkipToEnd());
            EXPECT_TRUE(in.stream.AtEnd());
        }
    }
}

// Good content flushed to a byte boundary, then a block of the reserved type.
std::string GoodThenDamaged(const std::string& good)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 6), Z_OK);
    std::string out(deflateBound(&zs, static_cast<uLong>(good.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(good.data()));
    zs.avail_in = static_cast<uInt>(good.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out + "\x07" + std::string(64, '\0');
}

TEST(CorruptStream, DamageIsRaisedByTheFirstReadThatNeedsItNotBefore)
{
    // The stream inflates ahead of the reads; a failure it meets there must wait until the good
    // bytes before it are read, so that the entry before the damage is still written whole.
    std::string good(3 * kOutputPiece / 2 + 17, '\0');
    for (size_t i = 0; i < good.size(); ++i) good[i] = static_cast<char>((i * 2654435761u) >> 11);
    for (size_t most : {size_t{7}, SIZE_MAX}) {
        SCOPED_TRACE(most);
        InflateOver in(GoodThenDamaged(good), most);
        std::string got(good.size(), '\0');
        in.stream.ReadExact(got.data(), got.size());
        EXPECT_EQ(got, good);
        char one;
        EXPECT_EQ(FailureText([&] { in.stream.ReadExact(&one, 1); }), kInflateError);
        EXPECT_EQ(FailureText([&] { in.stream.ReadExact(&one, 1); }), kInflateError);  // and stays failed
    }
}

TEST(StreamEnd, ReadingOnAfterTheStreamFailsWhateverFollows)
{
    const std::string content = "abc";
    for (const std::string& after : {std::string(), std::string("garbage"), CompressZlib("more", 9)}) {
        InflateOver in(CompressZlib(content, 9) + after);
        std::string got(3, '\0');
        in.stream.ReadExact(got.data(), got.size());
        EXPECT_EQ(got, content);
        char one;
        EXPECT_EQ(FailureText([&] { in.stream.ReadExact(&one, 1); }), kReadError);
    }
    InflateOver longer(CompressZlib(content, 9));
    std::string four(4, '\0');
    EXPECT_EQ(FailureText([&] { longer.stream.ReadExact(four.data(), four.size()); }), kReadError);
}

TEST(StreamEnd, AtEndTellsCleanEndsFromLeftovers)
{
    const std::string compressed = CompressZlib("abc", 9);
    const std::tuple<const char*, std::string, size_t, bool> cases[] = {
        {"clean end", compressed, 3, true},
        {"content left", compressed, 2, false},
        {"bytes after the stream", compressed + "x", 3, false},
    };
    for (const auto& [label, bytes, read, atEnd] : cases) {
        SCOPED_TRACE(label);
        InflateOver in(bytes);
        std::string got(read, '\0');
        in.stream.ReadExact(got.data(), read);
        EXPECT_EQ(in.stream.AtEnd(), atEnd);
    }
}

// The payload's digest covers the marker and the compressed stream, exactly: not the stub, not
// what follows the stream in the file (bytes a read pulled in with it, which an unsigned package
// then refuses), and not the pieces in which the file was read.
TEST(PayloadDigest, CoversTheMarkerThroughTheStreamsEndExactly)
{
    const PackContent content{"4", "W", {{"a.kbl", "", std::string(300000, 'a')}, {"b.png", "", "b"}}};
    const std::string stream = CompressZlib(EncodeContent(content), 1);
    Sha256 hash;
    hash.Update(Marker().data(), Marker().size());
    hash.Update(stream.data(), stream.size());
    const std::string want = HexDigest(hash.Finish());
    const std::string package = TestStub() + Marker() + stream;
    const std::tuple<const char*, std::string, bool> cases[] = {
        {"nothing after the stream", package, true},
        {"zero padding after it", package + std::string(7, '\0'), false},
        {"a piece of bytes after it", package + std::string(kInputPiece, 'x'), false},
    };
    for (const auto& [label, bytes, clean] : cases) {
        SCOPED_TRACE(label);
        for (const size_t most : {size_t{1} << 30, size_t{4099}}) {
            Package p(std::make_unique<TrickleSource>(bytes, most));
            p.ReadHeader();
            EXPECT_FALSE(p.PayloadDigest()) << "known before the payload was read";
            for (size_t i = 0; i < content.entries.size(); ++i) {
                p.ReadEntryName();
                p.SkipEntry(p.ReadEntrySize());
            }
            if (clean) p.ReadEnd();
            else EXPECT_THROW(p.ReadEnd(), BytesAfterStreamError);
            ASSERT_TRUE(p.PayloadDigest());
            EXPECT_EQ(HexDigest(*p.PayloadDigest()), want);
        }
    }
}

TEST(SkipEntry, RefusesSizesOutsideTheSigned32BitRangeAndNegativeOnes)
{
    const std::string invalidOp = "Op\xE9ration flux incorrecte";
    const std::pair<int64_t, std::string> cases[] = {
        {2147483648LL, "Range check error"},
        {INT64_MAX, "Range check error"},
        {-2147483649LL, "Range check error"},
        {INT64_MIN, "Range check error"},
        {-1, invalidOp},
        {-2147483648LL, invalidOp},
        {2147483647LL, kReadError},  // in range, but the data is not there
        {0, "no failure"},
    };
    for (const auto& [size, text] : cases) {
        SCOPED_TRACE(size);
        InflateOver in(CompressZlib(Le16(1) + "n", 9));
        EXPECT_EQ(FailureText([&] { SkipEntry(in.stream, size); }), text);
        if (size == 0) {
            EXPECT_EQ(ReadPackString(in.stream), "n");
        }
    }
}

TEST(Entries, ZeroSizeAndLargeEntriesAreCopiedOrSkippedExactly)
{
    ScratchDir dir;
    std::string big(2 * kCopyPiece + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    PackContent content{"4", "", {{"empty.kbl", "", ""}, {"big.bin", "", big}, {"last.kbl", "", "end"}}};
    const std::string compressed = CompressZlib(EncodeContent(content), 1);
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copied" : "skipped");
        WriteFileBytes(dir.File("empty.kbl"), "old content");
        InflateOver in(compressed, 4096);
        ReadPackString(in.stream);
        ReadPackString(in.stream);
        ASSERT_EQ(ReadPackInt64(in.stream), 3);
        for (const PackEntry& entry : content.entries) {
            EXPECT_EQ(ReadPackString(in.stream), entry.name);
            int64_t size = ReadPackInt64(in.stream);
            EXPECT_EQ(size, static_cast<int64_t>(entry.data.size()));
            int pieces = 0;
            if (copy) {
                CopyEntryTo(in.stream, dir.File(entry.name), size, [&] { ++pieces; });
                EXPECT_EQ(ReadFileBytes(dir.File(entry.name)), entry.data);
            } else {
                SkipEntry(in.stream, size, [&] { ++pieces; });
            }
            if (entry.data.size() > kCopyPiece) {
                EXPECT_GT(pieces, 1);  // the installer pumps messages meanwhile
            }
        }
        EXPECT_TRUE(in.stream.AtEnd());
        EXPECT_EQ(ReadFileBytes(dir.File("empty.kbl")), copy ? "" : "old content");
    }
}

TEST(CopyEntryTo, AMissingFolderFailsWithThePathAndKeepsTheLastError)
{
    ScratchDir dir;
    const std::string path = dir.File("sub/../no such folder/a.kbl");
    InflateOver in(CompressZlib("data", 9));
    try {
        CopyEntryTo(in.stream, path, 4);
        FAIL() << "no failure";
    } catch (const PackError& e) {
        const unsigned long code = e.Code();  // the failing call's, carried by the failure
#ifdef _WIN32
        EXPECT_EQ(code, static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
#else
        EXPECT_EQ(code, static_cast<unsigned long>(ENOENT));
#endif
        EXPECT_FALSE(SystemErrorText(code).empty());
        EXPECT_EQ(std::string(e.what()),
                  "Impossible de cr\xE9" "er le fichier \"" +
                      (std::filesystem::path(dir.File("no such folder")) / "a.kbl").string() + "\". " +
                      SystemErrorText(code));
    }
}

TEST(CopyEntryTo, ANegativeSizeFailsBeforeTheFileIsCreated)
{
    ScratchDir dir;
    InflateOver in(CompressZlib("data", 9));
    EXPECT_EQ(FailureText([&] { CopyEntryTo(in.stream, dir.File("a.kbl"), -1); }), "Op\xE9ration flux incorrecte");
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.kbl")));
}

TEST(CopyEntryTo, ASizeBeyondTheDataFailsWithTheReadErrorAndKeepsWhatWasWritten)
{
    ScratchDir dir;
    InflateOver in(CompressZlib("data", 9));
    EXPECT_EQ(FailureText([&] { CopyEntryTo(in.stream, dir.File("a.kbl"), 5); }), kReadError);
    EXPECT_TRUE(std::filesystem::exists(dir.File("a.kbl")));
}

#ifndef _WIN32
TEST(CopyEntryTo, AFullDiskFailsWithTheWriteErrorAndKeepsTheLastError)
{
    InflateOver in(CompressZlib(std::string(5000, 'd'), 9));
    try {
        CopyEntryTo(in.stream, "/dev/full", 5000);
        FAIL() << "no failure";
    } catch (const PackError& e) {
        EXPECT_EQ(e.Code(), static_cast<unsigned long>(ENOSPC));
        EXPECT_EQ(std::string(e.what()), "Erreur d'\xE9" "criture dans le flux");
    }
}
#endif

TEST(PackCommon, TheMarkerIsLowerCasedAtRunTime)
{
    // The stored form is upper case (the stub's bytes are checked for that by the stub test).
    EXPECT_EQ(PackStartMarker(), "kavinto_exepak_startdata");
}
}  // namespace
