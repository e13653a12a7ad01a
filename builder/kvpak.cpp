// The package builder: makes, lists, extracts and verifies Kavinto packages (stub + payload).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "Console.h"
#include "InputFiles.h"
#include "Interrupt.h"
#include "Messages.h"
#include "PackageCheck.h"
#include "Progress.h"
#include "Stub.h"
#include "WelcomeFit.h"
#include "common/Error.h"
#include "common/CodePage.h"
#include "safefile/Destination.h"
#include "pack/EntryName.h"
#include "pack/PackCommon.h"
#include "common/PackErrors.h"
#include "builder/PackWriter.h"
#include "pack/SignedImage.h"
#include "res/resource.h"

namespace fs = std::filesystem;

namespace {
enum class ExitCode { Ok = 0, Failure = 1, Usage = 2 };

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

constexpr char kExtractHelp[] =
    "usage: kvpak extract [--codepage CP] [--quiet] PACKAGE DIR\n"
    "\n"
    "Writes every entry below DIR, creating DIR and subfolders as needed. The whole package is read\n"
    "and checked as verify checks it before any file is put in place; each file is then put in place\n"
    "by a rename. Nothing is written through a symbolic link or into anything that is not a regular\n"
    "file or a real folder below DIR. On any failure DIR is left as it was.\n";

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

constexpr uint64_t kMaxWelcomeFile = 1024 * 1024;     // read at most this much, before conversion

// The command line of one command: options with values, bare options, and the rest.
struct Parsed {
    std::map<std::string, std::string> values;  // the last value of each option
    std::map<std::string, std::vector<std::string>> every;  // every value, in order
    std::set<std::string> flags;
    std::vector<std::string> positionals;
    bool Has(const std::string& name) const { return values.count(name) > 0; }
};

Parsed Parse(const std::vector<std::string>& args, const std::set<std::string>& withValue,
             const std::set<std::string>& bare)
{
    Parsed parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (withValue.count(a)) {
            if (i + 1 == args.size()) throw UsageError(a + " needs a value");
            parsed.values[a] = args[++i];
            parsed.every[a].push_back(args[i]);
        } else if (bare.count(a)) {
            parsed.flags.insert(a);
        } else if (a == "--") {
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

bool WantsHelp(const std::vector<std::string>& args)
{
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// The Windows ANSI code pages, and UTF-8 (which Windows can use as its ANSI code page).
unsigned ParseCodePage(const Parsed& parsed)
{
    const auto it = parsed.values.find("--codepage");
    if (it == parsed.values.end()) return kDefaultPackageCodePage;
    static const std::set<std::string> kKnown = {"874",  "932",  "936",  "949",  "950",  "1250", "1251", "1252",
                                                 "1253", "1254", "1255", "1256", "1257", "1258", "65001"};
    if (!kKnown.count(it->second))
        throw UsageError("--codepage takes a Windows ANSI code page: 874, 932, 936, 949, 950, 1250 to 1258, or 65001");
    const unsigned codePage = static_cast<unsigned>(std::stoul(it->second));
    if (!CodePageAvailable(codePage))
        throw Error("code page " + it->second + " cannot be converted on this system");
    return codePage;
}

std::string Count(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string CodePageName(unsigned codePage) { return "code page " + std::to_string(codePage); }

// Text given in UTF-8, as the package stores it.
std::string InCodePage(const std::u16string& text, unsigned codePage, const std::string& what)
{
    if (const std::optional<std::string> stored = EncodeCodePage(text, codePage)) return *stored;
    // Name the first character that has no form there, and its line.
    const std::u16string_view c = FirstCharacterNotIn(text, codePage);
    if (c.empty()) throw Error(what + " cannot be written in " + CodePageName(codePage));
    const size_t line = 1 + static_cast<size_t>(std::count(text.data(), c.data(), u'\r'));
    throw Error(what + " holds \"" + Utf8FromUtf16(c) + "\" (line " + std::to_string(line) + "), which " +
                CodePageName(codePage) + " cannot hold; choose the --codepage of the machines the package is for");
}

// The welcome file: UTF-8, its line ends stored as CR (the window breaks lines at CR alone),
// trailing line ends dropped (they would show as empty lines).
std::string WelcomeFromFile(const std::string& bytes, const std::string& path, unsigned codePage)
{
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::optional<std::u16string> decoded = Utf16FromUtf8(text);
    if (!decoded)
        throw Error("the welcome file " + path + " is not UTF-8 text (convert it first, e.g. iconv -f CP1252 -t UTF-8)");
    std::u16string lines;
    for (size_t i = 0; i < decoded->size(); ++i) {
        const char16_t c = (*decoded)[i];
        if (c == u'\r' && i + 1 < decoded->size() && (*decoded)[i + 1] == u'\n') continue;
        lines += c == u'\n' ? u'\r' : c;
    }
    while (!lines.empty() && lines.back() == u'\r') lines.pop_back();
    std::string stored = InCodePage(lines, codePage, "the welcome file " + path);
    if (stored.size() > kMaxPackStringLength)
        throw Error("the welcome file " + path + " takes " + std::to_string(stored.size()) + " bytes in " +
                    CodePageName(codePage) + "; at most " + std::to_string(kMaxPackStringLength) + " fit");
    return stored;
}

// Refuses a sink's bytes past the largest package.
class LimitedSink : public ByteSink {
public:
    explicit LimitedSink(ByteSink& out) : out_(out) {}
    void Write(const void* src, size_t n) override
    {
        ThrowIfInterrupted();
        if (n > kMaxPackageSize - written_)
            throw Error("the package would reach 2 GiB; a package file must stay under 2 GiB");
        out_.Write(src, n);
        written_ += n;
    }

private:
    ByteSink& out_;
    uint64_t written_ = 0;
};

// What stands at -o must be nothing or a regular file that a rename may replace.
void CheckOutputPath(const std::string& out)
{
    const fs::path path = PathFromUtf8(out);
    if (!path.has_filename()) throw Error("-o " + out + " names a folder; it must name the package file to write");
    switch (KindOf(out)) {
    case PathKind::Missing:
    case PathKind::RegularFile: return;
    case PathKind::Folder: throw Error("-o " + out + " is a folder; it must name the package file to write");
    case PathKind::Link:
        throw Error("-o " + out + " is a symbolic link; kvpak replaces only regular files (give the file's own path)");
    case PathKind::Other:
        throw Error("-o " + out + " is not a regular file (a device, a fifo or a socket, or it cannot be examined)");
    }
}

// The stub --stub names, or else the installer shipped with kvpak.
std::unique_ptr<InputFile> OpenStub(const Parsed& parsed)
{
    if (parsed.Has("--stub")) return InputFile::Open(parsed.values.at("--stub"), "the stub");
    try {
        return InputFile::Open(DefaultStubPath(), "the stub");
    } catch (const Error& e) {
        throw Error(std::string(e.what()) + " (the installer shipped with kvpak; --stub names another)", e.Code());
    }
}

// The installer creates no folders: the folders a package's entries go into must be there.
void WarnOfFolders(const std::string& package, const std::vector<std::string>& names, unsigned codePage,
                   const std::string& hint)
{
    const std::vector<std::string> folders = FoldersNeeded(names, codePage);
    if (folders.empty()) return;
    std::string list;
    for (size_t i = 0; i < folders.size() && i < 10; ++i) list += (i ? ", " : "") + folders[i];
    if (folders.size() > 10) list += " and " + std::to_string(folders.size() - 10) + " more";
    PrintErr("kvpak: warning: " + package + ": the installer creates no folders: the destination must already hold " +
             list + hint + "\n");
}

ExitCode Build(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return PrintOut(kBuildHelp), ExitCode::Ok;
    Parsed parsed = Parse(args,
                          {"-o", "--stub", "--requires", "--welcome-file", "--root", "--exclude", "--level", "--codepage"},
                          {"--quiet"});
    for (const char* required : {"-o", "--requires", "--welcome-file"})
        if (!parsed.Has(required)) throw UsageError(std::string("build needs ") + required);
    if (parsed.positionals.empty()) throw UsageError("build needs at least one FILE");
    const std::string level = parsed.Has("--level") ? parsed.values["--level"] : "9";
    if (level.size() != 1 || level[0] < '0' || level[0] > '9') throw UsageError("--level takes 0 to 9");
    const unsigned codePage = ParseCodePage(parsed);
    const std::string& out = parsed.values["-o"];
    CatchInterrupts();

    // Everything is checked before anything is written.
    CheckOutputPath(out);
    const std::optional<ExistingFile> existing = RegularFileAt(out);
    const std::unique_ptr<InputFile> stubFile = OpenStub(parsed);
    if (existing && existing->identity == stubFile->Identity())
        throw Error("-o " + out + " is the stub; a package is never written over its stub");
    const std::string stub = ReadWhole(*stubFile, kMaxPackageSize - kMarkerLength, "the stub");
    if (const std::string why = NotTheInstaller(stub); !why.empty()) throw Error("the stub " + stubFile->Shown() + " " + why);
    if (FindCertificateTable(stub.data(), stub.size()))
        throw Error("the stub " + stubFile->Shown() +
                    " is signed; the installer ignores a payload after a signature, so the package would never "
                    "install. Build from the unsigned stub, then sign the finished package");

    PackContent content;
    content.codePage = codePage;
    const std::optional<std::u16string> required = Utf16FromUtf8(parsed.values["--requires"]);
    if (!required) throw Error("--requires is not UTF-8 text");
    content.requiredVersion = InCodePage(*required, codePage, "--requires");
    const std::unique_ptr<InputFile> welcomeFile = InputFile::Open(parsed.values["--welcome-file"], "the welcome file");
    if (existing && existing->identity == welcomeFile->Identity())
        throw Error("-o " + out + " is the welcome file; an input is never overwritten");
    content.welcome = WelcomeFromFile(ReadWhole(*welcomeFile, kMaxWelcomeFile, "the welcome file"), welcomeFile->Shown(), codePage);
    PrintErr(WelcomeWarnings(content.welcome, codePage));

    InputTree inputs(parsed.Has("--root") ? parsed.values["--root"] : ".", codePage, parsed.every["--exclude"]);
    for (const std::string& file : parsed.positionals) inputs.Add(file);
    content.entries = inputs.Entries();
    if (content.entries.empty()) throw Error("no files to pack: the installer refuses an empty package");
    if (existing && inputs.Holds(existing->identity))
        throw Error("-o " + out + " is among the files to pack; an input is never overwritten");
    inputs.CheckReadable();
    for (const std::string& warning : inputs.Warnings()) PrintErr("kvpak: warning: " + warning + "\n");
    std::vector<std::string> names;
    for (const PackEntry& entry : content.entries) names.push_back(entry.name);
    WarnOfFolders(out, names, codePage, parsed.Has("--root") ? "" : " (--root DIR stores the names relative to DIR)");

    // Written beside its final name, put in place by a rename once complete.
    const fs::path outPath = PathFromUtf8(out);
    const fs::path folder = outPath.has_parent_path() ? outPath.parent_path() : fs::path(".");
    Progress progress("building " + Utf8FromPath(outPath.filename()), parsed.flags.count("--quiet") > 0);
    WrittenPackage written;
    try {
        Destination destination(folder, {});
        OpenFileSink& file = destination.Stage(outPath.filename());
        LimitedSink sink(file);
        written = WritePackage(sink, stub, content, level[0] - '0', [&](uint64_t done, uint64_t total) { progress.Update(done, total); });
        // The payload's digest into the stub's bind slot, and the checksum made right.
        for (const StubPatch& patch : written.patches) file.WriteAt(patch.offset, patch.bytes.data(), patch.bytes.size());
        destination.Commit();
        destination.Finish();
    } catch (const PackError& e) {
        throw Error(WriteFailure(e, out), e.Code());
    }
    progress.Finish();
    PrintOut(out + ": " + Count(content.entries.size(), "entry", "entries") + ", " + std::to_string(written.size) +
             " bytes, id " + HexDigest(written.id) + (written.bound ? "" : " (not bound: the stub has no slot for it)") +
             "\n");
    return ExitCode::Ok;
}

// The package file: a regular file, its size known.
struct OpenedPackage {
    std::unique_ptr<InputFile> file;
    uint64_t size;
    InputFile* raw;  // stays valid while the walk owns the file
};

OpenedPackage OpenPackageFile(const std::string& path)
{
    std::unique_ptr<InputFile> file = InputFile::Open(path, "the package");
    const uint64_t size = file->Size();
    InputFile* raw = file.get();
    return {std::move(file), size, raw};
}

std::string Shown(const std::string& stored, unsigned codePage) { return DecodeForDisplay(stored, codePage); }

std::string Describe(const Finding& finding, unsigned codePage)
{
    if (finding.entry == 0) return finding.rule;
    std::string where = "entry " + std::to_string(finding.entry);
    if (!finding.name.empty()) where += " \"" + Shown(finding.name, codePage) + "\"";
    return where + ": " + finding.rule;
}

void PrintFindings(const std::string& package, const CheckResult& result, unsigned codePage)
{
    for (const Finding& finding : result.findings) PrintErr("kvpak: " + package + ": " + Describe(finding, codePage) + "\n");
}

// The package's id and whether its stub is bound to it, as list and verify print them.
std::string IdLines(const CheckResult& result)
{
    if (!result.id) return "";
    return "Id: " + HexDigest(*result.id) + "\nBound: " +
           (result.bound ? "yes (the stub carries its payload's id)" : "no (the stub carries no payload id)") +
           "\n";
}

// Progress over a package: how far into its file the reading has come.
std::function<void()> FileProgress(Progress& progress, const OpenedPackage& package)
{
    return [&progress, raw = package.raw, size = package.size] {
        if (progress.Due()) progress.Update(raw->Position(), size);
    };
}

ExitCode List(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return PrintOut(kListHelp), ExitCode::Ok;
    Parsed parsed = Parse(args, {"--codepage"}, {"--json", "--quiet"});
    if (parsed.positionals.size() != 1) throw UsageError("list takes one PACKAGE");
    const unsigned codePage = ParseCodePage(parsed);
    const bool json = parsed.flags.count("--json") > 0;
    const std::string& path = parsed.positionals[0];
    OpenedPackage package = OpenPackageFile(path);

    // Text as stored, decoded: JSON escapes what needs it.
    auto text = [&](const std::string& stored) { return DecodeForDisplay(stored, codePage, true); };
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    const OnHeader onHeader = [&](const PackageHeader& h) {
        if (json) return;
        std::string welcome = text(h.welcome);
        std::replace(welcome.begin(), welcome.end(), '\r', '\n');
        PrintOut("Required version: " + Shown(h.requiredVersion, codePage) + "\nWelcome text:\n" + welcome +
                 "\nEntries: " + std::to_string(h.entryCount) + "\n");
    };
    const OnEntry onEntry = [&](const EntryRead& e, Package&) {
        if (!json) {
            PrintOut("  " + std::to_string(e.size) + "\t" + Shown(e.name, codePage) + "\n");
        } else {
            nlohmann::ordered_json entry = {{"name", text(e.name)}, {"size", e.size}};
            if (!e.problem.empty()) entry["problem"] = e.problem;
            entries.push_back(std::move(entry));
        }
        return false;
    };
    CheckOptions options;
    options.codePage = codePage;
    options.fileSize = package.size;
    const CheckResult result = CheckPackage(std::move(package.file), options, onHeader, onEntry);
    const bool whole = std::none_of(result.findings.begin(), result.findings.end(), [](const Finding& f) { return f.stopped; });
    if (!json && whole) PrintOut(IdLines(result));
    if (json && whole) {
        nlohmann::ordered_json problems = nlohmann::ordered_json::array();
        for (const Finding& f : result.findings) {
            nlohmann::ordered_json problem = {{"entry", f.entry}};
            if (!f.name.empty()) problem["name"] = text(f.name);
            problem["rule"] = f.rule;
            problems.push_back(std::move(problem));
        }
        const nlohmann::ordered_json document = {{"id", result.id ? nlohmann::ordered_json(HexDigest(*result.id)) : nullptr},
                                                 {"bound", result.bound},
                                                 {"codePage", codePage},
                                                 {"requiredVersion", text(result.header.requiredVersion)},
                                                 {"welcome", text(result.header.welcome)},
                                                 {"entryCount", result.header.entryCount},
                                                 {"entries", std::move(entries)},
                                                 {"problems", std::move(problems)}};
        PrintOut(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    }
    PrintFindings(path, result, codePage);
    return whole ? ExitCode::Ok : ExitCode::Failure;
}

// An entry's stored name as a path below the extraction folder: decoded from the code page, both
// separators the platform's. The name has passed the installer's rules.
fs::path RelativePath(const std::string& name, unsigned codePage)
{
    fs::path path;
    std::u16string part;
    const std::u16string wide = DecodedName(name, codePage);
    for (size_t i = 0; i <= wide.size(); ++i) {
        if (i < wide.size() && wide[i] != u'\\' && wide[i] != u'/') {
            part += wide[i];
            continue;
        }
        path /= PathFromUtf8(Utf8FromUtf16(part));
        part.clear();
    }
    return path;
}

// Removes a folder only when it is empty (and never what a link leads to).
void RemoveEmptyFolder(const fs::path& folder)
{
#ifdef _WIN32
    ::RemoveDirectoryW(folder.c_str());
#else
    ::rmdir(folder.c_str());
#endif
}

// Reads and checks the whole package, staging each entry below the folder, then puts them all in
// place. On any failure the destination removes what it staged and the folders it made.
void ExtractInto(const fs::path& folder, OpenedPackage package, unsigned codePage, bool quiet,
                 std::vector<std::pair<std::string, int64_t>>& written)
{
    const std::string path = package.raw->Shown();
    Destination destination(folder, {true});
    Progress progress("extracting " + path, quiet);
    CheckOptions options;
    options.codePage = codePage;
    options.stopAtFirst = true;
    options.fileSize = package.size;
    options.progress = FileProgress(progress, package);
    const OnEntry onEntry = [&](const EntryRead& e, Package& reader) {
        const fs::path relative = RelativePath(e.name, codePage);
        try {
            ByteSink& sink = destination.Stage(relative);
            reader.ReadEntryData(static_cast<uint64_t>(e.size), [&](const unsigned char* data, size_t n) {
                ThrowIfInterrupted();
                sink.Write(data, n);
                options.progress();
            });
        } catch (const PackError& failure) {
            if (failure.Kind() != PackFailure::FileCreate && failure.Kind() != PackFailure::StreamWrite) throw;
            throw Error(WriteFailure(failure, Utf8FromPath(folder / relative)), failure.Code());
        }
        written.emplace_back(e.name, e.size);
        return true;
    };
    const CheckResult result = CheckPackage(std::move(package.file), options, {}, onEntry);
    progress.Finish();
    if (!result.Installs()) {
        PrintFindings(path, result, codePage);
        throw Error("nothing was extracted: the package would not install");
    }
    try {
        destination.Commit();
    } catch (const PackError& failure) {
        const fs::path relative = RelativePath(written[destination.FailedEntry()].first, codePage);
        throw Error(WriteFailure(failure, Utf8FromPath(folder / relative)), failure.Code());
    }
    destination.Finish();
}

ExitCode Extract(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return PrintOut(kExtractHelp), ExitCode::Ok;
    Parsed parsed = Parse(args, {"--codepage"}, {"--quiet"});
    if (parsed.positionals.size() != 2) throw UsageError("extract takes a PACKAGE and a DIR");
    const unsigned codePage = ParseCodePage(parsed);
    const std::string& path = parsed.positionals[0];
    const std::string& dir = parsed.positionals[1];
    OpenedPackage package = OpenPackageFile(path);
    CatchInterrupts();

    const fs::path folder = PathFromUtf8(dir);
    const PathKind kind = KindOf(dir);
    if (kind == PathKind::RegularFile || kind == PathKind::Other) throw Error(dir + " is not a folder");
    const bool made = kind == PathKind::Missing;
    if (made) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw Error("cannot create the folder " + dir + ": " + SystemText(static_cast<unsigned long>(ec.value())));
    }
    std::vector<std::pair<std::string, int64_t>> written;
    try {
        ExtractInto(folder, std::move(package), codePage, parsed.flags.count("--quiet") > 0, written);
    } catch (...) {
        if (made) RemoveEmptyFolder(folder);  // the folder made for the extraction goes too
        throw;
    }
    for (const auto& [name, size] : written) PrintOut("  " + std::to_string(size) + "\t" + Shown(name, codePage) + "\n");
    return ExitCode::Ok;
}

ExitCode Verify(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return PrintOut(kVerifyHelp), ExitCode::Ok;
    Parsed parsed = Parse(args, {"--codepage"}, {"--quiet"});
    if (parsed.positionals.size() != 1) throw UsageError("verify takes one PACKAGE");
    const unsigned codePage = ParseCodePage(parsed);
    const std::string& path = parsed.positionals[0];
    OpenedPackage package = OpenPackageFile(path);
    Progress progress("verifying " + path, parsed.flags.count("--quiet") > 0);
    CheckOptions options;
    options.codePage = codePage;
    options.fileSize = package.size;
    options.progress = FileProgress(progress, package);
    std::vector<std::string> names;
    const OnEntry onEntry = [&](const EntryRead& e, Package&) {
        names.push_back(e.name);
        return false;
    };
    const CheckResult result = CheckPackage(std::move(package.file), options, {}, onEntry);
    progress.Finish();
    if (!result.Installs()) {
        PrintFindings(path, result, codePage);
        return ExitCode::Failure;
    }
    WarnOfFolders(path, names, codePage, "");
    PrintOut(path + ": OK, " + Count(static_cast<uint64_t>(result.entriesRead), "entry", "entries") + ", " + std::to_string(result.dataBytes) +
             " bytes of data\n" + IdLines(result));
    return ExitCode::Ok;
}

ExitCode Run(const std::vector<std::string>& args)
{
    if (args.empty()) throw UsageError("no command given");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") return PrintOut(kGeneralHelp), ExitCode::Ok;
    if (command == "--version") {
        PrintOut("kvpak " KV_FILE_VERSION_TEXT "\nthe installer it builds on by default: " + DefaultStubPath() + "\n");
        return ExitCode::Ok;
    }
    if (command == "build") return Build(rest);
    if (command == "list") return List(rest);
    if (command == "extract") return Extract(rest);
    if (command == "verify") return Verify(rest);
    throw UsageError("unknown command " + command);
}
}  // namespace

int main(int argc, char** argv)
{
    ExitCode code;
    try {
        code = Run(Arguments(argc, argv));
    } catch (const Interruption& e) {
        // Everything made was removed on the way here.
        PrintErr(std::string("kvpak: ") + e.what() + "\n");
        FlushOut();
        EndAsInterrupted();
    } catch (const UsageError& e) {
        PrintErr(std::string("kvpak: ") + e.what() + "\n(see 'kvpak --help')\n");
        code = ExitCode::Usage;
    } catch (const PackError& e) {
        PrintErr("kvpak: " + Explain(e) + "\n");
        code = ExitCode::Failure;
    } catch (const std::exception& e) {
        // Error carries kvpak's own English text; anything else (memory, the standard library's
        // file system calls) its own.
        PrintErr(std::string("kvpak: ") + e.what() + "\n");
        code = ExitCode::Failure;
    }
    // Output that did not arrive (a full disk, a closed pipe) is a failure like any other.
    if (!FlushOut() && code == ExitCode::Ok) {
        PrintErr("kvpak: writing the standard output failed\n");
        code = ExitCode::Failure;
    }
    return static_cast<int>(code);
}
