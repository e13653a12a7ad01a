// The package writer: round trips through the reader, identical output, refused input, failures of
// its sink and its inputs.
#include <algorithm>
#include <random>
#include <thread>

#include "builder/Failure.h"
#include "builder/ParallelDeflate.h"
#include "tests/builder/TestSinks.h"
#include "tests/support/TestUtil.h"

namespace {
// A package with inline entries, entries streamed from files (one over the copy piece) and odd bytes.
PackContent MixedContent(const ScratchDir& dir)
{
    std::string big(kCopyPiece + 4321, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 40503u) >> 9);
    WriteFileBytes(dir.File("big.bmp"), big);
    WriteFileBytes(dir.File("empty.kbl"), "");
    return {"4.1.2",
            "Bienvenue \xE0 bord\r\rDeux lignes plus bas",
            {{"Fran\xE7" "ais.kbl", "", "[Layout]\r\nName=Fran\xE7" "ais\r\n"},
             {"Pictures\\big.bmp", dir.File("big.bmp"), ""},
             {"empty.kbl", dir.File("empty.kbl"), ""},
             {"zero\0byte.bin", "", std::string("\0\x80\xFF", 3)}}};
}

std::string EntryData(const PackEntry& entry) { return entry.sourcePath.empty() ? entry.data : ReadFileBytes(entry.sourcePath); }

// A package file read back through the reader: its header and entries must be the content's, and
// the stream must end right after the last entry.
void ExpectReadsBack(const std::string& path, const PackContent& content)
{
    Result<FileSource> file = FileSource::Open(path);
    ASSERT_TRUE(file) << FailureText(file);
    Package package(std::make_unique<FileSource>(std::move(*file)));
    const Result<PackageHeader> header = package.ReadHeader();
    ASSERT_TRUE(header) << FailureText(header);
    EXPECT_EQ(header->requiredVersion, content.requiredVersion);
    EXPECT_EQ(header->welcome, content.welcome);
    ASSERT_EQ(header->entryCount, static_cast<int64_t>(content.entries.size()));
    for (const PackEntry& entry : content.entries) {
        const Result<std::string> name = package.ReadEntryName();
        const Result<int64_t> size = package.ReadEntrySize();
        ASSERT_TRUE(size) << FailureText(size);
        EXPECT_EQ(*name, entry.name);
        const Result<std::string> data = ReadBytes(package.PackStream(), static_cast<uint64_t>(*size));
        ASSERT_TRUE(data) << FailureText(data);
        EXPECT_EQ(*data, EntryData(entry));
    }
    EXPECT_EQ(FailureText(package.ReadEnd()), "no failure");
}

TEST(WritePackage, WhatIsWrittenReadsBackAtEveryLevel)
{
    ScratchDir dir;
    const PackContent content = MixedContent(dir);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        StringSink sink;
        const Result<WrittenPackage> written = WritePackage(sink, TestStub(), content, level);
        ASSERT_TRUE(written) << FailureText(written);
        EXPECT_EQ(written->size, sink.bytes.size());
        WriteFileBytes(dir.File("p.exe"), sink.bytes);
        ExpectReadsBack(dir.File("p.exe"), content);
        EXPECT_EQ(sink.bytes.substr(0, TestStub().size()), TestStub());
    }
}

TEST(WritePackage, SameInputGivesIdenticalBytes)
{
    ScratchDir dir;
    const PackContent content = MixedContent(dir);
    StringSink first, second;
    ASSERT_TRUE(WritePackage(first, TestStub(), content, 9));
    ASSERT_TRUE(WritePackage(second, TestStub(), content, 9));
    EXPECT_EQ(first.bytes, second.bytes);
    // Highest level, 32 KiB window.
    EXPECT_EQ(first.bytes.substr(TestStub().size() + kMarkerLength, 2), "\x78\xDA");
}

TEST(WritePackage, ReportsProgressUpToTheTotal)
{
    ScratchDir dir;
    const PackContent content = MixedContent(dir);
    StringSink sink;
    uint64_t lastDone = 0, lastTotal = 0;
    int calls = 0;
    const Result<WrittenPackage> written = WritePackage(sink, TestStub(), content, 1, [&](uint64_t done, uint64_t total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
        ++calls;
    });
    ASSERT_TRUE(written) << FailureText(written);
    EXPECT_GT(calls, 2);
    EXPECT_EQ(lastDone, lastTotal);
    uint64_t total = 0;
    for (const PackEntry& entry : content.entries) total += EntryData(entry).size();
    EXPECT_EQ(lastTotal, total);
}

