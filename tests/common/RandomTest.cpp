// Random bytes from the system's generator: filled to the end, different each time, as hex text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/Random.h"

namespace {

TEST(FillRandom, FillsEveryByteDifferentlyEachTime)
{
    // Zeros stay in a region the generator did not reach; 64 zero bytes by chance are 2^-512 likely.
    std::vector<unsigned char> a(1 << 20), b(1 << 20);
    ASSERT_TRUE(FillRandom(a.data(), a.size()).Ok());
    ASSERT_TRUE(FillRandom(b.data(), b.size()).Ok());
    const auto zero = [](unsigned char c) { return c == 0; };
    EXPECT_FALSE(std::all_of(a.begin(), a.begin() + 64, zero));
    EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), zero));
    EXPECT_NE(a, b);
    EXPECT_TRUE(FillRandom(nullptr, 0).Ok());
}

TEST(RandomHex, LowerCaseDigitsTwoPerByte)
{
    const Result<std::string> a = RandomHex(16), b = RandomHex(16);
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
    EXPECT_NE(*a, *b);
    const Result<std::string> none = RandomHex(0);
    ASSERT_TRUE(none.Ok());
    EXPECT_EQ(*none, "");
}

}  // namespace
