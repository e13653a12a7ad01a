// The payload reader: marker scan, inflating stream, field reads, entry copy and skip, errors.
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include "tests/support/TestUtil.h"
#include "pack/PayloadWalk.h"
#include "common/Sha256.h"
#include "common/Unique.h"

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

// Reads a whole package through the reader: the header, then every entry skipped. The stream's
// failure, if any.
Status ReadAll(InflateStream& stream)
{
    ReadPackString(stream);
    ReadPackString(stream);
    for (int64_t count = ReadPackInt64(stream); count > 0 && stream.Failure().Ok(); --count) {
        ReadPackString(stream);
        const int64_t size = ReadPackInt64(stream);
        if (!stream.Failure().Ok()) break;
        if (Status refused = CheckEntrySize(size); !refused) return refused;
        stream.Skip(static_cast<uint64_t>(size));
    }
    return stream.Failure();
}

// The clean end of a stream: its trailer checked, nothing left, nothing after it.
bool AtEnd(InflateStream& stream) { return stream.ContentEnded() && stream.NothingFollows(nullptr); }

// The package file at path, opened as the installer opens its own.
Package OpenPackage(const std::string& path)
{
    Result<FileSource> file = FileSource::Open(path);
    if (!file) throw std::runtime_error(file.Failure().Text());
    return Package(std::make_unique<FileSource>(std::move(*file)));
}

TEST(LocatePayload, ReadsTheHeaderAndEntriesOfAPackageFile)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("p.exe"), PackageBytes(SmallContent()));
    Package package = OpenPackage(dir.File("p.exe"));
    EXPECT_EQ(*package.ReadRequiredVersion(), "4.1");
    EXPECT_EQ(*package.ReadWelcome(), "Welcome\rto the test");
    EXPECT_EQ(*package.ReadEntryCount(), 3);
    EXPECT_EQ(*package.ReadEntryName(), "a.kbl");
    EXPECT_EQ(*package.ReadEntrySize(), 6);
    EXPECT_EQ(*ReadBytes(package.PackStream(), 6), "layout");
    EXPECT_EQ(*package.ReadEntryName(), "empty.kbl");
    EXPECT_TRUE(package.SkipEntry(*package.ReadEntrySize()).Ok());
    EXPECT_EQ(*package.ReadEntryName(), "b.png");
    std::string data;
    EXPECT_TRUE(package
                    .ReadEntryData(static_cast<uint64_t>(*package.ReadEntrySize()),
                                   [&](const unsigned char* p, size_t n) {
                                       data.append(reinterpret_cast<const char*>(p), n);
                                       return true;
                                   })
                    .Ok());
    EXPECT_EQ(data, "picture");
    EXPECT_TRUE(package.ReadEnd().Ok());
    EXPECT_TRUE(package.PayloadDigest());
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
        Package package = OpenPackage(dir.File("p.exe"));
        EXPECT_EQ(FailureText(package.ReadRequiredVersion()), kReadError);
    }
}

TEST(LocatePayload, TheMarkerInsideTheCompressedContentDoesNotMatter)
{
    ScratchDir dir;
    PackContent content = SmallContent();
    content.entries[0].data = std::string("x") + Marker() + "y";  // stored uncompressed at level 0
    WriteFileBytes(dir.File("p.exe"), PackageBytes(content, 0));
    Package package = OpenPackage(dir.File("p.exe"));
    EXPECT_TRUE(ReadAll(package.PackStream()).Ok());
    EXPECT_TRUE(AtEnd(package.PackStream()));
}

