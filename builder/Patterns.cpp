// Globs over paths below the root, and the files usually packed by mistake.
#include "Patterns.h"

#include <string_view>

#include "common/CodePage.h"

namespace {
bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Folds only the ASCII letters: "A" equals "a", while "É" and "é" stay different.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// One part against one part of the pattern. A mismatch after a '*' lets that '*' take one more
// character, so that no pattern takes longer than the product of the lengths.
bool Glob(std::u16string_view pattern, std::u16string_view text)
{
    // On a mismatch, p returns to just after the last '*' and t to one past where that '*' last
    // stopped. With "*ab" against "aab", 'b' fails at t = 1, so starText becomes 1 and "ab"
    // matches from there.
    size_t p = 0, t = 0;
    size_t star = std::u16string_view::npos, starText = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, or a '*' in the text would use up the pattern's
        // '*' as a plain character.
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

constexpr UnwantedKind kUnwanted[] = {
    {".DS_Store", "macOS folder settings"},
    {"._*", "macOS file metadata"},
    {"Thumbs.db", "Windows thumbnail caches"},
    {"desktop.ini", "Windows folder settings"},
    {".git", "Git data"},
    {".gitignore", "Git settings"},
    {".gitattributes", "Git settings"},
    {".svn", "Subversion data"},
    {".hg", "Mercurial data"},
    {"*~", "editor backups"},
    {"*.swp", "editor swap files"},
};
}  // namespace

PathPattern::PathPattern(const std::string& pattern) : text_(pattern)
{
    // A pattern that is not UTF-8 becomes empty text, gets no parts and so matches nothing.
    const std::u16string wide = Utf16FromUtf8(pattern).value_or(u"");
    std::u16string part;
    // Runs one step past the end so that the last part is stored too; empty parts are dropped, so
    // "/a//b/" gives "a" and "b".
    for (size_t i = 0; i <= wide.size(); ++i) {
        if (i < wide.size() && !IsSeparator(wide[i])) {
            part += wide[i];
        } else if (!part.empty()) {
            parts_.push_back(part);
            part.clear();
        }
    }
}

bool PathPattern::Matches(const PathParts& path) const
{
    // Without this test the loop at the end would compare nothing and match every path.
    if (parts_.empty()) return false;
    if (parts_.size() == 1) {
        for (const std::u16string& part : path)
            if (Glob(parts_[0], part)) return true;
        return false;
    }
    if (parts_.size() > path.size()) return false;
    for (size_t i = 0; i < parts_.size(); ++i)
        if (!Glob(parts_[i], path[i])) return false;
    return true;
}

const UnwantedKind* FindUnwantedKind(const PathParts& path)
{
    // Built on the first call and kept. It has the order of kUnwanted, so an index into one is an
    // index into the other.
    static const std::vector<PathPattern> patterns = [] {
        std::vector<PathPattern> all;
        for (const UnwantedKind& kind : kUnwanted) all.emplace_back(kind.pattern);
        return all;
    }();
    // The table's order decides, not the path's: ".git/desktop.ini" is reported as "desktop.ini",
    // which stands before ".git".
    for (size_t i = 0; i < patterns.size(); ++i)
        if (patterns[i].Matches(path)) return &kUnwanted[i];
    return nullptr;
}
