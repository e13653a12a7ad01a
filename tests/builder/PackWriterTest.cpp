// The package writer: round trips through the reader, identical output, refused input.
#include "common/Error.h"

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

TEST(WritePackage, WhatIsWrittenReadsBackAtEveryLevel)
{
    ScratchDir dir;
    const PackContent content = MixedContent(dir);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        {
            FileSink sink(dir.File("p.exe"));
            WritePackage(sink, TestStub(), content, level);
            sink.Close();
        }
        Package package = Package::Open(dir.File("p.exe"));
        InflateStream& s = package.PackStream();
        EXPECT_EQ(ReadPackString(s), content.requiredVersion);
        EXPECT_EQ(ReadPackString(s), content.welcome);
        ASSERT_EQ(ReadPackInt64(s), static_cast<int64_t>(content.entries.size()));
        for (const PackEntry& entry : content.entries) {
            EXPECT_EQ(ReadPackString(s), entry.name);
            int64_t size = ReadPackInt64(s);
            CopyEntryTo(s, dir.File("out"), size);
            EXPECT_EQ(ReadFileBytes(dir.File("out")), EntryData(entry));
        }
        EXPECT_TRUE(s.AtEnd());
        EXPECT_EQ(ReadFileBytes(dir.File("p.exe")).substr(0, TestStub().size()), TestStub());
    }
}

TEST(WritePackage, SameInputGivesIdenticalBytes)
{
    ScratchDir dir;
    const PackContent content = MixedContent(dir);
    StringSink first, second;
    WritePackage(first, TestStub(), content, 9);
    WritePackage(second, TestStub(), content, 9);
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
    WritePackage(sink, TestStub(), content, 1, [&](uint64_t done, uint64_t total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
        ++calls;
    });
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
        {"empty name", TestStub(), withEntry(""), "an empty name or an empty part"},
        {"name given twice", TestStub(), withEntry("A.KBL"), "\"A.KBL\" is given twice"},
        {"name over 65535 bytes", TestStub(), withEntry(std::string(65536, 'n')), "longer than 259 characters"},
        {"name over 259 characters", TestStub(), withEntry(std::string(260, 'n')), "longer than 259 characters"},
        {"NUL byte in a name", TestStub(), withEntry(std::string("a\0.kbl", 6)), "the entry name"},
        {"superscript COM", TestStub(), withEntry("COM\xB9.kbl"), "names a device"},
        {"name ending in a dot", TestStub(), withEntry("b.kbl."), "a part ends in a dot or a blank"},
        {"folder ending in a blank", TestStub(), withEntry("Sub \\b.kbl"), "a part ends in a dot or a blank"},
        {"part over 255 characters", TestStub(), withEntry(std::string(256, 'n')), "a part longer than 255 characters"},
        {"version over 65535 bytes", TestStub(), longVersion, "the required version is 65536 bytes long"},
        {"welcome over 65535 bytes", TestStub(), longWelcome, "the welcome text is 65536 bytes long"},
    };
    for (const auto& [label, stub, content, why] : cases) {
        SCOPED_TRACE(label);
        StringSink sink;
        try {
            WritePackage(sink, stub, content, 9);
            ADD_FAILURE() << "no failure";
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
        WritePackage(sink, stub, content, 1);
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

TEST(WritePackage, AnUnreadableFileFailsWithTheOpenError)
{
    ScratchDir dir;
    PackContent content{"4", "", {{"a.kbl", dir.File("missing.kbl"), ""}}};
    StringSink sink;
    EXPECT_THROW(WritePackage(sink, TestStub(), content, 9), FileOpenError);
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
    WritePackage(sink, TestStub(), content, 6);
    Package package(std::make_unique<MemorySource>(sink.bytes.data(), sink.bytes.size()));
    package.ReadHeader();
    EXPECT_EQ(package.ReadEntryName(), "a.kbl");
    ASSERT_EQ(package.ReadEntrySize(), static_cast<int64_t>(data.size()));
    std::string read;
    package.ReadEntryData(data.size(), [&](const unsigned char* p, size_t n) { read.append(reinterpret_cast<const char*>(p), n); });
    EXPECT_EQ(read, data);
    EXPECT_NO_THROW(package.ReadEnd());
}

TEST(WritePackage, AFileThatIsNotTheSizeFoundFailsNamingIt)
{
    const std::string data = "twelve bytes";
    for (uint64_t size : {uint64_t{11}, uint64_t{13}}) {
        SCOPED_TRACE(size);
        PackContent content{"4", "", {OpenedEntry("a.kbl", &data, size)}};
        StringSink sink;
        try {
            WritePackage(sink, TestStub(), content, 6);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("shown/a.kbl"), std::string::npos) << e.what();
        }
    }
}
}  // namespace