TEST(LocatePayload, AMissingFileFailsWithItsExpandedPathAndSystemText)
{
    ScratchDir dir;
    // Named through a folder that does not exist: the message gives the full path, spelled out.
    const std::string path = dir.File("sub/../missing.exe");
    const Result<FileSource> file = FileSource::Open(path);
    ASSERT_FALSE(file.Ok());
    const unsigned long code = file.Failure().Code();
    EXPECT_EQ(file.Failure().Kind(), Fault::FileOpen);
#ifdef _WIN32
    EXPECT_EQ(code, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
#else
    EXPECT_EQ(code, static_cast<unsigned long>(ENOENT));
#endif
    EXPECT_EQ(file.Failure().Text(),
              "Impossible d'ouvrir le fichier \"" + dir.File("missing.exe") + "\". " + SystemErrorText(code));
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
        Package package = OpenPackage(path);
        EXPECT_EQ(*package.ReadRequiredVersion(), "4.1");
    }
    {
        UniqueFile locker(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(locker);
        const Result<FileSource> file = FileSource::Open(dir.File("sub/../p.exe"));
        ASSERT_FALSE(file.Ok());
        EXPECT_EQ(file.Failure().Code(), static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(file.Failure().Text(),
                  "Impossible d'ouvrir le fichier \"" + path + "\". " + SystemErrorText(ERROR_SHARING_VIOLATION));
    }
}

TEST(ClosePackage, ReleasesThePackageFile)
{
    ScratchDir dir;
    const std::string path = dir.File("p.exe");
    WriteFileBytes(path, PackageBytes(SmallContent()));
    std::optional<Package> package = OpenPackage(path);
    // An unshared open fails while the package is open and succeeds once it is closed.
    auto unsharedOpen = [&] {
        return UniqueFile(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    EXPECT_FALSE(unsharedOpen());
    package.reset();
    EXPECT_TRUE(unsharedOpen());
}
#endif

// A package moved elsewhere is closed once, by its last owner.
TEST(ClosePackage, OnlyTheLastOwnerClosesTheFile)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("p.exe"), PackageBytes(SmallContent()));
    std::optional<Package> moved;
    {
        Package first = OpenPackage(dir.File("p.exe"));
        moved.emplace(std::move(first));
    }
    EXPECT_EQ(*moved->ReadRequiredVersion(), "4.1");
    EXPECT_EQ(*moved->ReadWelcome(), "Welcome\rto the test");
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
    std::optional<Package> package = OpenPackage(dir.File("p.exe"));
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
    EXPECT_TRUE(AtEnd(in.stream));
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
        EXPECT_EQ(FailureText(ReadAll(in.stream)), kReadError);
    }
    InflateOver whole(CompressZlib(content, 9));
    EXPECT_EQ(FailureText(ReadAll(whole.stream)), "no failure");
}

TEST(Truncation, ACutCompressedStreamFailsWithTheReadError)
{
    const std::string compressed = CompressZlib(EncodeContent(SmallContent()), 9);
    for (size_t cut = 0; cut < compressed.size(); ++cut) {
        SCOPED_TRACE("stream cut at " + std::to_string(cut));
        InflateOver in(compressed.substr(0, cut));
        if (ReadAll(in.stream).Ok()) AtEnd(in.stream);
        EXPECT_EQ(FailureText(in.stream.Failure()), kReadError);
    }
}

TEST(Truncation, MoreEntriesCountedThanStoredFailsAtTheMissingName)
{
    std::string content = EncodeContent(SmallContent());
    content[2 + 3 + 2 + 19] = 4;  // the entry count
    InflateOver in(CompressZlib(content, 9));
    EXPECT_EQ(FailureText(ReadAll(in.stream)), kReadError);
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
        EXPECT_EQ(FailureText(ReadAll(in.stream)), kInflateError);
    }
    // A wrong Adler-32 trailer: the content reads, the check for its end fails.
    InflateOver in(badAdler);
    std::string all(EncodeContent(SmallContent()).size(), '\0');
    in.stream.ReadExact(all.data(), all.size());
    EXPECT_EQ(all, EncodeContent(SmallContent()));
    EXPECT_FALSE(in.stream.ContentEnded());
    EXPECT_EQ(FailureText(in.stream.Failure()), kInflateError);
}

