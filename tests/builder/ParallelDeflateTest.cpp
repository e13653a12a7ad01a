// Parallel deflate: the stream inflates back to its input and does not depend on threads or write
// sizes; blocks that deflate cannot shrink are stored, the others are not.
#include "builder/ParallelDeflate.h"

#include "tests/builder/TestSinks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>

namespace {

// Half text-like repeats (so dictionaries matter across blocks), half noise.
std::string MakeInput(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size);
    const std::string words[] = {"layout ", "key=", "shift ", "AltGr ", "\r\n", "0x41 ", "dead-key "};
    while (s.size() < size) {
        if (rng() % 4 == 0)
            for (int i = 0; i < 64 && s.size() < size; ++i) s.push_back(static_cast<char>(rng()));
        else
            s += words[rng() % 7];
    }
    s.resize(size);
    return s;
}

std::string Compress(const std::string& input, int level, unsigned threads, size_t piece)
{
    StringSink sink;
    ParallelDeflate deflater(sink, level, threads);
    for (size_t at = 0; at < input.size(); at += piece)
        deflater.Write(input.data() + at, std::min(piece, input.size() - at));
    EXPECT_TRUE(deflater.Finish().Ok());
    return sink.bytes;
}

// Inflates a whole zlib stream with zlib itself (checks the header, the data and the Adler-32).
std::string Inflate(const std::string& stream, size_t expected)
{
    std::string out(expected + 1, '\0');
    uLongf outLen = static_cast<uLongf>(out.size());
    int rc = ::uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                          reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(outLen);
    return out;
}

// Text without noise.
std::string Words(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    const std::string words[] = {"layout ", "key=", "shift ", "AltGr ", "\r\n", "0x41 ", "dead-key "};
    std::string s;
    while (s.size() < size) s += words[rng() % 7];
    s.resize(size);
    return s;
}

std::string Random(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Deflate output: what already-compressed pictures and archives look like.
std::string AlreadyCompressed(size_t size)
{
    std::string text = MakeInput(size * 4, 11);
    uLongf len = ::compressBound(static_cast<uLong>(text.size()));
    std::string out(len, '\0');
    EXPECT_EQ(::compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uLong>(text.size()), 9),
              Z_OK);
    EXPECT_GE(len, size);
    return out.substr(2, size);
}

std::string SerialDeflate(const std::string& input, int level)
{
    uLongf len = ::compressBound(static_cast<uLong>(input.size()));
    std::string out(len, '\0');
    EXPECT_EQ(::compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(input.data()),
                          static_cast<uLong>(input.size()), level),
              Z_OK);
    out.resize(len);
    return out;
}

// The data of a zlib stream made of stored blocks only, or nothing if any block is compressed. A
// stored block is byte-aligned: a header byte (final bit, type 00), LEN and its complement, LEN bytes.
std::optional<std::string> StoredData(const std::string& stream)
{
    auto byte = [&](size_t at) { return static_cast<unsigned char>(stream[at]); };
    std::string data;
    size_t at = 2;  // after the zlib header
    for (;;) {
        if (at + 5 > stream.size() || (byte(at) & 0x06) != 0) return std::nullopt;
        const bool final = (byte(at) & 1) != 0;
        const size_t len = byte(at + 1) | byte(at + 2) << 8;
        if ((len ^ (byte(at + 3) | byte(at + 4) << 8)) != 0xFFFF || at + 5 + len > stream.size()) return std::nullopt;
        data += stream.substr(at + 5, len);
        at += 5 + len;
        if (final) break;
    }
    if (at + 4 != stream.size()) return std::nullopt;  // the Adler-32 trailer ends the stream
    return data;
}

constexpr size_t kBlock = ParallelDeflate::kParallelBlock;

// What storing n bytes in the stream's blocks costs beyond the bytes themselves: the zlib header and
// trailer, and per block a 5-byte header for each 64 KiB and a 5-byte end.
size_t StoredOverhead(size_t n)
{
    return 6 + (n / kBlock + 1) * (5 * (kBlock / 65535 + 1) + 5);
}
const size_t kSizes[] = {0, 1, 32 * 1024, kBlock - 1, kBlock, kBlock + 1, 17 * kBlock, 40 * kBlock + 777};

