// Patterns over the paths of the files to pack: what --exclude leaves out, and the files that are
// usually packed by mistake (system and version-control files, editor backups).
#pragma once

#include <string>
#include <vector>

// A path below the root, its parts as UTF-16 text.
using PathParts = std::vector<std::u16string>;

// A glob over such paths, ASCII letters compared ignoring case (Windows names ignore case): '*'
// stands for any characters within a part, '?' for one character. Slash and backslash separate
// parts. Without a separator the pattern matches any one part, the file's name or a folder on its
// way ("*.bak", ".git"); with one it matches the first parts below the root, a file's whole path or
// a folder there ("Pictures/raw"). A leading or trailing separator adds nothing.
class PathPattern {
public:
    explicit PathPattern(const std::string& pattern);  // UTF-8
    bool Matches(const PathParts& path) const;
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::vector<std::u16string> parts_;
};

// A kind of file that is usually packed by mistake: the pattern that finds it (and leaves it out
// when given to --exclude) and what it is.
struct UnwantedKind {
    const char* pattern;
    const char* what;
};
// The kind the path is of, or nullptr.
const UnwantedKind* FindUnwantedKind(const PathParts& path);
