// Parallel deflate: the stream inflates back to its input and does not depend on threads or write sizes.
#include "pack/ParallelDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

// Half text-like repeats (so dictionaries matter across blocks), half noise.
std::string MakeInput(size_t size, unsigned seed)
{
    // The same seed gives the same bytes on every run, since the output of mt19937 is fixed by the
    // C++ standard and the draws are used raw, without a distribution.
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    const std::string words[] = {"layout ", "key=", "shift ", "AltGr ", "\r\n", "0x41 ", "dead-key "};
    while (s.size() < size) {
        // One draw in four adds up to 64 noise bytes; the others add one word of 2 to 9 bytes.
        if (rng() % 4 == 0)
            for (int i = 0; i < 64 && s.size() < size; ++i) s.push_back(static_cast<char>(rng()));
        else
            s += words[rng() % 7];
    }
    // The last word can run past the size asked for, so the string is cut back to it.
    s.resize(size);
    return s;
}

// The piece must be above zero, or the loop would never advance. An empty input makes no Write
// call at all, only Finish.
std::string Compress(const std::string& input, int level, unsigned threads, size_t piece)
{
    StringSink sink;
    ParallelDeflate deflater(sink, level, threads);
    for (size_t at = 0; at < input.size(); at += piece)
        deflater.Write(input.data() + at, std::min(piece, input.size() - at));
    deflater.Finish();
    return sink.bytes;
}

// Inflates a whole zlib stream with zlib itself (checks the header, the data and the Adler-32).
std::string Inflate(const std::string& stream, size_t expected)
{
    // The spare byte lets a stream that inflates to one byte too many show up as a longer string,
    // and keeps the buffer from being empty when nothing is expected.
    std::string out(expected + 1, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes inflated.
    uLongf outLen = static_cast<uLongf>(out.size());
    int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                          reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(outLen);
    return out;
}

constexpr size_t kBlock = ParallelDeflate::kParallelBlock;
const size_t kSizes[] = {0, 1, 32 * 1024, kBlock - 1, kBlock, kBlock + 1, 17 * kBlock, 40 * kBlock + 777};

TEST(ParallelDeflate, InflatesBackForSizesAndLevels)
{
    for (int level : {0, 1, 6, 9, Z_DEFAULT_COMPRESSION})
        for (size_t size : kSizes) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            std::string input = MakeInput(size, static_cast<unsigned>(size));
            std::string stream = Compress(input, level, 2, 100000);
            EXPECT_EQ(Inflate(stream, size), input);
            // Two header bytes and the four of the Adler-32 are the least a zlib stream has; the
            // next check indexes the first two.
            ASSERT_GE(stream.size(), 6u);
            // The zlib header, read as a big-endian number, must be a multiple of 31: 0x789C is
            // 30876, or 31 * 996.
            EXPECT_EQ((static_cast<unsigned char>(stream[0]) * 256 + static_cast<unsigned char>(stream[1])) % 31, 0u);
        }
}

TEST(ParallelDeflate, HeaderCarriesTheLevel)
{
    // The top two bits of the second byte tell the level: 0xDA gives 3, 0x9C gives 2 and 0x01
    // gives 0.
    EXPECT_EQ(Compress("abc", 9, 1, 3).substr(0, 2), "\x78\xDA");
    EXPECT_EQ(Compress("abc", 6, 1, 3).substr(0, 2), "\x78\x9C");
    EXPECT_EQ(Compress("abc", 1, 1, 3).substr(0, 2), "\x78\x01");
}

TEST(ParallelDeflate, SameBytesWhateverTheThreadsAndWriteSizes)
{
    for (size_t size : {kBlock + 1, 17 * kBlock, 40 * kBlock + 777}) {
        std::string input = MakeInput(size, 7);
        // The reference is made by one thread from a single Write, as the piece is larger than the
        // input.
        std::string one = Compress(input, 9, 1, input.size() + 1);
        EXPECT_EQ(Compress(input, 9, 2, 4096), one) << size;
        EXPECT_EQ(Compress(input, 9, 4, 1 << 20), one) << size;
        EXPECT_EQ(Compress(input, 9, 3, 7777), one) << size;
    }
}

TEST(ParallelDeflate, DictionaryKeepsTheRatioNearSerialDeflate)
{
    // Blocks compressed without their predecessor's 32 KiB would lose far more than this.
    std::string input = MakeInput(16 * kBlock, 3);
    uLongf serialLen = ::compressBound(static_cast<uLong>(input.size()));
    std::string serial(serialLen, '\0');
    ASSERT_EQ(::compress2(reinterpret_cast<Bytef*>(serial.data()), &serialLen,
                          reinterpret_cast<const Bytef*>(input.data()), static_cast<uLong>(input.size()), 9),
              Z_OK);
    // One percent is allowed on top: a serial result of 1000000 bytes requires fewer than 1010000.
    EXPECT_LT(Compress(input, 9, 2, 65536).size(), serialLen + serialLen / 100);
}

TEST(ParallelDeflate, RefusesAnUnknownLevel)
{
    StringSink sink;
    EXPECT_THROW(ParallelDeflate(sink, 10), std::runtime_error);
}

}  // namespace
