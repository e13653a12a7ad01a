// kvpak's command line: each command's options in a struct of their own, checked and converted
// (paths from UTF-8 to the system's) once, where the command line is parsed.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "builder/Console.h"
#include "common/CodePage.h"

// A command line kvpak does not take (exit code 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct BuildOptions {
    GivenPath out;                                // -o
    std::optional<GivenPath> stub;                // --stub; none: the installer shipped with kvpak
    std::string requiredVersion;                  // --requires, UTF-8 as given
    GivenPath welcomeFile;                        // --welcome-file
    std::optional<GivenPath> root;                // --root; none: the current folder
    std::vector<std::string> excludes;            // every --exclude, in order
    int level = 9;                                // --level
    unsigned codePage = kDefaultPackageCodePage;  // --codepage
    bool quiet = false;                           // --quiet
    std::vector<GivenPath> files;                 // FILE...
};

struct ListOptions {
    unsigned codePage = kDefaultPackageCodePage;
    bool json = false;
    GivenPath package;
};

struct ExtractOptions {
    unsigned codePage = kDefaultPackageCodePage;
    bool quiet = false;
    bool overwrite = false;  // replace files that stand at entries' names
    GivenPath package;
    GivenPath folder;  // DIR
};

struct VerifyOptions {
    unsigned codePage = kDefaultPackageCodePage;
    bool quiet = false;
    GivenPath package;
};

// A text to print before ending with success: a help text, or (none) kvpak's version.
struct ShowHelp {
    const char* text;
};
struct ShowVersion {};

using Command = std::variant<ShowHelp, ShowVersion, BuildOptions, ListOptions, ExtractOptions, VerifyOptions>;

// The command the arguments (after the program's name, UTF-8) ask for. Throws UsageError for a
// command line kvpak does not take, and Error for a code page this system cannot convert.
Command ParseCommandLine(const std::vector<std::string>& args);
