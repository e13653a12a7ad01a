// Patterns over the paths of the files to pack: what --exclude leaves out, and the files that are
// usually packed by mistake.
#include <iterator>

#include <gtest/gtest.h>

#include "builder/Patterns.h"

namespace {

TEST(PathPattern, MatchesANameAnywhereOrAPathFromTheRoot)
{
    const struct {
        const char* pattern;
        PathParts path;
        bool matches;
    } cases[] = {
        // Without a separator: any one part, the file's name or a folder on its way.
        {"*.bak", {u"a.bak"}, true},
        {"*.bak", {u"Sub", u"a.bak"}, true},
        {"*.bak", {u"a.bak.kbl"}, false},
        {".git", {u".git", u"objects", u"1"}, true},
        {".git", {u"Sub", u".git", u"HEAD"}, true},
        {".git", {u".gitignore"}, false},
        {"THUMBS.DB", {u"Pictures", u"Thumbs.db"}, true},  // case ignored
        {"*~", {u"a.kbl~"}, true},
        {"*~", {u"a~.kbl"}, false},
        {"?.kbl", {u"a.kbl"}, true},
        {"?.kbl", {u"ab.kbl"}, false},
        {"*", {u"anything", u"at.all"}, true},
        {"a*b*c", {u"aXbYc"}, true},
        {"a*b*c", {u"aXbY"}, false},
        {"\xC3\xA9t\xC3\xA9.*", {u"\u00C9T\u00C9.png"}, false},  // only ASCII letters fold: not é and É
        {"\xC3\xA9T\xC3\xA9.*", {u"\u00E9t\u00E9.png"}, true},
        {"?ran\xC3\xA7" "ais.kbl", {u"\u00E9ran\u00E7ais.kbl"}, true},  // '?' is one character
        // With a separator: the first parts below the root, a whole path or a folder there.
        {"Pictures/*.png", {u"Pictures", u"a.png"}, true},
        {"Pictures/*.png", {u"Sub", u"Pictures", u"a.png"}, false},
        {"Pictures\\raw", {u"Pictures", u"raw", u"a.png"}, true},
        {"/Pictures/", {u"Pictures", u"a.png"}, true},
        {"/Pictures/", {u"a.png"}, false},
        {"Sub/a.kbl/x", {u"Sub", u"a.kbl"}, false},
        // Nothing to match.
        {"", {u"a.kbl"}, false},
        {"/", {u"a.kbl"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(PathPattern(c.pattern).Matches(c.path), c.matches);
    }
}

TEST(PathPattern, ManyStarsTakeNoLongerThanTheLengthsAllow)
{
    // Backtracking over every split of the stars would take years here.
    const std::string stars = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(PathPattern(stars).Matches({std::u16string(250, u'a')}));
}

TEST(FindUnwantedKind, NamesSystemAndVersionControlFilesAndBackups)
{
    const struct {
        PathParts path;
        const char* pattern;  // the kind's, or nullptr
    } cases[] = {
        {{u".DS_Store"}, ".DS_Store"},
        {{u"Sub", u"._a.kbl"}, "._*"},
        {{u"Pictures", u"Thumbs.db"}, "Thumbs.db"},
        {{u"Desktop.ini"}, "desktop.ini"},
        {{u".git", u"HEAD"}, ".git"},
        {{u"Sub", u".svn", u"entries"}, ".svn"},
        {{u"a.kbl~"}, "*~"},
        {{u".a.kbl.swp"}, "*.swp"},
        {{u"a.kbl"}, nullptr},
        {{u"Pictures", u"a.png"}, nullptr},
        {{u"git", u"a.kbl"}, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        const UnwantedKind* kind = FindUnwantedKind(c.path);
        if (!c.pattern) {
            EXPECT_EQ(kind, nullptr);
        } else {
            ASSERT_NE(kind, nullptr);
            EXPECT_STREQ(kind->pattern, c.pattern);
            // The kind's pattern is what --exclude takes to leave such files out.
            EXPECT_TRUE(PathPattern(kind->pattern).Matches(c.path));
        }
    }
}

}  // namespace
