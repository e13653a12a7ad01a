// The stub's bit-at-a-time CRC-32 (app/Crc32.c, linked in place of zlib's table-driven one) gives
// zlib's values.
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

extern "C" unsigned long StubCrc32(unsigned long crc, const unsigned char* buf, unsigned int len);

namespace {

TEST(StubCrc32, GivesZlibsValues)
{
    EXPECT_EQ(StubCrc32(0, nullptr, 0), 0u);
    const std::string check = "123456789";
    EXPECT_EQ(StubCrc32(0, reinterpret_cast<const unsigned char*>(check.data()), 9), 0xCBF43926u);

    std::mt19937 rng(32);
    std::string data(5000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (unsigned len : {0u, 1u, 3u, 4u, 7u, 64u, 1000u, 5000u}) {
        EXPECT_EQ(StubCrc32(0, bytes, len), ::crc32(0, bytes, len)) << len;
        // Continued from an earlier value, as zlib updates a running check.
        EXPECT_EQ(StubCrc32(0x12345678u, bytes, len), ::crc32(0x12345678u, bytes, len)) << len;
    }
}

}  // namespace
