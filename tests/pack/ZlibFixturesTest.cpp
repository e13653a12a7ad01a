// Packages whose zlib stream another producer made (Python's zlib, many settings) read correctly.
#include <string>

#include "tests/support/TestUtil.h"

#include "ZlibFixtures.inc"

namespace {
TEST(OtherProducer, EveryStreamReadsWholeThroughTheReader)
{
    ScratchDir dir;
    using namespace zlib_fixtures;
    // The length is given explicitly, so zero bytes in the content do not end the string.
    const std::string content(reinterpret_cast<const char*>(kContent), sizeof kContent);
    for (const Stream& fixture : kStreams) {
        SCOPED_TRACE(fixture.label);
        // Each fixture overwrites the same file; the package of the round before, which owned the
        // open file, is gone by then.
        WriteFileBytes(dir.File("p.exe"),
                       TestStub() + PackStartMarker() + std::string(reinterpret_cast<const char*>(fixture.data), fixture.size));
        Result<FileSource> file = FileSource::Open(dir.File("p.exe"));
        ASSERT_TRUE(file.Ok());
        Package package(std::make_unique<FileSource>(std::move(*file)));
        InflateStream& s = package.PackStream();
        // The stream is read strictly in order: version, welcome text, entry count, then name,
        // size and bytes of each entry.
        EXPECT_EQ(ReadPackString(s), kVersion);
        EXPECT_EQ(ReadPackString(s), kWelcome);
        ASSERT_EQ(ReadPackInt64(s), static_cast<int64_t>(std::size(kEntries)));
        for (const Entry& entry : kEntries) {
            EXPECT_EQ(ReadPackString(s), entry.name);
            int64_t size = ReadPackInt64(s);
            // A wrong size would make every later read start at the wrong place, so the test stops
            // here.
            ASSERT_EQ(size, static_cast<int64_t>(entry.size));
            EXPECT_EQ(*ReadBytes(s, static_cast<uint64_t>(size)), content.substr(entry.offset, entry.size));
        }
        EXPECT_TRUE(package.ReadEnd().Ok());
    }
}
}  // namespace
