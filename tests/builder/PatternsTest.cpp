// Patterns over the paths of the files to pack: what --exclude leaves out, and the files that are
// usually packed by mistake.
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
        {"*.bak", {"a.bak"}, true},
        {"*.bak", {"Sub", "a.bak"}, true},
        {"*.bak", {"a.bak.kbl"}, false},
        {".git", {".git", "objects", "1"}, true},
        {".git", {"Sub", ".git", "HEAD"}, true},
        {".git", {".gitignore"}, false},
        {"THUMBS.DB", {"Pictures", "Thumbs.db"}, true},  // case ignored
        {"*~", {"a.kbl~"}, true},
        {"*~", {"a~.kbl"}, false},
        {"?.kbl", {"a.kbl"}, true},
        {"?.kbl", {"ab.kbl"}, false},
        {"*", {"anything", "at.all"}, true},
        {"a*b*c", {"aXbYc"}, true},
        {"a*b*c", {"aXbY"}, false},
        {"\xC3\xA9t\xC3\xA9.*", {"\xC3\x89T\xC3\x89.png"}, false},  // only ASCII letters fold: not é and É
        {"\xC3\xA9T\xC3\xA9.*", {"\xC3\xA9t\xC3\xA9.png"}, true},
        {"?ran\xC3\xA7" "ais.kbl", {"\xC3\xA9ran\xC3\xA7" "ais.kbl"}, true},  // '?' is one character
        // With a separator: the first parts below the root, a whole path or a folder there.
        {"Pictures/*.png", {"Pictures", "a.png"}, true},
        {"Pictures/*.png", {"Sub", "Pictures", "a.png"}, false},
        {"Pictures\\raw", {"Pictures", "raw", "a.png"}, true},
        {"/Pictures/", {"Pictures", "a.png"}, true},
        {"/Pictures/", {"a.png"}, false},
        {"Sub/a.kbl/x", {"Sub", "a.kbl"}, false},
        // Nothing to match.
        {"", {"a.kbl"}, false},
        {"/", {"a.kbl"}, false},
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
    EXPECT_FALSE(PathPattern(stars).Matches({std::string(250, 'a')}));
}

TEST(FindUnwantedKind, NamesSystemAndVersionControlFilesAndBackups)
{
    const struct {
        PathParts path;
        const char* pattern;  // the kind's, or nullptr
    } cases[] = {
        {{".DS_Store"}, ".DS_Store"},
        {{"Sub", "._a.kbl"}, "._*"},
        {{"Pictures", "Thumbs.db"}, "Thumbs.db"},
        {{"Desktop.ini"}, "desktop.ini"},
        {{".git", "HEAD"}, ".git"},
        {{"Sub", ".svn", "entries"}, ".svn"},
        {{"a.kbl~"}, "*~"},
        {{".a.kbl.swp"}, "*.swp"},
        {{"a.kbl"}, nullptr},
        {{"Pictures", "a.png"}, nullptr},
        {{"git", "a.kbl"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.back());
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
