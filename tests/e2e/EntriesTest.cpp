// The payload entries: names, layouts, duplicates, empty entries, subfolders, refused names, and
// the failures that stop a run: all or nothing, the files as they were after any failure.
#include <gtest/gtest.h>

#include <zlib.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"

namespace {

// Where a name that escaped the folder could land, besides the sandbox (which Files() covers).
std::vector<std::string> EscapeLandings()
{
    char temp[MAX_PATH + 1];
    std::string tempFolder(temp, ::GetTempPathA(sizeof temp, temp));
    std::vector<std::string> paths;
    for (const std::string& folder : {std::string("C:\\"), tempFolder, Sandbox::PackageFolder()})
        for (const char* name : {"escaped.kbl", "stream.kbl"}) paths.push_back(folder + name);
    return paths;
}

struct Outcome {
    Files files;                          // relative to the sandbox folder
    std::vector<std::string> registered;  // layout names under AutoInstall
    std::string message;                  // the final page's text
};

// Runs a windowed installation with the host not running and checks every trace it leaves.
void RunAndExpect(Sandbox& box, const std::vector<PackEntry>& entries, const Outcome& want)
{
    for (const std::string& p : EscapeLandings()) ::DeleteFileA(p.c_str());
    // The package writer refuses some of these names; the installer must cope with them anyway.
    WindowedResult r = RunThroughWizard(MakeUncheckedPackage(PackContent{"4", "Welcome", entries}), "");
    const bool completed = want.message == expect::kDoneHostNotRunning;
    EXPECT_EQ(r.last.title2, completed ? expect::kTitleCompleted : expect::kTitleFailed);
    EXPECT_EQ(r.last.message, want.message);
    EXPECT_EQ(r.exitCode, completed ? expect::kCompleted : expect::kFailed);
    EXPECT_EQ(box.Files(), want.files);
    EXPECT_EQ(box.AutoInstallValues(), Registered(want.registered));
    for (const std::string& p : EscapeLandings()) EXPECT_FALSE(PathExists(p)) << p;
}

TEST(Entries, NamesAndContents)
{
    struct Case {
        const char* label;
        std::vector<PackEntry> entries;
        Files before;  // files (and with them folders) made before the run
        Outcome want;
    };
    const Case cases[] = {
        {"layout names by extension",
         {{"Upper.KBL", "", "1"}, {"Mixed.kBl", "", "2"}, {"lower.kbl", "", "3"}, {"a.kbl.bak", "", "4"},
          {"noext", "", "5"}, {"short.kb", "", "6"}, {"x.kbl\\inner", "", "7"}, {".kbl", "", "8"}},
         {{"data\\x.kbl\\keep", "k"}},
         {{{"data\\Upper.KBL", "1"}, {"data\\Mixed.kBl", "2"}, {"data\\lower.kbl", "3"},
           {"data\\a.kbl.bak", "4"}, {"data\\noext", "5"}, {"data\\short.kb", "6"},
           {"data\\x.kbl\\inner", "7"}, {"data\\x.kbl\\keep", "k"}, {"data\\.kbl", "8"}},
          {"Upper.KBL", "Mixed.kBl", "lower.kbl", ".kbl"},
          expect::kDoneHostNotRunning}},
        {"duplicates: the second replaces the first",
         {{"Dup.kbl", "", "first"}, {"Dup.kbl", "", "second"}},
         {},
         {{{"data\\Dup.kbl", "second"}}, {"Dup.kbl"}, expect::kDoneHostNotRunning}},
        {"zero-size entry replaces a file with an empty one",
         {{"empty.png", "", ""}, {"after.kbl", "", "after"}},
         {{"data\\empty.png", "old content"}},
         {{{"data\\empty.png", ""}, {"data\\after.kbl", "after"}}, {"after.kbl"}, expect::kDoneHostNotRunning}},
        {"existing subfolder, either separator",
         {{"Sub\\pic.png", "", "p"}, {"Sub/other.kbl", "", "o"}},
         {{"data\\Sub\\old", "x"}},
         {{{"data\\Sub\\old", "x"}, {"data\\Sub\\pic.png", "p"}, {"data\\Sub\\other.kbl", "o"}},
          {"Sub/other.kbl"},
          expect::kDoneHostNotRunning}},
        // Wine ignores the read-only attribute for root: a folder in the way denies access the same way.
        {"a folder where the file goes",
         {{"first.kbl", "", "f"}, {"Taken.kbl", "", "t"}},
         {{"data\\first.kbl", "old"}, {"data\\Taken.kbl\\inside", "i"}},
         {{{"data\\first.kbl", "old"}, {"data\\Taken.kbl\\inside", "i"}},
          {},
          expect::WriteFailure("Taken.kbl", ERROR_ACCESS_DENIED)}},
        {"missing subfolder",
         {{"first.kbl", "", "f"}, {"Nowhere\\pic.png", "", "p"}, {"last.kbl", "", "l"}},
         {{"data\\first.kbl", "old"}},
         {{{"data\\first.kbl", "old"}}, {}, expect::WriteFailure("Nowhere\\pic.png", ERROR_PATH_NOT_FOUND)}},
        // Names mended as Win32 mends them: the file the original CreateFileA call wrote, and the
        // host's value keeps the name as stored (the host opens the same file by it).
        {"trailing dots and blanks dropped, a doubled separator taken once",
         {{"a.kbl.", "", "a"}, {"d\\\\e.kbl", "", "e"}, {"d.\\f.png ", "", "f"}},
         {{"data\\d\\old", "x"}},
         {{{"data\\a.kbl", "a"}, {"data\\d\\e.kbl", "e"}, {"data\\d\\f.png", "f"}, {"data\\d\\old", "x"}},
          {"a.kbl.", "d\\\\e.kbl"},
          expect::kDoneHostNotRunning}},
        {"two names for one file: the later entry wins, both are registered",
         {{"Twin.kbl", "", "first"}, {"twin.kbl. ", "", "second"}},
         {},
         {{{"data\\twin.kbl", "second"}}, {"Twin.kbl", "twin.kbl. "}, expect::kDoneHostNotRunning}},
        // Only the file's name loses its blanks: the folder "Sub " is not there, as for CreateFileA.
        {"a folder's name keeps its trailing blank",
         {{"first.kbl", "", "f"}, {"Sub \\a.kbl", "", "a"}},
         {{"data\\Sub\\old", "x"}},
         {{{"data\\Sub\\old", "x"}}, {}, expect::WriteFailure("Sub \\a.kbl", ERROR_PATH_NOT_FOUND)}},
        {"a file where a subfolder goes",
         {{"first.kbl", "", "f"}, {"Sub\\pic.png", "", "p"}},
         {{"data\\Sub", "a file"}},
         {{{"data\\Sub", "a file"}}, {}, expect::WriteFailure("Sub\\pic.png", ERROR_PATH_NOT_FOUND)}},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install();
        for (const auto& [path, bytes] : c.before) {
            MakeFolder(Sandbox::At(path.substr(0, path.rfind('\\'))));
            WriteFileBytes(Sandbox::At(path), bytes);
        }
        RunAndExpect(box, c.entries, c.want);
    }
}

// A name that would leave the folder, name a device, that no file name holds or that names its own
// folder (a part of dots only) is refused as the system sees it: nothing is written for it
// anywhere, nothing before it is put in place, nothing is registered, also when the entries are
// only registered.
TEST(Entries, RefusedNames)
{
    const std::string tooLong = std::string(256, 'n') + ".kbl";
    const struct {
        std::string name;
        DWORD code;
        std::string shown;  // as the message shows it
    } cases[] = {
        // One name per kind of problem; tests/pack/EntryNameTest.cpp judges every other name.
        {"a\\..\\..\\escaped.kbl", ERROR_INVALID_NAME, ""},
        {"C:\\escaped.kbl", ERROR_INVALID_NAME, ""},
        // Superscript digits are COM and LPT digits to Windows.
        {"COM\xB9", ERROR_INVALID_NAME, ""},
        // The system stops at a NUL byte: this would be an .exe.
        {std::string("evil.exe\0.kbl", 13), ERROR_INVALID_NAME, "evil.exe?.kbl"},
        {"a?.kbl", ERROR_INVALID_NAME, ""},
        // A part of dots only: the folder itself.
        {"Sub\\...", ERROR_INVALID_NAME, ""},
        {tooLong, ERROR_FILENAME_EXCED_RANGE, ""},
        // A byte code page 1252 defines no character for (Windows makes it U+0081).
        {"a\x81.kbl", ERROR_INVALID_NAME, ""},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.empty() ? c.name : c.shown);
        const std::string shown = c.shown.empty() ? c.name : c.shown;
        for (const char* args : {"", "/Register"}) {
            SCOPED_TRACE(args);
            box.Reset();
            box.Install();
            MakeFolder(Sandbox::At("data\\Sub"));
            WriteFileBytes(Sandbox::At("data\\first.kbl"), "old");
            for (const std::string& p : EscapeLandings()) ::DeleteFileA(p.c_str());
            const std::string package = MakeUncheckedPackage(
                PackContent{"4", "Welcome", {{"first.kbl", "", "f"}, {c.name, "", "bad"}, {"after.kbl", "", "a"}}});
            const MachineState before = box.State();
            WindowedResult r = RunThroughWizard(package, args);
            EXPECT_EQ(r.last.title2, expect::kTitleFailed);
            EXPECT_EQ(r.last.message, expect::WriteFailure(shown, c.code));
            EXPECT_EQ(r.exitCode, expect::kFailed);
            EXPECT_EQ(box.State(), before);
            for (const std::string& p : EscapeLandings()) EXPECT_FALSE(PathExists(p)) << p;
        }
    }
}

