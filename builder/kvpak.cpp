// The package builder: makes, lists, extracts and verifies Kavinto packages (stub + payload).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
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
#include "Options.h"
#include "PackageCheck.h"
#include "Progress.h"
#include "Stub.h"
#include "WelcomeFit.h"
#include "builder/Failure.h"
#include "builder/PackWriter.h"
#include "common/CodePage.h"
#include "pack/EntryName.h"
#include "pack/PackCommon.h"
#include "pack/SignedImage.h"
#include "res/resource.h"
#include "safefile/Destination.h"
#include "safefile/Node.h"

namespace fs = std::filesystem;

namespace {
// The process's exit status. Usage comes only from a UsageError; List and Verify return Failure
// without throwing, having printed what they found. An interruption uses none of these and ends
// through EndAsInterrupted.
enum class ExitCode { Ok = 0, Failure = 1, Usage = 2 };

// This bounds the UTF-8 file alone; WelcomeFromFile checks the converted text against the smaller
// room a package string has.
constexpr uint64_t kMaxWelcomeFile = 1024 * 1024;  // read at most this much, before conversion

std::string Count(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string CodePageName(unsigned codePage) { return "code page " + std::to_string(codePage); }

// Text given in UTF-8, as the package stores it.
std::string InCodePage(const std::u16string& text, unsigned codePage, const std::string& what)
{
    if (const std::optional<std::string> stored = EncodeCodePage(text, codePage)) return *stored;
    // Name the first character that has no form there, and its line.
    const std::u16string_view c = FirstCharacterNotIn(text, codePage);
    // With no character to name there is also no position to count lines up to, so the general
    // message has to do.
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
    // A byte order mark would otherwise be decoded as a character of the text and have to be
    // stored in the code page.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::optional<std::u16string> decoded = Utf16FromUtf8(text);
    if (!decoded)
        throw Error("the welcome file " + path + " is not UTF-8 text (convert it first, e.g. iconv -f CP1252 -t UTF-8)");
    std::u16string lines;
    for (size_t i = 0; i < decoded->size(); ++i) {
        const char16_t c = (*decoded)[i];
        // The CR of a CR LF pair is skipped and its LF becomes the CR, so "a\r\nb\nc" turns into
        // "a\rb\rc". A CR on its own stays as it is.
        if (c == u'\r' && i + 1 < decoded->size() && (*decoded)[i + 1] == u'\n') continue;
        lines += c == u'\n' ? u'\r' : c;
    }
    while (!lines.empty() && lines.back() == u'\r') lines.pop_back();
    std::string stored = InCodePage(lines, codePage, "the welcome file " + path);
    // The limit counts stored bytes, and a character may take more than one in some code pages, so
    // the length is known only after the conversion.
    if (stored.size() > kMaxPackStringLength)
        throw Error("the welcome file " + path + " takes " + std::to_string(stored.size()) + " bytes in " +
                    CodePageName(codePage) + "; at most " + std::to_string(kMaxPackStringLength) + " fit");
    return stored;
}

// What kvpak writes, on its way to a file: it fails at an interruption (the caller then throws
// Interruption) and, with a limit, at the bytes that would pass it.
class OutputSink : public ByteSink {
public:
    explicit OutputSink(ByteSink& out) : out_(out) {}
    OutputSink(ByteSink& out, uint64_t limit, std::string overLimit)
        : out_(out), limit_(limit), overLimit_(std::move(overLimit))
    {
    }

protected:
    Status Put(const void* src, size_t n) override
    {
        // Checked at each write, so a long build or extraction stops at the next piece of data.
        // The sink can only return a Status; ThrowWriteFailure turns it back into an Interruption.
        if (Interrupted()) return Status(Fault::System, 0, Interruption().what());
        // written_ never passes limit_, so this subtraction cannot wrap, whereas written_ + n
        // could. With a limit of 10 and 8 bytes written, a piece of 3 fails because 3 > 2, and
        // none of it is passed on.
        if (n > limit_ - written_) return Status(Fault::System, 0, overLimit_);
        out_.Write(src, n);
        written_ += n;
        return out_.Failure();
    }

private:
    ByteSink& out_;
    uint64_t limit_ = UINT64_MAX;
    std::string overLimit_;
    uint64_t written_ = 0;
};

// A failure of writing the file at path (UTF-8): an interruption, or kvpak's words for it.
[[noreturn]] void ThrowWriteFailure(const Status& failure, const std::string& path)
{
    // Must come first: OutputSink reports an interruption as an ordinary failure, which would
    // otherwise be described as a failed write.
    ThrowIfInterrupted();
    throw Error(WriteFailure(failure, path), failure.Code());
}

// What stands at -o must be nothing or a regular file that a rename may replace.
void CheckOutputPath(const GivenPath& out)
{
    const std::string& shown = out.text;
    // A path that ends in a separator, such as "out/", has no file name.
    if (!out.path.has_filename()) throw Error("-o " + shown + " names a folder; it must name the package file to write");
    switch (KindOf(out.path)) {
    case PathKind::Missing:
    case PathKind::RegularFile: return;
    case PathKind::Folder: throw Error("-o " + shown + " is a folder; it must name the package file to write");
    case PathKind::Link:
        throw Error("-o " + shown + " is a symbolic link; kvpak replaces only regular files (give the file's own path)");
    case PathKind::Other:
        throw Error("-o " + shown + " is not a regular file (a device, a fifo or a socket, or it cannot be examined)");
    }
}

// The stub --stub names, or else the installer shipped with kvpak.
std::unique_ptr<InputFile> OpenStub(const std::optional<GivenPath>& given)
{
    if (given) return InputFile::Open(*given, "the stub");
    // Only the default stub's failure gets the hint about --stub; somebody who gave that option
    // needs no reminder of it. The failure's code is handed on.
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
    // Names ten folders at most; with 13 the list ends in "and 3 more".
    for (size_t i = 0; i < folders.size() && i < 10; ++i) list += (i ? ", " : "") + folders[i];
    if (folders.size() > 10) list += " and " + std::to_string(folders.size() - 10) + " more";
    PrintErr("kvpak: warning: " + package + ": the installer creates no folders: the destination must already hold " +
             list + hint + "\n");
}

// Writes the package beside its final name and puts it in place by a rename once complete; a
// failure leaves every file as it was.
WrittenPackage WriteOutput(const GivenPath& out, const std::string& stub, const PackContent& content, int level,
                           Progress& progress)
{
    const fs::path& outPath = out.path;
    // A bare name such as "setup.exe" has an empty parent path, and the folder to open is then the
    // current one. Staging in the folder of the final name keeps the closing rename within one
    // directory.
    const fs::path folder = outPath.has_parent_path() ? outPath.parent_path() : fs::path(".");
    Result<std::unique_ptr<Destination>> destination = Destination::Open(folder.native(), {});
    if (!destination) ThrowWriteFailure(destination.Failure(), out.text);
    // The file belongs to the destination; this is only a pointer to it, so the destination must
    // live until the patches are written and committed.
    const Result<OpenFileSink*> file = (*destination)->Stage(outPath.filename().native());
    if (!file) ThrowWriteFailure(file.Failure(), out.text);
    OutputSink sink(**file, kMaxPackageSize, "the package would reach 2 GiB; a package file must stay under 2 GiB");
    // Counts the stub as well as the payload, since WritePackage sends the whole package through
    // this sink.
    const Result<WrittenPackage> written =
        WritePackage(sink, stub, content, level, [&](uint64_t done, uint64_t total) { progress.Update(done, total); });
    // WritePackage returns one failure for both sides. If the sink has failed, the output is to
    // blame and the message names the package; if not, an input failed and its own message already
    // names the file.
    if (!written) {
        // The output's own failure, or an input's (which names its file).
        if (!sink.Failure().Ok()) ThrowWriteFailure(written.Failure(), out.text);
        throw ErrorFrom(written.Failure());
    }
    // The payload's digest into the stub's bind slot, and the checksum made right.
    for (const StubPatch& patch : written->patches) (*file)->WriteAt(patch.offset, patch.bytes.data(), patch.bytes.size());
    // One test after the loop is enough, because a sink keeps its first failure. It must stand
    // before Commit, or a package with a missing patch could take the final name.
    if (!(*file)->Failure().Ok()) ThrowWriteFailure((*file)->Failure(), out.text);
    if (Status committed = (*destination)->Commit(); !committed) ThrowWriteFailure(committed, out.text);
    (*destination)->Finish();
    // Reached only with the package in place, so Build can report its size and id as final.
    return *written;
}

// Checks the output path, the stub, the texts and the input files in turn, and only then lets
// WriteOutput touch the disk. Each check throws, so reaching WriteOutput means that all of them
// passed; warnings are printed and do not stop the build.
ExitCode Build(const BuildOptions& options)
{
    const std::string& out = options.out.text;
    const unsigned codePage = options.codePage;
    // Set up before anything is staged, so that an interruption arrives as an exception and
    // unwinds through the destination, which removes its unfinished file.
    CatchInterrupts();

    // Everything is checked before anything is written.
    CheckOutputPath(options.out);
    // Remembered for three comparisons: with the stub, the welcome file and the files to pack.
    // Identities are compared rather than path texts, because two spellings can name one file.
    const std::optional<ExistingFile> existing = RegularFileAt(options.out.path);
    const std::unique_ptr<InputFile> stubFile = OpenStub(options.stub);
    if (existing && existing->identity == stubFile->Identity())
        throw Error("-o " + out + " is the stub; a package is never written over its stub");
    // Leaves room for the marker below the package's size limit; a longer stub could not become a
    // package.
    const std::string stub = ReadWhole(*stubFile, kMaxPackageSize - kMarkerLength, "the stub");
    // Comes before the search for a signature, so that a file that is no Windows program is
    // refused for that reason.
    if (const std::string why = NotTheInstaller(stub); !why.empty()) throw Error("the stub " + stubFile->Shown() + " " + why);
    if (FindCertificateTable(stub.data(), stub.size()))
        throw Error("the stub " + stubFile->Shown() +
                    " is signed; the installer ignores a payload after a signature, so the package would never "
                    "install. Build from the unsigned stub, then sign the finished package");

    PackContent content;
    content.codePage = codePage;
    const std::optional<std::u16string> required = Utf16FromUtf8(options.requiredVersion);
    if (!required) throw Error("--requires is not UTF-8 text");
    content.requiredVersion = InCodePage(*required, codePage, "--requires");
    const std::unique_ptr<InputFile> welcomeFile = InputFile::Open(options.welcomeFile, "the welcome file");
    if (existing && existing->identity == welcomeFile->Identity())
        throw Error("-o " + out + " is the welcome file; an input is never overwritten");
    content.welcome = WelcomeFromFile(ReadWhole(*welcomeFile, kMaxWelcomeFile, "the welcome file"), welcomeFile->Shown(), codePage);
    // Measures the stored form, after line ends and characters were converted, since that is what
    // the installer will show. The text is empty, and nothing is printed, when there is no cause
    // for a warning.
    PrintErr(WelcomeWarnings(content.welcome, codePage));

    // Without --root the current folder is the root.
    InputTree inputs(options.root ? *options.root : GivenPath(std::string(".")), codePage, options.excludes);
    for (const GivenPath& file : options.files) inputs.Add(file);
    content.entries = inputs.Entries();
    if (content.entries.empty()) throw Error("no files to pack: the installer refuses an empty package");
    // Can be asked only after every Add call, when the tree knows all the files it will pack.
    if (existing && inputs.Holds(existing->identity))
        throw Error("-o " + out + " is among the files to pack; an input is never overwritten");
    // Finds an unreadable input now, rather than halfway through writing a large package.
    inputs.CheckReadable();
    for (const std::string& warning : inputs.Warnings()) PrintErr("kvpak: warning: " + warning + "\n");
    for (const PackEntry& entry : content.entries)
        if (const std::string mended = EntryNameMended(entry.name, codePage); !mended.empty())
            PrintErr("kvpak: warning: " + entry.sourcePath + ": " + mended + "\n");
    // Only the names go to the folder check. Its hint about --root is left out when the option was
    // given.
    std::vector<std::string> names;
    for (const PackEntry& entry : content.entries) names.push_back(entry.name);
    WarnOfFolders(out, names, codePage, options.root ? "" : " (--root DIR stores the names relative to DIR)");

    Progress progress("building " + Utf8FromPath(options.out.path.filename()), options.quiet);
    const WrittenPackage written = WriteOutput(options.out, stub, content, options.level, progress);
    // Ends the progress line before the summary, which would otherwise follow it on the same
    // terminal line.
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

OpenedPackage OpenPackageFile(const GivenPath& path)
{
    std::unique_ptr<InputFile> file = InputFile::Open(path, "the package");
    // Size and pointer are taken before the move in the return statement, which leaves file empty:
    // a file.get() there, after the first member is initialized, would give nullptr.
    const uint64_t size = file->Size();
    InputFile* raw = file.get();
    return {std::move(file), size, raw};
}

std::string Shown(const std::string& stored, unsigned codePage) { return DecodeForDisplay(stored, codePage); }

std::string Describe(const Finding& finding, unsigned codePage)
{
    // Entry 0 marks a finding about the package as a whole, so there is no entry to name.
    if (finding.entry == 0) return finding.rule;
    std::string where = "entry " + std::to_string(finding.entry);
    // A name may be missing when the walk failed before it was read; the entry's number then has
    // to do.
    if (!finding.name.empty()) where += " \"" + Shown(finding.name, codePage) + "\"";
    return where + ": " + finding.rule;
}

void PrintFindings(const std::string& package, const CheckResult& result, unsigned codePage)
{
    for (const Finding& warning : result.warnings)
        PrintErr("kvpak: warning: " + package + ": " + Describe(warning, codePage) + "\n");
    for (const Finding& finding : result.findings) PrintErr("kvpak: " + package + ": " + Describe(finding, codePage) + "\n");
}

// The package's id and whether its stub is bound to it, as list and verify print them.
std::string IdLines(const CheckResult& result)
{
    // Without an id there is nothing to say about binding either, so both lines are left out.
    if (!result.id) return "";
    return "Id: " + HexDigest(*result.id) + "\nBound: " +
           (result.bound ? "yes (the stub carries its payload's id)" : "no (the stub carries no payload id)") +
           "\n";
}

// Progress over a package: how far into its file the reading has come.
std::function<void()> FileProgress(Progress& progress, const OpenedPackage& package)
{
    // Copies the pointer and the size but not the package, whose file is moved into the walk. The
    // progress is held by reference and must outlive the callback.
    return [&progress, raw = package.raw, size = package.size] {
        // Asking Due first saves working out the position for the many calls that draw nothing.
        if (progress.Due()) progress.Update(raw->Position(), size);
    };
}

// Plain text is printed while the package is walked, so entries read before a defect are still
// listed. JSON is gathered and printed only after a walk that came to its end, so a reader never
// gets half a document.
ExitCode List(const ListOptions& options)
{
    const unsigned codePage = options.codePage;
    const bool json = options.json;
    const std::string& path = options.package.text;
    OpenedPackage package = OpenPackageFile(options.package);

    // Text as stored, decoded: JSON escapes what needs it.
    auto text = [&](const std::string& stored) { return DecodeForDisplay(stored, codePage, true); };
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    const OnHeader onHeader = [&](const PackageHeader& h) {
        if (json) return;
        std::string welcome = text(h.welcome);
        // The package stores line ends as CR, which on a terminal would draw the lines over each
        // other.
        std::replace(welcome.begin(), welcome.end(), '\r', '\n');
        PrintOut("Required version: " + Shown(h.requiredVersion, codePage) + "\nWelcome text:\n" + welcome +
                 "\nEntries: " + std::to_string(h.entryCount) + "\n");
    };
    const OnEntry onEntry = [&](const EntryRead& e, const std::string& problem, EntryData&) {
        if (!json) {
            PrintOut("  " + std::to_string(e.size) + "\t" + Shown(e.name, codePage) + "\n");
        } else {
            // A problem found in the entry is added only when there is one; plain text leaves it
            // to the findings printed at the end.
            nlohmann::ordered_json entry = {{"name", text(e.name)}, {"size", e.size}};
            if (!problem.empty()) entry["problem"] = problem;
            entries.push_back(std::move(entry));
        }
    };
    CheckOptions check;
    check.codePage = codePage;
    check.fileSize = package.size;
    // The file is moved into the walk here, so its size was copied into the options beforehand.
    // The callbacks run during this call and fill entries.
    const CheckResult result = CheckPackage(std::move(package.file), check, onHeader, onEntry);
    // A finding with stopped set means that the rest of the package was not read, so the id and
    // the JSON document, which describe the whole, are withheld.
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
        // The ordered type keeps the keys as written here. A missing id becomes JSON null instead
        // of a missing key.
        const nlohmann::ordered_json document = {{"id", result.id ? nlohmann::ordered_json(HexDigest(*result.id)) : nullptr},
                                                 {"bound", result.bound},
                                                 {"codePage", codePage},
                                                 {"requiredVersion", text(result.header.requiredVersion)},
                                                 {"welcome", text(result.header.welcome)},
                                                 {"entryCount", result.header.entryCount},
                                                 {"entries", std::move(entries)},
                                                 {"problems", std::move(problems)}};
        // With this handler, bytes that are not valid UTF-8 are replaced; the default one would
        // throw and lose the whole document.
        PrintOut(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    }
    PrintFindings(path, result, codePage);
    // Success means that the walk reached the end, not that the package would install: findings
    // that did not stop it are printed and still give Ok. Verify goes by Installs() instead.
    return whole ? ExitCode::Ok : ExitCode::Failure;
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

// A file standing at an entry's name is kept unless --overwrite was given.
[[noreturn]] void ThrowExtractFailure(const Status& failure, const std::string& path)
{
    // Only the failure to create a file because one exists gets this message. Others, among them
    // an interruption during the copy, go on to ThrowWriteFailure.
    if (failure.Kind() == Fault::FileCreate && failure.Code() == ExistsCode()) {
        ThrowIfInterrupted();
        throw Error(path + " exists; nothing was extracted (--overwrite replaces files)", failure.Code());
    }
    ThrowWriteFailure(failure, path);
}

// An entry staged by extract: its stored name, its size and its path below the folder.
struct Extracted {
    std::string name;
    int64_t size;
    fs::path relative;
};

// Reads and checks the whole package, staging each entry below the folder, then puts them all in
// place. On any failure the destination removes what it staged and the folders it made.
void ExtractInto(const fs::path& folder, OpenedPackage package, const ExtractOptions& given, std::vector<Extracted>& written)
{
    // Copied now, because package.file is moved into the walk further down and the name is still
    // needed for messages afterwards.
    const std::string path = package.raw->Shown();
    const unsigned codePage = given.codePage;
    Destination::Options where;
    where.createFolders = true;
    where.keepFiles = !given.overwrite;
    Result<std::unique_ptr<Destination>> opened = Destination::Open(folder.native(), where);
    if (!opened) throw ErrorFrom(opened.Failure());
    // Staged files belong to this object. An exception thrown from here on destroys it, and that
    // is how an extraction is undone.
    Destination& destination = **opened;
    Progress progress("extracting " + path, given.quiet);
    CheckOptions options;
    options.codePage = codePage;
    // A single finding is enough to give up the extraction, so reading further would only stage
    // files to be removed again.
    options.stopAtFirst = true;
    options.fileSize = package.size;
    options.progress = FileProgress(progress, package);
    const OnEntry onEntry = [&](const EntryRead& e, const std::string&, EntryData& data) {
        const fs::path relative = EntryPath(e.name, codePage);
        const Result<OpenFileSink*> staged = destination.Stage(relative.native());
        if (!staged) ThrowExtractFailure(staged.Failure(), Utf8FromPath(folder / relative));
        OutputSink sink(**staged);
        // The copy can fail on either side. A failure the sink holds came from writing and is
        // thrown at once with the target's path; otherwise the package could not be read.
        if (Status copied = data.CopyTo(sink); !copied) {
            if (!sink.Failure().Ok()) ThrowWriteFailure(sink.Failure(), Utf8FromPath(folder / relative));
            return;  // the data could not be read: the walk names why
        }
        // Filled in the order of staging, which the commit below relies on: FailedEntry() is used
        // as an index into this vector.
        written.push_back({e.name, e.size, relative});
    };
    const CheckResult result = CheckPackage(std::move(package.file), options, {}, onEntry);
    progress.Finish();
    // Must stand before Commit. The data was staged while the package was still being checked, so
    // only the finished result tells whether the files may take their final names.
    if (!result.Installs()) {
        PrintFindings(path, result, codePage);
        throw Error("nothing was extracted: the package would not install");
    }
    // A file may stand at an entry's name only now, so this failure too goes through
    // ThrowExtractFailure, which knows the case of an existing file.
    if (Status committed = destination.Commit(); !committed) {
        ThrowExtractFailure(committed, Utf8FromPath(folder / written[destination.FailedEntry()].relative));
    }
    destination.Finish();
}

ExitCode Extract(const ExtractOptions& options)
{
    OpenedPackage package = OpenPackageFile(options.package);
    // List and Verify do without this call: they write no files, so an interruption leaves nothing
    // to remove.
    CatchInterrupts();

    const std::string& dir = options.folder.text;
    const fs::path& folder = options.folder.path;
    const PathKind kind = KindOf(folder);
    // A link passes this test, as it may lead to a folder.
    if (kind == PathKind::RegularFile || kind == PathKind::Other) throw Error(dir + " is not a folder");
    // Noted before the folder is created, since afterwards nothing tells it from one that was
    // already there. Only a folder made here may be removed after a failure.
    const bool made = kind == PathKind::Missing;
    if (made) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw Error("cannot create the folder " + dir + ": " + SystemText(static_cast<unsigned long>(ec.value())));
    }
    std::vector<Extracted> written;
    // By the time the handler runs, ExtractInto has been left and its destination has removed the
    // staged files, so the folder can be empty. If something else was put there meanwhile, the
    // removal fails and the folder stays.
    try {
        ExtractInto(folder, std::move(package), options, written);
    } catch (...) {
        if (made) RemoveEmptyFolder(folder);  // the folder made for the extraction goes too
        throw;
    }
    // Printed only after everything is in place, so a failed extraction lists no files.
    for (const Extracted& entry : written)
        PrintOut("  " + std::to_string(entry.size) + "\t" + Shown(entry.name, options.codePage) + "\n");
    return ExitCode::Ok;
}

// Walks the package as Extract does but stages nothing; the callback only collects the names for
// the folder warning.
ExitCode Verify(const VerifyOptions& options)
{
    const std::string& path = options.package.text;
    OpenedPackage package = OpenPackageFile(options.package);
    Progress progress("verifying " + path, options.quiet);
    CheckOptions check;
    check.codePage = options.codePage;
    check.fileSize = package.size;
    check.progress = FileProgress(progress, package);
    std::vector<std::string> names;
    const OnEntry onEntry = [&](const EntryRead& e, const std::string&, EntryData&) { names.push_back(e.name); };
    const CheckResult result = CheckPackage(std::move(package.file), check, {}, onEntry);
    // Ends the progress line first, so that findings start on a line of their own.
    progress.Finish();
    if (!result.Installs()) {
        PrintFindings(path, result, options.codePage);
        return ExitCode::Failure;
    }
    PrintFindings(path, result, options.codePage);  // the warnings
    // Only a package that installs gets this far; for any other the folders it needs do not matter
    // yet.
    WarnOfFolders(path, names, options.codePage, "");
    PrintOut(path + ": OK, " + Count(static_cast<uint64_t>(result.entriesRead), "entry", "entries") + ", " +
             std::to_string(result.dataBytes) + " bytes of data\n" + IdLines(result));
    return ExitCode::Ok;
}

ExitCode Run(const std::vector<std::string>& args)
{
    const Command command = ParseCommandLine(args);
    if (const auto* help = std::get_if<ShowHelp>(&command)) return PrintOut(help->text), ExitCode::Ok;
    if (std::holds_alternative<ShowVersion>(command)) {
        PrintOut("kvpak " KV_FILE_VERSION_TEXT "\nthe installer it builds on by default: " + DefaultStubPath().text + "\n");
        return ExitCode::Ok;
    }
    if (const auto* build = std::get_if<BuildOptions>(&command)) return Build(*build);
    if (const auto* list = std::get_if<ListOptions>(&command)) return List(*list);
    if (const auto* extract = std::get_if<ExtractOptions>(&command)) return Extract(*extract);
    // Takes what is left to be Verify. std::get throws when the variant holds something else, so a
    // new command needs its own branch above.
    return Verify(std::get<VerifyOptions>(command));
}
}  // namespace

int main(int argc, char** argv)
{
    ExitCode code;
    try {
        // The handlers are tried in order, so those for Interruption and UsageError must stand
        // before the one for std::exception.
        code = Run(Arguments(argc, argv));
    } catch (const Interruption& e) {
        // Everything made was removed on the way here.
        PrintErr(std::string("kvpak: ") + e.what() + "\n");
        // Sends out what was printed before the process ends. This path gives code no value, so
        // EndAsInterrupted must not return.
        FlushOut();
        EndAsInterrupted();
    } catch (const UsageError& e) {
        PrintErr(std::string("kvpak: ") + e.what() + "\n(see 'kvpak --help')\n");
        code = ExitCode::Usage;
    } catch (const std::exception& e) {
        // Error carries kvpak's own English text; anything else (memory, the standard library's
        // file system calls) its own.
        PrintErr(std::string("kvpak: ") + e.what() + "\n");
        code = ExitCode::Failure;
    }
    // Output that did not arrive (a full disk, a closed pipe) is a failure like any other.
    if (!FlushOut() && code == ExitCode::Ok) {
        // The flush stands first in the condition and so runs whatever the result was. Its failure
        // is reported only when all else went well; an earlier failure keeps its own message and
        // exit status.
        PrintErr("kvpak: writing the standard output failed\n");
        code = ExitCode::Failure;
    }
    return static_cast<int>(code);
}
