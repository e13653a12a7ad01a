// SHA-256 of the system, against the standard's known values, fed whole and piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/Sha256.h"

namespace {

std::string HexOf(const std::string& bytes, size_t piece)
{
    Sha256 hash;
    for (size_t at = 0; at < bytes.size(); at += piece) hash.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return HexDigest(hash.Finish());
}

TEST(Sha256, KnownValuesWholeAndInPieces)
{
    const struct {
        std::string message;
        const char* want;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Bytes of every value, a NUL among them.
        {std::string("\0\xff\x80", 3), "f742b965f156c10374bc23aea96e3a8aff8facd6fc079defeaa30219ad86f211"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        for (const size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, c.message.size() + 1})
            EXPECT_EQ(HexOf(c.message, piece), c.want) << "pieces of " << piece;
    }
}

TEST(Sha256, TwoHashesAtOnceStayApart)
{
    Sha256 a, b;
    a.Update("a", 1);
    b.Update("abc", 3);
    a.Update("bc", 2);
    EXPECT_EQ(HexDigest(a.Finish()), HexDigest(b.Finish()));
    Sha256 empty;
    EXPECT_EQ(HexDigest(empty.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