// The third of five entries cannot be put in place because another process holds the file there
// open: the system's sharing-violation code and text, the two entries put in place before it taken
// back (b.kbl replaced an older file, which is back), nothing registered, and the host, which had
// been closed for the files, started again.
TEST(Entries, DestinationHeldOpen)
{
    Sandbox box;
    box.Install();
    WriteFileBytes(Sandbox::At("data\\b.kbl"), "older");
    WriteFileBytes(Sandbox::At("data\\c.kbl"), "held");
    box.StartHost();
    std::vector<PackEntry> entries;
    for (const char* name : {"a.kbl", "b.kbl", "c.kbl", "d.kbl", "e.kbl"}) entries.push_back({name, "", name});
    // The package writer refuses some of these names; the installer must cope with them anyway.
    const std::string package = MakeUncheckedPackage(PackContent{"4", "Welcome", entries});
    const MachineState before = box.State();  // read before c.kbl is held, which no one may read then
    UniqueFile held(::CreateFileA(Sandbox::At("data\\c.kbl").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    WindowedResult r = RunThroughWizard(package, "");
    held.reset();
    EXPECT_EQ(r.last.title2, expect::kTitleFailed);
    EXPECT_EQ(r.last.message, expect::WriteFailure("c.kbl", ERROR_SHARING_VIOLATION));
    EXPECT_EQ(r.exitCode, expect::kFailed);
    EXPECT_EQ(box.State(), before);
    EXPECT_EQ(box.WaitForHostLog({"start", "close", "start"}), (std::vector<std::string>{"start", "close", "start"}));
    EXPECT_EQ(box.RunningHosts(), 1);
}

// Failures found before anything is touched: the host is never asked to close. Windowed and
// silent alike.
TEST(Entries, FailuresFoundBeforeTheHostIsTouched)
{
    struct Case {
        const char* label;
        HostSetup setup;
        std::vector<PackEntry> entries;
    };
    const Case cases[] = {
        {"empty package", {}, {}},
        {"AutoInstall key missing", {.autoInstall = false}, {{"a.kbl", "", "a"}}},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool silent : {false, true}) {
            SCOPED_TRACE(silent ? "silent" : "windowed");
            box.Reset();
            box.Install(c.setup);
            box.StartHost();
            const std::string package = MakePackage(c.entries);
            const MachineState before = box.State();
            if (silent) {
                SilentResult r = RunToEnd(package, "/Silent");
                EXPECT_EQ(r.exitCode, expect::kFailed);
                EXPECT_FALSE(r.sawWindow);
            } else {
                WindowedResult r = RunThroughWizard(package, "");
                EXPECT_EQ(r.last.title2, expect::kTitleFailed);
                if (c.entries.empty()) {
                    EXPECT_EQ(r.last.message, expect::kPackageEmpty);
                } else {
                    // Names the key with the system's code and text.
                    EXPECT_NE(r.last.message.find(expect::kAutoInstallKey), std::string::npos) << r.last.message;
                    EXPECT_NE(r.last.message.find(expect::SystemText(ERROR_FILE_NOT_FOUND)), std::string::npos)
                        << r.last.message;
                    EXPECT_TRUE(r.last.message.ends_with(expect::kAborted)) << r.last.message;
                }
                EXPECT_EQ(r.exitCode, expect::kFailed);
            }
            EXPECT_EQ(box.State(), before);
            EXPECT_EQ(box.HostLog(), (std::vector<std::string>{"start"}));
            EXPECT_EQ(box.RunningHosts(), 1);
        }
    }
}

// A "DataPath" stored without its backslash still names the folder: the files go inside it, never
// beside it in its parent.
TEST(Entries, DataPathWithoutTrailingBackslash)
{
    Sandbox box;
    box.Install({.dataPath = "data"});
    SilentResult r = RunToEnd(MakePackage({{"a.kbl", "", "a"}, {"b.png", "", "b"}}), "/Silent");
    EXPECT_EQ(r.exitCode, expect::kCompleted);
    EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "a"}, {"data\\b.png", "b"}}));
    EXPECT_EQ(box.AutoInstallValues(), Registered({"a.kbl"}));
}