TEST(WritePackage, RefusesWhatTheInstallerCannotUseAndWritesNothing)
{
    const std::string m = PackStartMarker();
    const PackContent good{"4", "w", {{"a.kbl", "", "x"}}};
    auto withEntry = [&](const std::string& name) {
        PackContent c = good;
        c.entries.push_back({name, "", "y"});
        return c;
    };
    PackContent longVersion = good, longWelcome = good;
    longVersion.requiredVersion.assign(65536, 'v');
    longWelcome.welcome.assign(65536, 'w');
    // label, stub, content, a part of the reason given
    const std::tuple<const char*, std::string, PackContent, const char*> cases[] = {
        {"stub ends with k", TestStub() + "k", good, "so the installer would not find the payload"},
        {"stub ends with kav", TestStub() + "kav", good, "so the installer would not find the payload"},
        {"stub ends with 23 marker bytes", TestStub() + m.substr(0, 23), good, "the first 23 bytes of the start marker"},
        {"stub holds a payload", TestStub() + m + "payload", good, "the stub already holds a payload"},
        {"leading backslash", TestStub(), withEntry("\\b.kbl"), "leaves the destination folder"},
        {"leading slash", TestStub(), withEntry("/b.kbl"), "leaves the destination folder"},
        {"colon", TestStub(), withEntry("C:b.kbl"), "leaves the destination folder"},
        {"dot-dot part", TestStub(), withEntry("sub\\..\\..\\b.kbl"), "leaves the destination folder"},
        {"device name", TestStub(), withEntry("nul.kbl"), "names a device"},
        {"device name with digit", TestStub(), withEntry("LPT1.png"), "names a device"},
        {"empty name", TestStub(), withEntry(""), "an empty name"},
        {"name ending in a separator", TestStub(), withEntry("Sub\\"), "an empty name, one that ends in a separator"},
        {"name given twice", TestStub(), withEntry("A.KBL"), "\"A.KBL\" is given twice"},
        {"name written as another's", TestStub(), withEntry(".\\a.kbl. "), "given twice (as \"a.kbl\", the file written)"},
        {"name over 65535 bytes", TestStub(), withEntry(std::string(65536, 'n')), "longer than 259 characters"},
        {"name over 259 characters", TestStub(), withEntry(std::string(260, 'n')), "longer than 259 characters"},
        {"NUL byte in a name", TestStub(), withEntry(std::string("a\0.kbl", 6)), "the entry name"},
        {"superscript COM", TestStub(), withEntry("COM\xB9.kbl"), "names a device"},
        {"part of dots only", TestStub(), withEntry("Sub\\..."), "a part of dots and blanks only"},
        {"part over 255 characters", TestStub(), withEntry(std::string(256, 'n')), "a part longer than 255 characters"},
        {"version over 65535 bytes", TestStub(), longVersion, "the required version is 65536 bytes long"},
        {"welcome over 65535 bytes", TestStub(), longWelcome, "the welcome text is 65536 bytes long"},
    };
    for (const auto& [label, stub, content, why] : cases) {
        SCOPED_TRACE(label);
        StringSink sink;
        try {
            const Result<WrittenPackage> written = WritePackage(sink, stub, content, 9);
            ADD_FAILURE() << "no refusal: " << FailureText(written);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
        EXPECT_TRUE(sink.bytes.empty());
    }
}

TEST(WritePackage, AcceptsStubsAndTextsAtTheLimits)
{
    const std::string longest = std::string(kMaxEntryPartLength, 'n') + "\\" + std::string(kMaxEntryNameLength - kMaxEntryPartLength - 1, 'n');
    PackContent content{std::string(65535, 'v'), std::string(65535, '\0'), {{longest, "", ""}}};
    for (const std::string& ending : {std::string("avinto"), std::string("KAV"), std::string("kavx"), std::string()}) {
        SCOPED_TRACE(ending);
        StringSink sink;
        const std::string stub = TestStub() + ending;
        ASSERT_TRUE(WritePackage(sink, stub, content, 1));
        TrickleSource source(sink.bytes, SIZE_MAX);
        ASSERT_TRUE(FindPayloadMarker(source));
        EXPECT_EQ(source.Position(), stub.size() + kMarkerLength);
        InflateStream s(source);
        EXPECT_EQ(ReadPackString(s), content.requiredVersion);
        EXPECT_EQ(ReadPackString(s), content.welcome);
        EXPECT_EQ(ReadPackInt64(s), 1);
        EXPECT_EQ(ReadPackString(s), content.entries[0].name);
    }
}

TEST(WritePackage, AFileThatCannotBeOpenedFailsBeforeAnythingIsWritten)
{
    ScratchDir dir;
    PackContent content{"4", "", {{"a.kbl", "", "x"}, {"b.kbl", dir.File("missing.kbl"), ""}}};
    StringSink sink;
    const Result<WrittenPackage> written = WritePackage(sink, TestStub(), content, 9);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.Failure().Kind(), Fault::FileOpen);
    EXPECT_EQ(written.Failure().Subject(), ExpandFileName(dir.File("missing.kbl")));
    EXPECT_TRUE(sink.bytes.empty());
}
}  // namespace

