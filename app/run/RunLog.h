// The deployment log (/Log=FILE): UTF-8 text, appended, one line per event with its time. A log
// that cannot be opened or written is dropped without a word: it never changes how a run ends.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/Unique.h"

class RunLog {
public:
    RunLog() = default;  // no log: nothing is written anywhere
    // The file is opened (made when missing) for appending. The installer runs elevated and the
    // file may lie in a folder anybody can write to: a link, a junction or a hard-linked file at
    // that path is refused, so that the log can only ever land in a file of its own.
    explicit RunLog(const std::string& path);

    bool Enabled() const { return static_cast<bool>(file_); }
    // One line; text in the ANSI code page, as every text of the installer.
    void Line(const std::string& text);
    // A line made as FormatText makes it: each "%s" of the format replaced by the next argument.
    void Line(std::string_view format, std::initializer_list<std::string_view> args);
    // A last line written without allocating anything (the run ends for want of memory): ASCII
    // text, stamped like the others.
    void LastLine(const char* text) noexcept;

private:
    UniqueFile file_;
};