// A zlib stream of the content: the header, an entry of size zero bytes, then a small entry; made
// piece by piece, so that an entry of gigabytes never stands in memory.
std::string ZeroEntryStream(int64_t size)
{
    z_stream zs{};
    EXPECT_EQ(::deflateInit(&zs, 9), Z_OK);
    std::string out;
    std::string chunk(1 << 20, '\0');
    auto feed = [&](const std::string& bytes, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        zs.avail_in = static_cast<uInt>(bytes.size());
        do {
            char buffer[1 << 16];
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            ::deflate(&zs, flush);
            out.append(buffer, sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0 || zs.avail_in > 0);
    };
    feed(PackStringField("4") + PackStringField("W") + Int64Field(2) + PackStringField("Big.kbl") + Int64Field(size), Z_NO_FLUSH);
    for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size()))
        feed(left >= static_cast<int64_t>(chunk.size()) ? chunk : std::string(static_cast<size_t>(left), '\0'), Z_NO_FLUSH);
    feed(PackStringField("after.kbl") + Int64Field(5) + "after", Z_FINISH);
    ::deflateEnd(&zs);
    return out;
}

// An entry over 2,147,483,647 bytes is written whole; only the skip of a /Register run is limited to
// that range, and refuses it before anything changes.
TEST(Entries, AnEntryOver2GiBInstallsAndOnlyRegisterRefusesIt)
{
    constexpr int64_t kSize = 2147483647LL + 4097;
    Sandbox box;
    box.Install();
    const std::string package = MakeRawPackage(Marker() + ZeroEntryStream(kSize));
    const MachineState before = box.State();
    EXPECT_EQ(RunToEnd(package, "/Silent /Register").exitCode, expect::kFailed);
    EXPECT_EQ(box.State(), before);

    EXPECT_EQ(RunToEnd(package, "/Silent").exitCode, expect::kCompleted);
    WIN32_FILE_ATTRIBUTE_DATA big{};
    ASSERT_TRUE(::GetFileAttributesExA(Sandbox::At("data\\Big.kbl").c_str(), GetFileExInfoStandard, &big));
    EXPECT_EQ((static_cast<int64_t>(big.nFileSizeHigh) << 32) | big.nFileSizeLow, kSize);
    EXPECT_EQ(ReadFileBytes(Sandbox::At("data\\after.kbl")), "after");
    EXPECT_EQ(box.AutoInstallValues(), Registered({"Big.kbl", "after.kbl"}));
    box.Reset();  // two gigabytes less on the disk
}

}  // namespace
