// The version probe against executables built with known version resources.
#include "hostenv/Misc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Probe(const char* name)
{
    return ExeFolder() + name + ".exe";
}

// One fixture with two expectations: stored is the text expected for ProductVersion, want the
// trimmed text expected for FileVersion.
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
    // A longer name that merely begins with FileVersion finds nothing.
    EXPECT_EQ(GetFileVersionString(file, "FileVersion2"), "");
    EXPECT_EQ(GetFileVersionString(file, "CompanyName"), "Marnholt");
}

TEST(GetFileVersionString, LooksUnderAnUpperCaseHexKey)
{
    // Language 0407 and code page 04B0 join into one key of eight hex digits; case shows in its B.
    EXPECT_EQ(GetFileVersionString(Probe("VersionProbe_German"), "FileVersion"), "5.2");  // 040704B0
}

TEST(GetFileVersionString, UsesTheFirstTranslationOnly)
{
    std::string file = Probe("VersionProbe_TwoTranslations");
    EXPECT_EQ(GetFileVersionString(file, "FileVersion"), "8.1");
    EXPECT_EQ(GetFileVersionString(file, "ProductName"), "Kavinto Virtual Keyboard");
    // An empty answer here proves there is no fallback to a later translation.
    EXPECT_EQ(GetFileVersionString(file, "CompanyName"), "");  // only under the second translation
}

TEST(GetFileVersionString, CutsTheSubBlockPathAt255Characters)
{
    std::string file = Probe("VersionProbe_LongName");
    // "\StringFileInfo\", eight hex digits and a backslash take 25 characters, which leaves 230 of
    // the 255 for the value name.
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
    // A file that cannot be found answers like one without the value, so callers cannot tell them
    // apart.
    EXPECT_EQ(GetFileVersionString(Probe("VersionProbe_Missing"), "FileVersion"), "");
    EXPECT_EQ(GetFileVersionString("", "FileVersion"), "");
}

TEST(GetFileVersionString, ReadsTheStandInHosts)
{
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_4_1_1"), "FileVersion"), "4.1.1");
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_4"), "FileVersion"), "4");
    // The character-wise trimming applies to hosts too, so a major version of 10 reads as 1.
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_10"), "FileVersion"), "1");
    EXPECT_EQ(GetFileVersionString(FakeHostPath("FakeHost_NoVersion"), "FileVersion"), "");
}

}  // namespace