TEST(ParallelDeflate, InflatesBackForSizesAndLevels)
{
    for (int level : {0, 1, 6, 9, Z_DEFAULT_COMPRESSION})
        for (size_t size : kSizes) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            std::string input = MakeInput(size, static_cast<unsigned>(size));
            std::string stream = Compress(input, level, 2, 100000);
            EXPECT_EQ(Inflate(stream, size), input);
            ASSERT_GE(stream.size(), 6u);
            EXPECT_EQ((static_cast<unsigned char>(stream[0]) * 256 + static_cast<unsigned char>(stream[1])) % 31, 0u);
        }
}

TEST(ParallelDeflate, HeaderCarriesTheLevel)
{
    EXPECT_EQ(Compress("abc", 9, 1, 3).substr(0, 2), "\x78\xDA");
    EXPECT_EQ(Compress("abc", 6, 1, 3).substr(0, 2), "\x78\x9C");
    EXPECT_EQ(Compress("abc", 1, 1, 3).substr(0, 2), "\x78\x01");
}

TEST(ParallelDeflate, SameBytesWhateverTheThreadsAndWriteSizes)
{
    for (size_t size : {kBlock + 1, 17 * kBlock, 40 * kBlock + 777}) {
        std::string input = MakeInput(size, 7);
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
    EXPECT_LT(Compress(input, 9, 2, 65536).size(), serialLen + serialLen / 100);
}

TEST(ParallelDeflate, RunsOnTheZlibItIsCompiledFor)
{
    // zlib-ng's header with the system library (both linked, the system one first) would pass
    // every other test while measuring the wrong deflate.
    EXPECT_STREQ(::zlibVersion(), ZLIB_VERSION);
}

TEST(ParallelDeflate, AnUnknownLevelIsItsFailureAndNothingIsWritten)
{
    for (int level : {10, -2}) {
        StringSink sink;
        ParallelDeflate deflater(sink, level);
        EXPECT_EQ(deflater.Failure().Text(), "cannot start compression at level " + std::to_string(level));
        deflater.Write("abc", 3);
        EXPECT_EQ(deflater.Finish().Text(), deflater.Failure().Text());
        EXPECT_TRUE(sink.bytes.empty());
    }
}

// The sink written to fails part way (at the header, in a block, at the trailer): the stream takes
// its failure by the next write, and Finish returns it.
TEST(ParallelDeflate, TakesTheFailureOfItsSink)
{
    const std::string input = Random(9 * kBlock, 8);
    const std::string whole = Compress(input, 1, 2, input.size());
    for (size_t room : {size_t{0}, size_t{1}, kBlock / 2, 5 * kBlock, whole.size() - 1}) {
        SCOPED_TRACE(room);
        FullSink sink(room);
        ParallelDeflate deflater(sink, 1, 2);
        size_t written = 0;
        for (; written < input.size() && deflater.Failure().Ok(); written += 4096)
            deflater.Write(input.data() + written, std::min<size_t>(4096, input.size() - written));
        const Status finished = deflater.Finish();
        EXPECT_EQ(finished.Kind(), Fault::StreamWrite);
        EXPECT_EQ(finished.Subject(), FullSink::Full().Subject());
        EXPECT_EQ(sink.bytes, whole.substr(0, sink.bytes.size()));  // what went out is the stream's start
        // Noticed within the blocks that may be in flight, and the one being gathered.
        if (room < whole.size() / 2) {
            EXPECT_LT(written, room + (2 * ParallelDeflate::kBlocksPerWorker + 2) * kBlock);
        }
    }
}

TEST(ParallelDeflate, TrialTellsWhatDeflateCanShrink)
{
    const std::string random = Random(kBlock, 1);
    const std::string rand32k = Random(32 * 1024, 2);
    const std::string text = Words(kBlock, 3);
    auto with = [](std::string s, size_t at, const std::string& part) { return s.replace(at, part.size(), part); };
    std::string period16k;
    while (period16k.size() < kBlock) period16k += Random(16 * 1024, 4);
    std::string sixteenSymbols(kBlock, '\0');
    std::mt19937 rng(5);
    for (char& c : sixteenSymbols) c = static_cast<char>('a' + rng() % 16);
    std::string allBytesInTurn(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) allBytesInTurn[i] = static_cast<char>(i);
    const std::string farRepeat = Random(kBlock / 2, 6) + Random(kBlock / 2, 6);  // 128 KiB back: out of reach

    struct Case {
        const char* name;
        std::string before, block;
        bool canShrink;
    };
    const Case cases[] = {
        {"random", "", random, false},
        {"random after random", rand32k, random, false},
        {"already compressed", "", AlreadyCompressed(kBlock), false},
        {"random, smallest judged", "", Random(kTrialMinBlock, 7), false},
        {"random, too small to judge", "", Random(kTrialMinBlock - 1, 7), true},
        {"repeat beyond deflate's reach", "", farRepeat, false},
        {"zeros", "", std::string(kBlock, '\0'), true},
        {"text", "", text, true},
        {"half zeros, half random", "", std::string(kBlock / 2, '\0') + random.substr(kBlock / 2), true},
        {"random, 2 KiB of zeros inside", "", with(random, 150000, std::string(2048, '\0')), true},
        {"random, 2 KiB of text inside", "", with(random, 70000, Words(2048, 12)), true},
        {"16 KiB of random over and over", "", period16k, true},
        {"repeats the bytes before it", rand32k, rand32k + random.substr(32 * 1024), true},
        {"sixteen byte values", "", sixteenSymbols, true},
        {"every byte value in turn", "", allBytesInTurn, true},
    };
    for (const Case& c : cases) {
        const std::string in = c.before + c.block;
        EXPECT_EQ(DeflateCanShrink(reinterpret_cast<const unsigned char*>(in.data()), c.before.size(), c.block.size()),
                  c.canShrink)
            << c.name;
    }
}

TEST(ParallelDeflate, RandomBlocksAreStoredAndInflateBack)
{
    for (int level : {1, 6, 9})
        for (size_t size : {kTrialMinBlock, kBlock - 1, kBlock, kBlock + kTrialMinBlock, 3 * kBlock + 5000}) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            const std::string input = Random(size, static_cast<unsigned>(size));
            const std::string stream = Compress(input, level, 2, 100000);
            EXPECT_EQ(Inflate(stream, size), input);
            EXPECT_TRUE(StoredData(stream) == input);
            EXPECT_LE(stream.size(), size + StoredOverhead(size));
            // Never larger than deflating would have made it, beyond the stored blocks' headers.
            EXPECT_LE(stream.size(), SerialDeflate(input, level).size() + StoredOverhead(size));
        }
}