// Bytes after the counted content: left alone they hide a wrong trailer, skipped to the end of
// the stream they show it.
TEST(CorruptStream, SkippingToTheEndChecksTheTrailerPastLeftOverContent)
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
        in.stream.Skip(extra.size());
        EXPECT_EQ(AtEnd(in.stream), !damaged);
        EXPECT_EQ(FailureText(in.stream.Failure()), damaged ? kInflateError : "no failure");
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
        EXPECT_TRUE(in.stream.Failure().Ok());  // found ahead, not yet counted
        char one = 'x';
        in.stream.ReadExact(&one, 1);
        EXPECT_EQ(FailureText(in.stream.Failure()), kInflateError);
        EXPECT_EQ(one, 0);  // never a byte that is not there
        in.stream.ReadExact(&one, 1);
        EXPECT_EQ(FailureText(in.stream.Failure()), kInflateError);  // and stays failed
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
        in.stream.ReadExact(&one, 1);
        EXPECT_EQ(FailureText(in.stream.Failure()), kReadError);
    }
    InflateOver longer(CompressZlib(content, 9));
    std::string four(4, 'x');
    longer.stream.ReadExact(four.data(), four.size());
    EXPECT_EQ(FailureText(longer.stream.Failure()), kReadError);
    EXPECT_EQ(four, std::string("abc\0", 4));  // a field cut short leaves no byte of its own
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
        EXPECT_EQ(AtEnd(in.stream), atEnd);
    }
}

// The payload's digest covers the marker and the compressed stream, exactly: not the stub, not
// what follows the stream in the file (bytes a read pulled in with it, which the reader notes and
// ignores), and not the pieces in which the file was read.
TEST(PayloadDigest, CoversTheMarkerThroughTheStreamsEndExactly)
{
    const PackContent content{"4", "W", {{"a.kbl", "", std::string(300000, 'a')}, {"b.png", "", "b"}}};
    const std::string stream = CompressZlib(EncodeContent(content), 1);
    Sha256 hash;
    hash.Update(Marker().data(), Marker().size());
    hash.Update(stream.data(), stream.size());
    const Sha256Digest wantDigest = hash.Finish();
    const std::string want = HexDigest(wantDigest);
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
            ASSERT_TRUE(p.ReadHeader().Ok());
            EXPECT_FALSE(p.PayloadDigest()) << "known before the payload was read";
            for (size_t i = 0; i < content.entries.size(); ++i) {
                ASSERT_TRUE(p.ReadEntryName().Ok());
                EXPECT_TRUE(p.SkipEntry(*p.ReadEntrySize()).Ok());
            }
            const Result<Package::Leftovers> leftovers = p.ReadEnd();
            ASSERT_TRUE(leftovers.Ok());
            EXPECT_FALSE(leftovers->content);
            EXPECT_EQ(leftovers->afterStream, !clean);
            ASSERT_TRUE(p.PayloadDigest());
            EXPECT_EQ(HexDigest(*p.PayloadDigest()), want);
        }
        // Known ahead, by a pass of its own (quick when the stream runs to the file's end and the
        // digest expected is its own; exact otherwise): the same digest, before anything is read
        // and after the whole payload was, which the reading pass then leaves as it is.
        for (const bool expectedRight : {true, false}) {
            SCOPED_TRACE(expectedRight ? "the digest expected" : "another digest expected");
            Package p(std::make_unique<TrickleSource>(bytes, 4099));
            Sha256Digest expected{};
            if (expectedRight) expected = wantDigest;
            const Result<Sha256Digest> ahead = p.DigestAhead(expected);
            ASSERT_TRUE(ahead.Ok());
            EXPECT_EQ(HexDigest(*ahead), want);
            ASSERT_TRUE(p.PayloadDigest());
            ASSERT_TRUE(p.ReadHeader().Ok());
            for (size_t i = 0; i < content.entries.size(); ++i) {
                ASSERT_TRUE(p.ReadEntryName().Ok());
                EXPECT_TRUE(p.SkipEntry(*p.ReadEntrySize()).Ok());
            }
            ASSERT_TRUE(p.ReadEnd().Ok());
            EXPECT_EQ(HexDigest(*p.PayloadDigest()), want);
        }
    }
}

