// The builder's side of the console and of the system, in UTF-8 on every platform: its
// arguments, what it prints, the system's error texts, and file paths made from UTF-8 text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The command line's arguments after the program's name (on Windows from the wide command line,
// so that any file name arrives whole).
std::vector<std::string> Arguments(int argc, char** argv);

// Standard output and standard error. On a Windows console the text is shown as Unicode; elsewhere
// the UTF-8 bytes are written as they are.
void PrintOut(std::string_view text);
void PrintErr(std::string_view text);
// False when standard output could not take everything written to it.
bool FlushOut();
bool ErrIsTerminal();

// The system's text for an error code (FormatMessageW on Windows, strerror elsewhere), without
// trailing blanks and full stops; "error CODE" when the system has none.
std::string SystemText(unsigned long code);

// A path from UTF-8 text, and back.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

// A path given to kvpak (on the command line, or its own): the text messages show (UTF-8) and the
// path the system takes, each made once.
struct GivenPath {
    GivenPath() = default;
    explicit GivenPath(std::string utf8) : text(std::move(utf8)), path(PathFromUtf8(text)) {}
    explicit GivenPath(std::filesystem::path native) : text(Utf8FromPath(native)), path(std::move(native)) {}
    std::string text;
    std::filesystem::path path;
};