namespace {
// An entry whose data comes from the caller's own open function, given a size.
PackEntry OpenedEntry(const std::string& name, const std::string* bytes, uint64_t size)
{
    PackEntry entry;
    entry.name = name;
    entry.sourcePath = "shown/" + name;
    entry.size = size;
    entry.open = [bytes]() -> std::unique_ptr<ByteSource> { return std::make_unique<MemorySource>(bytes->data(), bytes->size()); };
    return entry;
}

TEST(WritePackage, ReadsWhatTheCallersOpenFunctionOpens)
{
    const std::string data = "data from the caller";
    PackContent content{"4", "", {OpenedEntry("a.kbl", &data, data.size())}};
    StringSink sink;
    ASSERT_TRUE(WritePackage(sink, TestStub(), content, 6));
    Package package(std::make_unique<MemorySource>(sink.bytes.data(), sink.bytes.size()));
    ASSERT_TRUE(package.ReadHeader());
    const Result<std::string> name = package.ReadEntryName();
    const Result<int64_t> size = package.ReadEntrySize();
    ASSERT_TRUE(size) << FailureText(size);
    EXPECT_EQ(*name, "a.kbl");
    ASSERT_EQ(*size, static_cast<int64_t>(data.size()));
    const Result<std::string> read = ReadBytes(package.PackStream(), data.size());
    ASSERT_TRUE(read) << FailureText(read);
    EXPECT_EQ(*read, data);
    EXPECT_EQ(FailureText(package.ReadEnd()), "no failure");
}

TEST(WritePackage, AFileThatIsNotTheSizeFoundFailsNamingIt)
{
    const std::string data = "twelve bytes";
    for (const auto& [size, words] : {std::pair<uint64_t, const char*>{11, "shown/a.kbl grew while it was being packed"},
                                      std::pair<uint64_t, const char*>{13, "shown/a.kbl shrank while it was being packed"}}) {
        SCOPED_TRACE(size);
        PackContent content{"4", "", {OpenedEntry("a.kbl", &data, size)}};
        StringSink sink;
        const Result<WrittenPackage> written = WritePackage(sink, TestStub(), content, 6);
        EXPECT_EQ(FailureText(written), words);
    }
}

// Bytes that do not compress, so that what reaches the sink keeps pace with what is read.
std::string Noise(size_t size)
{
    std::mt19937 rng(17);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// A package that cannot be written stops within a few pieces of the failure, whether the sink
// fails at the stub, at the payload's start or well into an entry; its failure is returned.
TEST(WritePackage, StopsSoonAfterItsSinkFails)
{
    // What the deflater may hold on its way (one worker per processor), and the piece in hand.
    const size_t slack = ParallelDeflate::kBlocksPerWorker * std::max(1u, std::thread::hardware_concurrency()) *
                             ParallelDeflate::kParallelBlock + 2 * kCopyPiece;
    const size_t stub = TestStub().size();
    const std::string big = Noise(stub + 4 * kCopyPiece + slack + 8 * kCopyPiece);
    for (size_t room : {size_t{0}, stub + 10, stub + 4 * kCopyPiece}) {
        SCOPED_TRACE(room);
        uint64_t read = 0;
        PackEntry entry;
        entry.name = "big.bmp";
        entry.sourcePath = "shown/big.bmp";
        entry.size = big.size();
        entry.open = [&]() -> std::unique_ptr<ByteSource> { return std::make_unique<CountingSource>(big, read); };
        FullSink sink(room);
        const Result<WrittenPackage> written = WritePackage(sink, TestStub(), PackContent{"4", "", {entry}}, 1);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.Failure().Kind(), Fault::StreamWrite);
        EXPECT_EQ(written.Failure().Subject(), FullSink::Full().Subject());
        EXPECT_LT(read, room + slack);
    }
}

TEST(WritePackage, AFileThatFailsToBeReadReturnsItsFailure)
{
    const std::string data = Noise(3 * kCopyPiece);
    uint64_t read = 0;
    PackEntry entry;
    entry.name = "a.kbl";
    entry.sourcePath = "shown/a.kbl";
    entry.size = data.size();
    entry.open = [&]() -> std::unique_ptr<ByteSource> {
        return std::make_unique<CountingSource>(data, read, kCopyPiece + 1);
    };
    StringSink sink;
    const Result<WrittenPackage> written = WritePackage(sink, TestStub(), PackContent{"4", "", {entry}}, 6);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.Failure().Subject(), CountingSource::Broken().Subject());
    EXPECT_EQ(written.Failure().Code(), CountingSource::Broken().Code());
    EXPECT_EQ(read, kCopyPiece);
}
}  // namespace
