// SHA-256: the standard's examples, and our own block functions (the SHA instructions' and the
// plain one) fed in random pieces, against libcrypto natively and against each other on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/Sha256.h"
#include "common/Sha256Compress.h"

#ifndef _WIN32
#include <openssl/evp.h>
#endif

namespace {

// A message with its digest in lower-case hex, the form HexDigest is compared with. The class
// tests and the block function tests both run through this one list. The message is a std::string
// so that it can hold NUL bytes, which a C string would end at.
struct Example {
    std::string message;
    const char* want;
};

// Built at the first call and kept, so the million-byte message is made once. The reference stays
// good for the whole run, which lets tests hold views into the messages.
const std::vector<Example>& Examples()
{
    static const std::vector<Example> examples = {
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
    return examples;
}

// Sizes around the 64-byte block. A tail of 55 bytes still leaves room for the padding's 0x80 byte
// and 8-byte length (55 + 1 + 8 = 64); 56 needs one more block. 2000000 is longer than the longest
// example, so each message then goes in whole.
const size_t kPieceSizes[] = {1, 55, 56, 63, 64, 65, 4096, 2000000};

std::string ClassHex(const std::string& bytes, size_t piece)
{
    Sha256 hash;
    // The last piece is cut to what is left: 56 bytes in pieces of 55 go in as 55 and 1. An empty
    // message never enters the loop, so Finish runs without an Update.
    for (size_t at = 0; at < bytes.size(); at += piece)
        hash.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return HexDigest(hash.Finish());
}

TEST(Sha256, StandardExamplesWholeAndInPieces)
{
    for (const Example& e : Examples()) {
        SCOPED_TRACE(e.message.substr(0, 20));
        for (const size_t piece : kPieceSizes) EXPECT_EQ(ClassHex(e.message, piece), e.want) << "pieces of " << piece;
    }
}

TEST(Sha256, TwoHashesAtOnceStayApart)
{
    Sha256 a, b;
    // The updates of a and b alternate, so state shared between the objects would spoil at least
    // one digest.
    a.Update("a", 1);
    b.Update("abc", 3);
    a.Update("bc", 2);
    EXPECT_EQ(HexDigest(a.Finish()), HexDigest(b.Finish()));
    Sha256 empty;
    EXPECT_EQ(HexDigest(empty.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Our own hash with one block function, fed by the test.
Sha256Digest EngineDigest(Sha256Compress compress, const std::vector<std::string_view>& pieces)
{
    Sha256Engine engine(compress);
    for (const std::string_view piece : pieces) engine.Update(piece.data(), piece.size());
    Sha256Digest digest{};
    engine.Finish(digest.data());
    return digest;
}

// The digest to hold ours against: libcrypto's natively; on Windows, where there is none, the
// plain block function fed the whole message at once.
#ifdef _WIN32
constexpr bool kReferenceIsLibcrypto = false;
#else
// Defined on both platforms, so that the test can ask with a plain if instead of another #ifdef.
constexpr bool kReferenceIsLibcrypto = true;
#endif
Sha256Digest Reference(std::string_view message)
{
    Sha256Digest digest{};
#ifdef _WIN32
    Sha256Engine engine(Sha256CompressPortable);
    engine.Update(message.data(), message.size());
    engine.Finish(digest.data());
#else
    unsigned int length = 0;
    // ADD_FAILURE records the failure and goes on, since an ASSERT cannot be used in a function
    // that returns a value.
    if (::EVP_Digest(message.data(), message.size(), digest.data(), &length, ::EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        ADD_FAILURE() << "libcrypto's SHA-256 failed";
#endif
    return digest;
}

// Cuts a message into random pieces: empty ones, single bytes, pieces about a block long, a block
// and a bit, and long runs that cross many blocks at once.
std::vector<std::string_view> RandomPieces(std::string_view message, std::mt19937& random)
{
    // The pieces are views into the message, which must outlive them.
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at < message.size()) {
        size_t size = 0;
        switch (random() % 6) {
        case 0: size = 0; break;
        case 1: size = 1; break;
        case 2: size = 62 + random() % 5; break;
        case 3: size = 127 + random() % 3; break;
        case 4: size = random() % 200; break;
        default: size = random() % 300000; break;
        }
        // Keeps the piece inside the message. A size of 0 leaves the position where it is, and the
        // next round draws again.
        size = std::min(size, message.size() - at);
        pieces.push_back(message.substr(at, size));
        at += size;
    }
    // Here at equals the message's size, which substr allows and answers with an empty view. An
    // empty message thus gives either no piece or one empty piece.
    if (random() % 2) pieces.push_back(message.substr(at));  // an empty piece after the end
    return pieces;
}

std::string RandomBytes(size_t size, std::mt19937& random)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

struct BlockFunction {
    const char* name;
    Sha256Compress compress;
    bool needsShaInstructions;
};

// Found by GoogleTest through the argument's type; without it, a failure would show the parameter
// as raw bytes.
void PrintTo(const BlockFunction& f, std::ostream* out) { *out << f.name; }

class Sha256Blocks : public testing::TestWithParam<BlockFunction> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running, so the instructions are never
        // executed on a processor that lacks them.
        if (GetParam().needsShaInstructions && !ProcessorHasShaInstructions())
            GTEST_SKIP() << "this processor has no SHA instructions: their block function is not tested";
    }
    Sha256Compress Compress() const { return GetParam().compress; }
};

TEST_P(Sha256Blocks, StandardExamplesInPieces)
{
    for (const Example& e : Examples()) {
        SCOPED_TRACE(e.message.substr(0, 20));
        for (const size_t piece : kPieceSizes) {
            std::vector<std::string_view> pieces;
            for (size_t at = 0; at < e.message.size(); at += piece)
                pieces.push_back(std::string_view(e.message).substr(at, piece));
            EXPECT_EQ(HexDigest(EngineDigest(Compress(), pieces)), e.want) << "pieces of " << piece;
        }
    }
}

// Every length around the padding's turns (55, 56, 64 bytes and their multiples), whole and in
// random pieces.
TEST_P(Sha256Blocks, EveryLengthUpTo300)
{
    // A fixed seed: the bytes and the cuts are the same in each run, so a failure can be repeated.
    std::mt19937 random(300);
    const std::string bytes = RandomBytes(300, random);
    for (size_t length = 0; length <= 300; ++length) {
        const std::string_view message = std::string_view(bytes).substr(0, length);
        const Sha256Digest want = Reference(message);
        // On Windows the reference is the portable function fed whole, so only the comparison in
        // pieces below tells anything about that function.
        if (kReferenceIsLibcrypto || Compress() != Sha256CompressPortable) {  // else the same code twice
            EXPECT_EQ(HexDigest(EngineDigest(Compress(), {message})), HexDigest(want)) << "length " << length;
        }
        EXPECT_EQ(HexDigest(EngineDigest(Compress(), RandomPieces(message, random))), HexDigest(want))
            << "length " << length << " in pieces";
    }
}

TEST_P(Sha256Blocks, RandomMessagesOfMegabytesInRandomPieces)
{
    std::mt19937 random(20240229);
    for (int round = 0; round < 8; ++round) {
        // The first round is exactly 4 MiB, a multiple of 64, so the padding fills a block of its
        // own. The later ones are any length below 3 MiB, zero included.
        const size_t size = round == 0 ? 4u << 20 : random() % (3u << 20);
        const std::string message = RandomBytes(size, random);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(size) + " bytes");
        EXPECT_EQ(HexDigest(EngineDigest(Compress(), RandomPieces(message, random))), HexDigest(Reference(message)));
    }
}

// The empty first argument leaves the test names without a prefix, and the last one ends them in
// the function's name, as in StandardExamplesInPieces/Portable. GoogleTest wants these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, Sha256Blocks,
                         testing::Values(BlockFunction{"ShaInstructions", Sha256CompressShaInstructions, true},
                                         BlockFunction{"Portable", Sha256CompressPortable, false}),
                         [](const testing::TestParamInfo<BlockFunction>& info) { return info.param.name; });

}  // namespace
