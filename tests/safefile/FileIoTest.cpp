// File access both platforms share: a write at an offset into a staged file, beside the appends.
#include <string>

#include "tests/support/TestUtil.h"
#include "safefile/Destination.h"

namespace {

NativePath Native(const std::string& path)
{
    return NativePath(path.begin(), path.end());
}

// WriteAt changes the bytes at its offset and leaves the append position where it was, before and
// after the end of what was appended; a write at an offset past the end extends the file.
TEST(OpenFileSink, WriteAtLeavesTheAppendPositionAlone)
{
    ScratchDir dir;
    {
        Result<std::unique_ptr<Destination>> destination = Destination::Open(Native(dir.File("")), {});
        ASSERT_TRUE(destination.Ok());
        Result<OpenFileSink*> staged = (*destination)->Stage(Native("out.bin"));
        ASSERT_TRUE(staged.Ok());
        OpenFileSink& file = **staged;
        file.Write("abcdef", 6);
        file.WriteAt(1, "XY", 2);
        file.Write("gh", 2);
        file.WriteAt(7, "Z", 1);
        file.Write("ij", 2);
        file.WriteAt(12, "!", 1);
        EXPECT_TRUE(file.Failure().Ok());
        EXPECT_TRUE((*destination)->Commit().Ok());
        (*destination)->Finish();
    }
    EXPECT_EQ(ReadFileBytes(dir.File("out.bin")), std::string("aXYdefgZij\0\0!", 13));
}

}  // namespace
