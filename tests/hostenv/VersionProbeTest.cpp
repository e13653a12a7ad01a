// The version probe against executables built with known version resources.
#include "hostenv/VersionProbe.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Probe(const char* name)
{
    return ExeFolder() + name + ".exe";
}

struct TrimCase {
    const char* fixture;
    const char* stored;
    const char* want;
};

TEST(GetFileVersionString, TrimsTrailingZerosAndDotsFromTheFileVersion)
{
    const TrimCase kCases[] = {
        {"VersionProbe_Trim_4_1_0_0", "4.1.0.0", "4.1"},
        {"VersionProbe_Trim_4_1_1_0", "4.1.1.0", "4.1.1"},
        {"VersionProbe_Trim_4_0_0_0", "4.0.0.0", "4"},
        {"VersionProbe_Trim_4_10_0_0", "4.10.0.0", "4.1"},
        {"VersionProbe_Trim_10_0_0_0", "10.0.0.0", "1"},
        {"VersionProbe_Trim_0_0_0_0", "0.0.0.0", ""},
        {"VersionProbe_Trim_4_1_0_1", "4.1.0.1", "4.1.0.1"},
        {"VersionProbe_Trim_Commas", "4, 1, 0, 0", "4, 1, 0, "},
    };
    for (const TrimCase& c : kCases) {
        EXPECT_EQ(GetFileVersionString(Probe(c.fixture), "FileVersion"), c.want) << c.fixture;
        // Any other value name comes back as stored.
        EXPECT_EQ(GetFileVersionString(Probe(c.fixture), "ProductVersion"), c.stored) << c.fixture;
    }
}

TEST(GetFileVersionString, TrimsWhateverTheCaseOfTheValueName)
{
    std::string file = Probe("VersionProbe_Trim_4_1_0_0");
    EXPECT_EQ(GetFileVersionString(file, "fileversion"), "4.1");
    EXPECT_EQ(GetFileVersionString(file, "FILEVERSION"), "4.1");
    EXPECT_EQ(GetFileVersionString(file, "FileVersion2"), "");
    EXPECT_EQ(GetFileVersionString(file, "CompanyName"), "Marnholt");
}

TEST(GetFileVersionString, LooksUnderAnUpperCaseHexKey)
{
    EXPECT_EQ(GetFileVersionString(Probe("VersionProbe_German"), "FileVersion"), "5.2");  // 040704B0
}

TEST(GetFileVersionString, UsesTheFirstTranslationOnly)
{
    std::string file = Probe("VersionProbe_TwoTranslations");
    EXPECT_EQ(GetFileVersionString(file, "FileVersion"), "8.1");
    EXPECT_EQ(GetFileVersionString(file, "ProductName"), "Kavinto Virtual Keyboard");
    EXPECT_EQ(GetFileVersionString(file, "CompanyName"), "");  // only under the second translation
}

TEST(GetFileVersionString, CutsTheSubBlockPathAt255Characters)
{
    std::string file = Probe("VersionProbe_LongName");
    EXPECT_EQ(GetFileVersionString(file, std::string(230, 'L')), "cut");
    EXPECT_EQ(GetFileVersionString(file, std::string(240, 'L')), "cut");  // cut back to the 230 stored
    EXPECT_EQ(GetFileVersionString(file, std::string(229, 'L')), "");
}

TEST(GetFileVersionString, AnswersEmptyWhenNothingIsFound)
{
    const char* kFixtures[] = {"VersionProbe_None", "VersionProbe_NoTranslation"};
    for (const char* fixture : kFixtures) {
        EXPECT_EQ(GetFileVersionString(Probe(fixture), "FileVersion"), "") << fixture;
    }
    EXPECT_EQ(GetFileVersionString(Probe("VersionProbe_Missing"), "FileVersion"), "");
    EXPECT_EQ(GetFileVersionString("", "FileVersion"), "");
}

TEST(GetFileVersionString, ReadsTheStandInHosts)
{
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_4_1_1"), "FileVersion"), "4.1.1");
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_4"), "FileVersion"), "4");
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_10"), "FileVersion"), "1");
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_NoVersion"), "FileVersion"), "");
}

}  // namespace

namespace {

// The installed version against the required one, compared as bytes: never as numbers.
TEST(IsVersionLower, ComparesTheVersionsByteByByte)
{
    const struct {
        const char* required;
        const char* installed;
        bool refused;
    } cases[] = {
        {"4", "4.1.1", false},  // longer with an equal start is higher
        {"4", "4", false},
        {"4.1", "4", true},  // a prefix is lower
        {"4", "3.9", true},
        {"4", "10", true},  // the character 1 is below the character 4
        {"4", "", true},    // no executable or no version value
        {"", "", false},    // an empty requirement takes any host
        {"", "anything", false},
        {"4.1a", "4.1A", true},  // case matters: 'A' is below 'a'
        {"4.1", "4.1\x80", false},  // bytes compare unsigned: 0x80 is above every ASCII character
        {"4.1\x80", "4.1z", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVersionLower(c.installed, c.required), c.refused) << c.required << " / " << c.installed;
}

}  // namespace