TEST(ParallelDeflate, CompressibleBlocksAreNotStored)
{
    const std::string random = Random(kBlock, 8);
    struct Case {
        const char* name;
        std::string input;
        size_t leastSaved;
    };
    const Case cases[] = {
        {"text", Words(3 * kBlock, 9), 3 * kBlock / 2},
        {"text with noise", MakeInput(3 * kBlock, 9), 3 * kBlock / 10},
        {"half zeros, half random", std::string(kBlock / 2, '\0') + random.substr(kBlock / 2), kBlock / 3},
        {"random, then half zeros", random + std::string(kBlock / 2, '\0') + random.substr(kBlock / 2), kBlock / 3},
        {"random, 4 KiB of zeros inside", std::string(random).replace(100000, 4096, 4096, '\0'), 2048},
    };
    // Not level 1: its fixed codes make mostly random data larger, and such blocks are stored.
    for (const Case& c : cases)
        for (int level : {6, 9}) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const std::string stream = Compress(c.input, level, 2, 65536);
            EXPECT_EQ(Inflate(stream, c.input.size()), c.input);
            EXPECT_LT(stream.size() + c.leastSaved, c.input.size());
        }
}

TEST(ParallelDeflate, MixedInputIsTheSameForOneToFourThreads)
{
    // Random, text and half-empty stretches whose borders fall anywhere in the blocks.
    std::string input;
    for (unsigned i = 0; i < 14; ++i) {
        const size_t size = 40000 + i * 37000;
        if (i % 3 == 0) input += Random(size, i);
        else if (i % 3 == 1) input += MakeInput(size, i);
        else input += std::string(size / 2, '\0') + Random(size - size / 2, i);
    }
    const std::string one = Compress(input, 9, 1, input.size() + 1);
    EXPECT_EQ(Inflate(one, input.size()), input);
    const size_t serial = SerialDeflate(input, 9).size();
    EXPECT_LT(one.size(), serial + serial / 100);
    for (unsigned threads = 2; threads <= 4; ++threads)
        EXPECT_EQ(Compress(input, 9, threads, 4096 * threads + 1), one) << threads << " threads";
}

TEST(ParallelDeflate, LevelZeroStoresEverything)
{
    for (size_t size : {size_t{0}, size_t{1}, kBlock, 2 * kBlock + 3}) {
        const std::string input = MakeInput(size, 10);
        const std::string stream = Compress(input, 0, 2, 50000);
        EXPECT_TRUE(StoredData(stream) == input) << size;
        EXPECT_EQ(Inflate(stream, size), input) << size;
    }
}

}  // namespace
