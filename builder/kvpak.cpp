// The package builder: makes, lists, extracts and verifies Kavinto packages (stub + payload).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define KV_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define KV_ISATTY(fd) isatty(fd)
#endif

#include "BackgroundWriter.h"
#include "pack/EntryName.h"
#include "pack/FileIo.h"
#include "pack/PackCommon.h"
#include "pack/PackErrors.h"
#include "pack/PackWriter.h"
#include "pack/Package.h"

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
    "  list     show a package's required version, welcome text and entries\n"
    "  extract  write a package's entries into a folder\n"
    "  verify   read a whole package and check its checksum and ending\n"
    "\n"
    "'kvpak COMMAND --help' tells more. Exit codes: 0 done, 1 bad input or failure, 2 usage.\n";

constexpr char kBuildHelp[] =
    "usage: kvpak build -o PACKAGE --stub STUB --requires VERSION --welcome-file TEXT\n"
    "                   [--root DIR] [--level 0-9] FILE...\n"
    "\n"
    "Copies STUB unchanged to PACKAGE and appends the payload: the host version the package needs,\n"
    "the welcome text and the files. A FILE that is a folder adds all files below it, in sorted order.\n"
    "\n"
    "  -o PACKAGE           the package to write (replaced if it exists)\n"
    "  --stub STUB          the installer executable (KVPak.exe)\n"
    "  --requires VERSION   lowest host version, compared byte by byte with the host's (e.g. 4.1)\n"
    "  --welcome-file TEXT  welcome page text, in the Windows ANSI code page; its line ends\n"
    "                       (LF, CR LF or CR) are stored as CR and line ends at its end are dropped\n"
    "  --root DIR           entry names are file paths relative to DIR, with backslashes\n"
    "                       (default: the current folder)\n"
    "  --level N            zlib compression level, 0 (store) to 9 (default 9)\n"
    "\n"
    "Refuses names that the installer cannot write (a leading slash or backslash, a colon, a '..'\n"
    "part, a device name such as NUL or COM1), a name given twice, texts over 65535 bytes,\n"
    "files over 2147483647 bytes and a stub that hides the payload's start marker.\n";

constexpr char kListHelp[] =
    "usage: kvpak list PACKAGE\n"
    "\n"
    "Shows the required host version, the welcome text and each entry with its size in bytes.\n";

constexpr char kExtractHelp[] =
    "usage: kvpak extract PACKAGE DIR\n"
    "\n"
    "Writes every entry below DIR, creating DIR and subfolders as needed. Stops at an entry whose\n"
    "name would lead outside DIR.\n";

constexpr char kVerifyHelp[] =
    "usage: kvpak verify PACKAGE\n"
    "\n"
    "Reads the whole payload and checks that the compressed stream ends with a matching Adler-32\n"
    "checksum right after the last entry, with nothing after it.\n";

// Progress on a terminal only, and only when there is enough data for it to matter.
constexpr uint64_t kProgressThreshold = 16 * 1024 * 1024;

std::string ReadWholeFile(const std::string& path)
{
    FileSource file(path);
    std::string bytes;
    char piece[64 * 1024];
    while (size_t got = file.Read(piece, sizeof piece)) bytes.append(piece, got);
    return bytes;
}