// After the last counted entry nothing more is taken: left-over content and bytes after the stream
// are noted, never a failure; the rest of the stream is still read to its trailer, whose damage is.
TEST(PayloadEnd, LeftoversAreNotedAndTheTrailerStillChecked)
{
    const std::string content = EncodeContent({"4", "", {{"a.kbl", "", "a"}}});
    std::string badTrailer = CompressZlib(content + std::string(300000, 'x'), 9);
    badTrailer.back() ^= 1;
    struct Case {
        const char* label;
        std::string afterMarker;
        Fault failure;
        bool contentLeft, bytesAfter;
    };
    const Case cases[] = {
        {"clean", CompressZlib(content, 9), Fault::None, false, false},
        {"content after the last entry", CompressZlib(content + std::string(300000, 'x'), 9), Fault::None, true, false},
        {"a second marker and stream after it", CompressZlib(content, 9) + Marker() + CompressZlib(content, 9), Fault::None,
         false, true},
        {"content after the last entry, then a wrong trailer", badTrailer, Fault::Decompression, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = Marker() + c.afterMarker;  // the source reads them where they are
        Package p(std::make_unique<TrickleSource>(bytes, 4099));
        ASSERT_TRUE(p.ReadHeader().Ok());
        ASSERT_TRUE(p.ReadEntryName().Ok());
        ASSERT_TRUE(p.SkipEntry(*p.ReadEntrySize()).Ok());
        const Result<Package::Leftovers> end = p.ReadEnd();
        EXPECT_EQ(end.Failure().Kind(), c.failure);
        if (end) {
            EXPECT_EQ(end->content, c.contentLeft);
            EXPECT_EQ(end->afterStream, c.bytesAfter);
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
        const std::string bytes = Marker() + CompressZlib(Le16(1) + "n", 9);
        Package p(std::make_unique<TrickleSource>(bytes, SIZE_MAX));
        EXPECT_EQ(FailureText(p.SkipEntry(size)), text);
        if (size == 0) {
            EXPECT_EQ(*p.ReadEntryName(), "n");
        }
    }
}

// Every entry through the walk the installer and kvpak share: copied into a sink, read piece by
// piece, or left to the walk to skip; sizes of zero and of several pieces come out exact, and a
// long entry reports progress between its pieces.
TEST(Entries, ZeroSizeAndLargeEntriesAreCopiedReadOrSkippedExactly)
{
    std::string big(2 * kOutputPiece + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    PackContent content{"4", "", {{"empty.kbl", "", ""}, {"big.bin", "", big}, {"last.kbl", "", "end"}}};
    const std::string bytes = Marker() + CompressZlib(EncodeContent(content), 1);
    enum class How { Copy, Read, Leave };
    for (How how : {How::Copy, How::Read, How::Leave}) {
        SCOPED_TRACE(static_cast<int>(how));
        struct Collect : EntryVisitor {
            How how;
            std::vector<std::pair<std::string, std::string>> got;
            Result<Next> OnEntry(const EntryRead& entry, EntryData& data) override
            {
                StringSink sink;
                Status read;
                if (how == How::Copy) read = data.CopyTo(sink);
                if (how == How::Read)
                    read = data.Read([&](const unsigned char* p, size_t n) { sink.bytes.append(reinterpret_cast<const char*>(p), n); });
                if (!read) return read;
                got.emplace_back(entry.name, sink.bytes);
                return Next::Continue;
            }
        } collect;
        collect.how = how;
        Package package(std::make_unique<TrickleSource>(bytes, 4096));
        const Result<PackageHeader> header = package.ReadHeader();
        ASSERT_TRUE(header.Ok());
        int progress = 0;
        const WalkEnd end = WalkEntries(package, header->entryCount, kDefaultPackageCodePage, collect, [&] { ++progress; });
        EXPECT_TRUE(end.failure.Ok()) << end.failure.Text();
        EXPECT_EQ(end.entriesRead, 3);
        EXPECT_EQ(end.dataBytes, big.size() + 3);
        ASSERT_EQ(collect.got.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(collect.got[i].first, content.entries[i].name);
            EXPECT_EQ(collect.got[i].second, how == How::Leave ? "" : content.entries[i].data);
        }
        EXPECT_GT(progress, 2);  // the installer pumps messages between the pieces of one entry
        EXPECT_TRUE(package.PayloadDigest());
    }
}

// What stops a walk, and where: the entry it was reading and the name most recently read (the
// installer's message names it; while a name is read, that is still the previous entry's).
TEST(Entries, TheWalkTellsWhereAFailureCameAndWhoseItWas)
{
    const PackContent content{"4", "", {{"a.kbl", "", "aaaa"}, {"b.kbl", "", "bbbb"}, {"c.kbl", "", "cccc"}}};
    const std::string encoded = EncodeContent(content);
    struct Refuse : EntryVisitor {
        std::string refused;
        bool stop = false;
        Result<Next> OnEntry(const EntryRead& entry, EntryData&) override
        {
            if (entry.name != refused) return Next::Continue;
            if (stop) return Next::Stop;
            return Status(Fault::FileCreate, 5, entry.name);
        }
    };
    struct Case {
        const char* label;
        std::string content;
        std::string refused;
        bool stop;
        Fault kind;
        int64_t failedEntry;
        std::string lastName;
        int64_t entriesRead;
    };
    const size_t secondName = encoded.find("b.kbl");
    const Case cases[] = {
        {"whole", encoded, "", false, Fault::None, 0, "c.kbl", 3},
        {"the visitor's own failure", encoded, "b.kbl", false, Fault::FileCreate, 2, "b.kbl", 1},
        {"the visitor stops", encoded, "b.kbl", true, Fault::None, 2, "b.kbl", 1},
        {"cut inside the second name", encoded.substr(0, secondName + 2), "", false, Fault::StreamRead, 2, "a.kbl", 1},
        {"cut inside the second entry's data", encoded.substr(0, secondName + 5 + 8 + 2), "", false, Fault::StreamRead, 2,
         "b.kbl", 1},
        {"content after the last entry: read to the stream's end, not taken", encoded + "x", "", false, Fault::None, 0,
         "c.kbl", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = Marker() + CompressZlib(c.content, 9);  // the source reads them where they are
        Package package(std::make_unique<TrickleSource>(bytes, SIZE_MAX));
        ASSERT_TRUE(package.ReadHeader().Ok());
        Refuse visitor;
        visitor.refused = c.refused;
        visitor.stop = c.stop;
        const WalkEnd end = WalkEntries(package, 3, kDefaultPackageCodePage, visitor);
        EXPECT_EQ(end.failure.Kind(), c.kind);
        EXPECT_EQ(end.stopped, c.stop);
        if (!c.stop) {
            EXPECT_EQ(end.failedEntry, c.failedEntry);
        }
        EXPECT_EQ(end.lastName, c.lastName);
        EXPECT_EQ(end.entriesRead, c.entriesRead);
    }
}

// A negative size ends the walk after the visitor saw it (no data can be read past it); a size
// over the skip's limit is the visitor's to judge, and the walk reads past it.
TEST(Entries, ANegativeSizeEndsTheWalkAfterTheVisitorSawIt)
{
    std::string encoded = EncodeContent({"4", "", {{"a.kbl", "", "aaaa"}, {"b.kbl", "", "bbbb"}}});
    const size_t size = encoded.find("a.kbl") + 5;
    for (size_t i = 0; i < 8; ++i) encoded[size + i] = '\xFF';  // -1
    struct Seen : EntryVisitor {
        std::vector<int64_t> sizes;
        Result<Next> OnEntry(const EntryRead& entry, EntryData&) override
        {
            sizes.push_back(entry.size);
            return Next::Continue;
        }
    } seen;
    const std::string bytes = Marker() + CompressZlib(encoded, 9);  // the source reads them where they are
    Package package(std::make_unique<TrickleSource>(bytes, SIZE_MAX));
    ASSERT_TRUE(package.ReadHeader().Ok());
    const WalkEnd end = WalkEntries(package, 2, kDefaultPackageCodePage, seen);
    EXPECT_EQ(seen.sizes, std::vector<int64_t>{-1});
    EXPECT_EQ(end.failure.Kind(), Fault::InvalidStreamOperation);
    EXPECT_EQ(end.failedEntry, 1);
}

#ifndef _WIN32
TEST(OpenFileSink, AFullDiskFailsWithTheWriteErrorAndWritesNothingMore)
{
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    OpenFileSink sink(full);
    sink.Write(std::string(5000, 'd').data(), 5000);
    EXPECT_EQ(sink.Failure().Code(), static_cast<unsigned long>(ENOSPC));
    EXPECT_EQ(sink.Failure().Text(), "Erreur d'\xE9" "criture dans le flux");
    sink.Write("more", 4);
    EXPECT_EQ(sink.Failure().Code(), static_cast<unsigned long>(ENOSPC));  // the first failure stays
}
#endif

TEST(PackCommon, TheMarkerIsLowerCasedAtRunTime)
{
    // The stored form is upper case (the stub's bytes are checked for that by the stub test).
    EXPECT_EQ(PackStartMarker(), "kavinto_exepak_startdata");
}
}  // namespace
