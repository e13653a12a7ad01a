// The system's error texts, as the failure messages show them.
#include <gtest/gtest.h>

#include <string>

#include "common/Status.h"

namespace {

TEST(SystemErrorText, DropsTrailingBlanksLineBreaksAndFullStops)
{
    const std::pair<std::string, std::string> cases[] = {
        {"File not found.\r\n", "File not found"},
        {"Odd. . .  \t.\r\n", "Odd"},
        {"A. B", "A. B"},
        {" \r\n.", ""},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(TrimErrorText(text), want);
    std::string known = SystemErrorText(2);
    ASSERT_FALSE(known.empty());
    EXPECT_NE(known.back(), '.');
    EXPECT_GT(static_cast<unsigned char>(known.back()), 32);
#ifdef _WIN32
    EXPECT_EQ(SystemErrorText(0x2A2A2A2A), "");  // no text for an unknown code
#endif
}

}  // namespace
