// kvpak's command line, parsed into each command's options; its help texts.
#include "Options.h"

#include <algorithm>
#include <map>
#include <set>

#include "builder/Failure.h"

namespace {

// The help texts are arrays with static storage, so ShowHelp can carry a bare pointer to one of
// them after the parser has returned.
constexpr char kGeneralHelp[] =
    "usage: kvpak COMMAND [ARGS]\n"
    "\n"
    "Makes and inspects Kavinto packages: the installer stub followed by a compressed payload.\n"
    "\n"
    "commands:\n"
    "  build    make a package from a stub, a welcome text and files\n"
    "  list     show a package's required version, welcome text and entries (--json for scripts)\n"
    "  extract  write a package's entries into a folder\n"
    "  verify   check that the installer would install a package\n"
    "\n"
    "'kvpak COMMAND --help' tells more; 'kvpak --version' shows kvpak's version. Exit codes: 0 done,\n"
    "1 bad input or failure, 2 usage. Messages are in English and UTF-8.\n";

// Keep the options named here in step with the two sets ParseBuild passes to Parse: an option
// missing from both is refused as unknown, whatever this text says. The default level is repeated
// in ParseBuild and in BuildOptions.
constexpr char kBuildHelp[] =
    "usage: kvpak build -o PACKAGE [--stub STUB] --requires VERSION --welcome-file TEXT\n"
    "                   [--root DIR] [--exclude PATTERN]... [--level 0-9] [--codepage CP] [--quiet]\n"
    "                   FILE...\n"
    "\n"
    "Copies STUB and appends the payload: the host version the package needs, the welcome text and\n"
    "the files. The payload's SHA-256 (the package's id, printed) goes into the stub's bind slot, so\n"
    "that the installer runs only with this payload, and a stub's PE checksum is kept right; nothing\n"
    "else of the stub changes. A FILE that is a folder adds every file below it, in sorted order. The\n"
    "package is written beside PACKAGE under a temporary name and put in place only when complete:\n"
    "a failed build leaves every file as it was.\n"
    "\n"
    "  -o PACKAGE           the package to write: a new file, or a regular file that is replaced\n"
    "                       (never the stub, an input, a folder, a link or a device)\n"
    "  --stub STUB          the installer executable (KVPak.exe), unsigned; by default the one shipped\n"
    "                       with kvpak ('kvpak --version' shows where)\n"
    "  --requires VERSION   lowest host version, compared byte by byte with the host's (e.g. 4.1);\n"
    "                       an empty VERSION installs over any host\n"
    "  --welcome-file TEXT  welcome page text in UTF-8 (a BOM is dropped), at most 1 MiB; its line\n"
    "                       ends (LF, CR LF or CR) are stored as CR, line ends at its end are dropped\n"
    "  --root DIR           entry names are file paths relative to DIR, with backslashes\n"
    "                       (default: the current folder)\n"
    "  --exclude PATTERN    leaves out the files PATTERN matches, ignoring case: without a slash it\n"
    "                       matches a file's name or any folder on its way ('*.bak', '.git'), with\n"
    "                       one a path below the root or a folder there ('Pictures/raw'); '*' stands\n"
    "                       for any characters but a slash, '?' for one. May be given again.\n"
    "  --level N            zlib compression level, 0 (store) to 9 (default 9)\n"
    "  --codepage CP        the Windows ANSI code page of the machines the package is for (default\n"
    "                       1252, Western European); names and texts are stored in it\n"
    "  --quiet              no progress line\n"
    "\n"
    "Refuses a name the code page cannot hold, a name the installer cannot write (a leading slash or\n"
    "backslash, a colon, a '..' part, a device name such as NUL or COM1, a character no Windows file\n"
    "name holds, a part ending in a dot or a blank, a part over 255 or a name over 259 characters),\n"
    "a name given twice, a symbolic link (or junction) given or met below the root, anything that is\n"
    "neither a regular file nor a folder, a file it cannot read (before anything is compressed),\n"
    "texts over 65535 bytes, files over 2147483647 bytes, a package of 2 GiB or more, a stub that is\n"
    "not the installer, a signed stub (sign the finished package instead) and a stub that hides the\n"
    "payload's start marker.\n"
    "\n"
    "Warns about system and version-control files it packs (.DS_Store, Thumbs.db, desktop.ini, .git,\n"
    "editor backups such as *~) and names the folders the destination must already hold: the\n"
    "installer creates no folders.\n";

constexpr char kListHelp[] =
    "usage: kvpak list [--codepage CP] [--json] PACKAGE\n"
    "\n"
    "Shows the required host version, the welcome text and each entry with its size in bytes, as text\n"
    "decoded from the package's code page (default 1252), then the package's id (the SHA-256 of its\n"
    "payload, the key of its record in the registry) and whether its stub is bound to it. Entries the\n"
    "installer would refuse are named on standard error. Fails when the package cannot be read whole.\n"
    "\n"
    "  --json  one JSON object instead, for scripts: id, bound, codePage, requiredVersion, welcome\n"
    "          (line breaks as stored, CR), entryCount, entries (each with name and size, and problem\n"
    "          when the installer would refuse it) and problems (what the installer would refuse)\n";

// The options here reach Parse through ParseExtract, where both bare ones stay false unless given.
constexpr char kExtractHelp[] =
    "usage: kvpak extract [--codepage CP] [--quiet] [--overwrite] PACKAGE DIR\n"
    "\n"
    "Writes every entry below DIR, creating DIR and subfolders as needed. The whole package is read\n"
    "and checked as verify checks it before any file is put in place; each file is then put in place\n"
    "by a rename. Nothing is written through a symbolic link or into anything that is not a regular\n"
    "file or a real folder below DIR. On any failure DIR is left as it was.\n"
    "\n"
    "  --overwrite  replace files that already stand at entries' names (without it, such a file\n"
    "               stops the extraction before anything is written)\n";

constexpr char kVerifyHelp[] =
    "usage: kvpak verify [--codepage CP] [--quiet] PACKAGE\n"
    "\n"
    "Reads the whole package as the installer reads it and names each entry and rule that would make\n"
    "the installation fail: no payload, or one after an Authenticode signature; a damaged or cut\n"
    "stream or a wrong checksum; an entry count outside 1 to 2147483647 (an empty package); a name the\n"
    "installer refuses, judged in the code page (default 1252); an entry size outside 0 to\n"
    "2147483647; data after the last entry; bytes after the stream other than a signature; a payload\n"
    "that is not the one its stub was built with; a package file of 2 GiB or more. Exit 0 means the\n"
    "package will install on a host of the required version; the package's id is then printed, and\n"
    "the folders the entries go into are named, for the installer creates none: the destination\n"
    "must already hold them.\n";

// The command line of one command: options with values, bare options, and the rest.
struct Parsed {
    // A repeated option overwrites its earlier value: after "--level 3 --level 5" this holds 5.
    std::map<std::string, std::string> values;              // the last value of each option
    // Filled together with values, for options where each repeat counts, such as --exclude.
    std::map<std::string, std::vector<std::string>> every;  // every value, in order
    std::set<std::string> flags;
    std::vector<std::string> positionals;
    // Knows only options that take a value. A bare option such as --quiet must be asked for with
    // Flag; Has would be false for it even when given. An empty value still counts as given.
    bool Has(const std::string& name) const { return values.count(name) > 0; }
    bool Flag(const std::string& name) const { return flags.count(name) > 0; }
};

// Goes through the arguments once, from left to right, and sorts each into an option with its
// value, a bare option or a positional. Options may stand before, between or after the
// positionals. Names must match exactly, so "--level=5" is refused as unknown. How many
// positionals there must be, and which options are required, is left to the caller.
Parsed Parse(const std::vector<std::string>& args, const std::set<std::string>& withValue,
             const std::set<std::string>& bare)
{
    Parsed parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (withValue.count(a)) {
            // Only a missing argument is refused here. Whatever follows is taken as the value,
            // even if it looks like an option: "--root --quiet" makes "--quiet" the root and sets
            // no flag.
            if (i + 1 == args.size()) throw UsageError(a + " needs a value");
            // The increment steps over the value, so the loop does not see it again as an argument
            // of its own. The reference a still names the option, while args[i] is the value from
            // here on.
            parsed.values[a] = args[++i];
            parsed.every[a].push_back(args[i]);
        } else if (bare.count(a)) {
            parsed.flags.insert(a);
        } else if (a == "--") {
            // Everything after "--" is positional, so a file whose name begins with a dash can be
            // given: "build -o p -- -x" adds "-x". The + 1 leaves out the "--" itself; when it is
            // the last argument, the range is empty.
            parsed.positionals.insert(parsed.positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            parsed.positionals.push_back(a);
        }
    }
    return parsed;
}

// Looks at the raw arguments, including option values and anything after "--", because Parse knows
// neither spelling and would refuse both as unknown options.
bool WantsHelp(const std::vector<std::string>& args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// The Windows ANSI code pages, and UTF-8 (which Windows can use as its ANSI code page).
unsigned ParseCodePage(const Parsed& parsed)
{
    // Without the option the default page is returned at once, without the conversion check below.
    const auto it = parsed.values.find("--codepage");
    if (it == parsed.values.end()) return kDefaultPackageCodePage;
    static const std::set<std::string> kKnown = {"874",  "932",  "936",  "949",  "950",  "1250", "1251", "1252",
                                                 "1253", "1254", "1255", "1256", "1257", "1258", "65001"};
    // The text itself is compared, not a number, so "01252" and "1252x" are refused. This also
    // means that stoul below gets nothing but digits and cannot throw.
    if (!kKnown.count(it->second))
        throw UsageError("--codepage takes a Windows ANSI code page: 874, 932, 936, 949, 950, 1250 to 1258, or 65001");
    const unsigned codePage = static_cast<unsigned>(std::stoul(it->second));
    // The command line is right in this case and the system is what falls short, hence Error and
    // not UsageError.
    if (!CodePageAvailable(codePage)) throw Error("code page " + it->second + " cannot be converted on this system");
    return codePage;
}

// Keeps an option that was not given apart from one given with an empty value: the first is
// nullopt, the second a GivenPath made from the empty text. The default for an absent path is not
// filled in here.
std::optional<GivenPath> Optional(const Parsed& parsed, const std::string& name)
{
    if (!parsed.Has(name)) return std::nullopt;
    return GivenPath(parsed.values.at(name));
}

// Checks the required options, the files and the level before it converts anything, so a usage
// mistake among these is reported ahead of a code page or path problem.
Command ParseBuild(const std::vector<std::string>& args)
{
    const Parsed parsed = Parse(
        args, {"-o", "--stub", "--requires", "--welcome-file", "--root", "--exclude", "--level", "--codepage"}, {"--quiet"});
    // Only presence is checked, so an empty --requires passes, which the help text allows. With
    // several missing, the first in this order is named. The calls to at() for these three options
    // further down rely on this check.
    for (const char* required : {"-o", "--requires", "--welcome-file"})
        if (!parsed.Has(required)) throw UsageError(std::string("build needs ") + required);
    if (parsed.positionals.empty()) throw UsageError("build needs at least one FILE");
    const std::string level = parsed.Has("--level") ? parsed.values.at("--level") : "9";
    // Exactly one digit is accepted, so "", "10" and "-1" are refused. The subtraction below can
    // then give only 0 to 9; for "7" it is '7' - '0' = 7.
    if (level.size() != 1 || level[0] < '0' || level[0] > '9') throw UsageError("--level takes 0 to 9");
    BuildOptions options;
    options.codePage = ParseCodePage(parsed);
    options.level = level[0] - '0';
    options.out = GivenPath(parsed.values.at("-o"));
    options.stub = Optional(parsed, "--stub");
    options.requiredVersion = parsed.values.at("--requires");
    options.welcomeFile = GivenPath(parsed.values.at("--welcome-file"));
    options.root = Optional(parsed, "--root");
    // The map has no key for an option that was not given and at() would throw, so the list is
    // left empty in that case.
    if (parsed.every.count("--exclude")) options.excludes = parsed.every.at("--exclude");
    options.quiet = parsed.Flag("--quiet");
    // The files keep the order of the command line, and each text is turned into a GivenPath here.
    for (const std::string& file : parsed.positionals) options.files.emplace_back(file);
    return options;
}

Command ParseList(const std::vector<std::string>& args)
{
    const Parsed parsed = Parse(args, {"--codepage"}, {"--json", "--quiet"});
    // None and several are both refused, so index 0 below exists.
    if (parsed.positionals.size() != 1) throw UsageError("list takes one PACKAGE");
    ListOptions options;
    options.codePage = ParseCodePage(parsed);
    options.json = parsed.Flag("--json");
    options.package = GivenPath(parsed.positionals[0]);
    return options;
}

Command ParseExtract(const std::vector<std::string>& args)
{
    const Parsed parsed = Parse(args, {"--codepage"}, {"--quiet", "--overwrite"});
    // Position alone tells the two apart: the first is the package, the second the folder. Swapped
    // arguments are not noticed here.
    if (parsed.positionals.size() != 2) throw UsageError("extract takes a PACKAGE and a DIR");
    ExtractOptions options;
    options.codePage = ParseCodePage(parsed);
    options.quiet = parsed.Flag("--quiet");
    options.overwrite = parsed.Flag("--overwrite");
    options.package = GivenPath(parsed.positionals[0]);
    options.folder = GivenPath(parsed.positionals[1]);
    return options;
}

// Like the other parsers, returns its own options struct, which becomes the matching alternative
// of Command; that type tells the caller which command was asked for.
Command ParseVerify(const std::vector<std::string>& args)
{
    const Parsed parsed = Parse(args, {"--codepage"}, {"--quiet"});
    if (parsed.positionals.size() != 1) throw UsageError("verify takes one PACKAGE");
    VerifyOptions options;
    options.codePage = ParseCodePage(parsed);
    options.quiet = parsed.Flag("--quiet");
    options.package = GivenPath(parsed.positionals[0]);
    return options;
}

}  // namespace

// The first argument must be the command, as options are not accepted ahead of it: "--quiet build"
// fails with "unknown command --quiet". Everything after it goes to that command's parser
// unchanged.
Command ParseCommandLine(const std::vector<std::string>& args)
{
    // Must come first: args[0] and begin() + 1 below need at least one argument.
    if (args.empty()) throw UsageError("no command given");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") return ShowHelp{kGeneralHelp};
    if (command == "--version") return ShowVersion{};
    // A command's help, whatever else is given.
    struct Known {
        const char* name;
        const char* help;
        // One signature for all parsers lets a table drive the choice. A new command needs a
        // parser, a help text and a row below, and its options struct must be an alternative of
        // Command.
        Command (*parse)(const std::vector<std::string>&);
    };
    static const Known kCommands[] = {{"build", kBuildHelp, &ParseBuild},
                                      {"list", kListHelp, &ParseList},
                                      {"extract", kExtractHelp, &ParseExtract},
                                      {"verify", kVerifyHelp, &ParseVerify}};
    for (const Known& known : kCommands) {
        if (command != known.name) continue;
        // Asked before parsing, as "build --help" alone would otherwise fail on the unknown
        // option.
        if (WantsHelp(rest)) return ShowHelp{known.help};
        return known.parse(rest);
    }
    throw UsageError("unknown command " + command);
}