// The window breaks lines at CR alone; trailing line ends would show as empty lines.
std::string WelcomeFromFile(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\n' ? '\r' : text[i];
    }
    while (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

// The stored name: the path relative to the root, with backslashes. Paths are made absolute
// against the working folder read once (thousands of files each asking for it add up).
std::string EntryNameFor(const fs::path& file, const fs::path& root, const fs::path& cwd)
{
    auto absolute = [&](const fs::path& p) { return (p.is_absolute() ? p : cwd / p).lexically_normal(); };
    fs::path relative = absolute(file).lexically_relative(absolute(root));
    std::string name = relative.generic_string();
    if (relative.empty() || name == "." || name == ".." || name.rfind("../", 0) == 0)
        throw std::runtime_error(file.string() + " is not inside the root folder " + root.string());
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::vector<PackEntry> CollectEntries(const std::vector<std::string>& args, const fs::path& root)
{
    std::vector<PackEntry> entries;
    const fs::path cwd = fs::current_path();
    for (const std::string& arg : args) {
        fs::path path(arg);
        if (fs::is_directory(path)) {
            std::vector<PackEntry> below;
            for (const fs::directory_entry& item : fs::recursive_directory_iterator(path))
                if (item.is_regular_file()) below.push_back({EntryNameFor(item.path(), root, cwd), item.path().string(), {}});
            std::sort(below.begin(), below.end(), [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
            entries.insert(entries.end(), below.begin(), below.end());
        } else if (fs::is_regular_file(path)) {
            entries.push_back({EntryNameFor(path, root, cwd), path.string(), {}});
        } else {
            throw std::runtime_error(arg + ": no such file or folder");
        }
    }
    return entries;
}

bool WantsHelp(const std::vector<std::string>& args)
{
    return std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; }) != args.end();
}

ExitCode Build(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return std::cout << kBuildHelp, ExitCode::Ok;
    std::map<std::string, std::string> options = {{"--root", "."}, {"--level", "9"}};
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--stub" || a == "--requires" || a == "--welcome-file" || a == "--root" || a == "--level") {
            if (i + 1 == args.size()) throw UsageError(a + " needs a value");
            options[a] = args[++i];
        } else if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    for (const char* required : {"-o", "--stub", "--requires", "--welcome-file"})
        if (!options.count(required)) throw UsageError(std::string("build needs ") + required);
    if (files.empty()) throw UsageError("build needs at least one FILE");
    const std::string& level = options["--level"];
    if (level.size() != 1 || level[0] < '0' || level[0] > '9') throw UsageError("--level takes 0 to 9");

    PackContent content;
    content.requiredVersion = options["--requires"];
    if (content.requiredVersion.empty()) throw std::runtime_error("the required version is empty");
    content.welcome = WelcomeFromFile(ReadWholeFile(options["--welcome-file"]));
    content.entries = CollectEntries(files, options["--root"]);
    if (content.entries.empty()) throw std::runtime_error("no files to pack: the installer refuses an empty package");
    const std::string& out = options["-o"];
    std::error_code outMissing;
    const uintmax_t outSize = fs::file_size(out, outMissing);
    for (const PackEntry& entry : content.entries) {
        // The same file has the same size: only those are compared.
        std::error_code ec;
        if (!outMissing && fs::file_size(entry.sourcePath, ec) == outSize && !ec && fs::equivalent(entry.sourcePath, out, ec))
            throw std::runtime_error("the package " + out + " is among its own inputs");
    }
    std::string stub = ReadWholeFile(options["--stub"]);

    bool showProgress = KV_ISATTY(2) != 0;
    int shown = -1;
    auto progress = [&](uint64_t done, uint64_t total) {
        if (!showProgress || total < kProgressThreshold) return;
        int percent = static_cast<int>(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        std::fprintf(stderr, "\rkvpak: packing %3d%% (%llu of %llu MiB)", percent,
                     static_cast<unsigned long long>(done >> 20), static_cast<unsigned long long>(total >> 20));
        if (done == total) std::fputc('\n', stderr);
    };
    try {
        FileSink sink(out);
        WritePackage(sink, stub, content, level[0] - '0', progress);
        sink.Close();
    } catch (...) {
        std::error_code ec;
        fs::remove(out, ec);  // no half-written package is left behind
        throw;
    }
    uint64_t size = FileSource(out).Size();
    if (size >= (uint64_t{1} << 31)) {
        std::error_code ec;
        fs::remove(out, ec);
        throw std::runtime_error("the package would be " + std::to_string(size) + " bytes; it must stay under 2 GiB");
    }
    std::cout << out << ": " << content.entries.size() << " entries, " << size << " bytes\n";
    return ExitCode::Ok;
}

// Reads a package in order: header, then each entry, whose data the callback must consume.
void WalkPackage(Package& package, const std::function<void(const PackageHeader&)>& onHeader,
                 const std::function<void(const std::string& name, int64_t size)>& onEntry)
{
    const PackageHeader header = package.ReadHeader();
    if (header.entryCount < 0 || header.entryCount > kMaxEntryCount)
        throw std::runtime_error("the entry count " + std::to_string(header.entryCount) + " is out of range");
    onHeader(header);
    for (int64_t i = 0; i < header.entryCount; ++i) {
        std::string name = package.ReadEntryName();
        int64_t size = package.ReadEntrySize();
        if (size < 0) throw std::runtime_error("the entry " + name + " has the negative size " + std::to_string(size));
        onEntry(name, size);
    }
}

std::string ForDisplay(std::string text)
{
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

void CheckArgCount(const std::vector<std::string>& args, size_t count, const char* command)
{
    if (args.size() != count) throw UsageError(std::string(command) + " takes " + std::to_string(count) + " argument(s)");
}

ExitCode List(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return std::cout << kListHelp, ExitCode::Ok;
    CheckArgCount(args, 1, "list");
    Package package = Package::Open(args[0]);
    WalkPackage(
        package,
        [](const PackageHeader& h) {
            std::cout << "Required version: " << h.requiredVersion << "\nWelcome text:\n"
                      << ForDisplay(h.welcome) << "\nEntries: " << h.entryCount << "\n";
        },
        [&](const std::string& name, int64_t size) {
            std::cout << "  " << size << "\t" << name << "\n";
            package.PackStream().Skip(static_cast<uint64_t>(size));
        });
    return ExitCode::Ok;
}

ExitCode Extract(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return std::cout << kExtractHelp, ExitCode::Ok;
    CheckArgCount(args, 2, "extract");
    const std::string& folder = args[1];
    fs::create_directories(folder);
    Package package = Package::Open(args[0]);
    BackgroundWriter writer;  // files are created and written while the next data inflates
    WalkPackage(package, [](const PackageHeader&) {},
                [&](const std::string& name, int64_t size) {
                    if (!IsNameInsideFolder(name))
                        throw std::runtime_error("refusing the entry \"" + name + "\": it would not be written inside " + folder);
                    std::string relative = name;
#ifdef _WIN32
                    std::replace(relative.begin(), relative.end(), '/', '\\');
#else
                    std::replace(relative.begin(), relative.end(), '\\', '/');
#endif
                    writer.Create((fs::path(folder) / relative).string());
                    package.ReadEntryData(static_cast<uint64_t>(size),
                                          [&](const unsigned char* data, size_t got) { writer.Write(data, got); });
                    writer.Close();
                    std::cout << "  " << size << "\t" << name << "\n";
                });
    writer.Finish();
    return ExitCode::Ok;
}

ExitCode Verify(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) return std::cout << kVerifyHelp, ExitCode::Ok;
    CheckArgCount(args, 1, "verify");
    Package package = Package::Open(args[0]);
    int64_t entries = 0;
    uint64_t bytes = 0;
    WalkPackage(package, [](const PackageHeader&) {},
                [&](const std::string&, int64_t size) {
                    package.PackStream().Skip(static_cast<uint64_t>(size));
                    ++entries;
                    bytes += static_cast<uint64_t>(size);
                });
    if (!package.ContentEnded()) throw std::runtime_error("data follows the last entry");
    // A signed package ends with its signature (and the padding before it) after the stream.
    if (!package.NothingFollows()) throw std::runtime_error("data follows the compressed stream");
    std::cout << args[0] << ": OK, " << entries << " entries, " << bytes << " bytes of data\n";
    return ExitCode::Ok;
}

ExitCode Run(const std::vector<std::string>& args)
{
    if (args.empty()) throw UsageError("no command given");
    const std::string& command = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") return std::cout << kGeneralHelp, ExitCode::Ok;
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
        code = Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "kvpak: " << e.what() << "\n(see 'kvpak --help')\n";
        code = ExitCode::Usage;
    } catch (const std::exception& e) {
        std::cerr << "kvpak: " << e.what() << "\n";
        code = ExitCode::Failure;
    }
    return static_cast<int>(code);
}
