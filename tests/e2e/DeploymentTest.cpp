// What deployment tools rely on: the log of a run (/Log=FILE), no boxes when asked
// (/SuppressMsgBoxes), and the switches' box (/? and /Help).
#include <gtest/gtest.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "app/KVPak_Layout.h"

namespace {

std::string LogPath() { return Sandbox::At("logs\\kv.log"); }

std::vector<std::string> LogLines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(path);
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the log ends inside a line";
    return lines;
}

// Every line starts with its time, "YYYY-MM-DD hh:mm:ss.mmm ".
bool Stamped(const std::string& line)
{
    if (line.size() < 24) return false;
    for (size_t i : {4u, 7u}) if (line[i] != '-') return false;
    for (size_t i : {13u, 16u}) if (line[i] != ':') return false;
    return line[10] == ' ' && line[19] == '.' && line[23] == ' ';
}

// The lines holding each text, in this order (each text found in a line after the one before).
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
        EXPECT_LT(at, lines.size()) << "no line with \"" << text << "\" (in this order)";
        if (at == lines.size()) return;
        ++at;
    }
}

TEST(Log, ASuccessfulRunTellsEveryStep)
{
    Sandbox box;
    box.Install();
    box.StartHost();
    MakeFolder(Sandbox::At("logs"));
    // A folder name with a blank, quoted as deployment tools write it; a name outside ASCII.
    const std::string log = Sandbox::At("logs\\with blank.log");
    const std::string package = MakePackage({{"Fran\xE7" "ais.kbl", "", "layout"}, {"key.png", "", "picture"}});
    EXPECT_EQ(RunToEnd(package, "/Silent \"/Log=" + log + "\"").exitCode, expect::kCompleted);
    const std::vector<std::string> lines = LogLines(log);
    for (const std::string& line : lines) EXPECT_TRUE(Stamped(line)) << line;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Kavinto Package 4.1.1.0 started: \"" + package + "\" /Silent"), std::string::npos) << lines[0];
    ExpectInOrder(lines, {"Kavinto Package 4.1.1.0 started: ", "Options: Silent", "Package file: ",
                          "Host key: found", "Check: administrator rights: yes", "Check: destination folder",
                          ", running; it will be closed and started again",
                          "Check: host version \"4.1.1\" against the required \"4\": enough", "Package: 2 entries",
                          "Entry Fran\xC3\xA7" "ais.kbl (6 bytes)", "Entry key.png (7 bytes)",
                          "checksum correct", "Host asked to close", "2 files put in place",
                          "Registered Fran\xC3\xA7" "ais.kbl", "Host started", "Completed:",
                          "Stage times (ms): locate=", "Exit code 0"});
    // A second run appends.
    EXPECT_EQ(RunToEnd(package, "/Silent \"/Log=" + log + "\"").exitCode, expect::kCompleted);
    EXPECT_GT(LogLines(log).size(), lines.size() + 10);
}

// A deployment tool runs the same package again, or a new one changes a few layouts: a file that
// holds exactly an entry's bytes is left as it is (not even its time changes), every other one is
// written, and the log counts both.
TEST(Log, FilesThatAlreadyHoldTheirBytesAreLeftAlone)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    const std::string log = LogPath();
    const std::string layout = "layout bytes";
    const std::vector<PackEntry> entries = {
        {"same.kbl", "", layout},          {"first.kbl", "", layout}, {"last.kbl", "", layout},
        {"content.kbl", "", layout},       {"linked.kbl", "", layout}, {"new.kbl", "", layout},
    };
    const std::map<std::string, std::string> before = {
        {"same.kbl", layout}, {"first.kbl", "Layout bytes"}, {"last.kbl", "layout byteZ"},
        {"content.kbl", "other thing!"}, {"linked.kbl", layout},
    };
    FILETIME past{};
    past.dwHighDateTime = 0x01c00000;  // in 1997
    for (const auto& [name, bytes] : before) {
        const std::string path = Sandbox::At("data\\" + name);
        WriteFileBytes(path, bytes);
        UniqueFile file(::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &past));
    }
    // A file with a second name is written, never shared with the package.
    ASSERT_TRUE(::CreateHardLinkA(Sandbox::At("second name.kbl").c_str(), Sandbox::At("data\\linked.kbl").c_str(), nullptr));

    EXPECT_EQ(RunToEnd(MakePackage(PackContent{"4", "Welcome", entries}), "/Silent \"/Log=" + log + "\"").exitCode,
              expect::kCompleted);
    const std::vector<std::string> lines = LogLines(log);
    ExpectInOrder(lines, {"Entry same.kbl (12 bytes): already in place, left alone",
                          "Entry first.kbl (12 bytes): written beside its final name",
                          "Entry last.kbl (12 bytes): written beside its final name",
                          "Entry content.kbl (12 bytes): written beside its final name",
                          "Entry linked.kbl (12 bytes): written beside its final name",
                          "Entry new.kbl (12 bytes): written beside its final name",
                          "5 files put in place, 1 already in place", "Registered same.kbl", "Exit code 0"});
    for (const PackEntry& e : entries) {
        SCOPED_TRACE(e.name);
        const std::string path = Sandbox::At("data\\" + e.name);
        EXPECT_EQ(ReadFileBytes(path), layout);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(::CompareFileTime(&data.ftLastWriteTime, &past) == 0, e.name == "same.kbl");
    }
    // The second name kept the old file: changing it changes nothing the package installed.
    WriteFileBytes(Sandbox::At("second name.kbl"), "changed");
    EXPECT_EQ(ReadFileBytes(Sandbox::At("data\\linked.kbl")), layout);
    EXPECT_EQ(box.AutoInstallValues().size(), 6u);
}

TEST(Log, RefusedAndFailedRunsSayWhy)
{
    const struct {
        const char* label;
        HostSetup setup;
        std::string afterStub;  // empty: a good package
        DWORD exitCode;
        std::vector<std::string> texts;
    } cases[] = {
        {"no host", {.hostKey = false}, "", expect::kFailed,
         {"Host key: not found", "Check: destination: none", "Failed: Kavinto Virtual Keyboard 4 or above not found",
          "Exit code 1603"}},
        {"payload cut in an entry", {},
         Marker() + CompressZlib(EncodeContent(PackContent{"4", "W", {{"a.kbl", "", "aaa"}}}).substr(0, 30), 6),
         expect::kFailed,
         {"Package: 1 entries", "Extraction failed at a.kbl: Erreur de lecture du flux",
          "Failed: An error occured while attempting to write a.kbl", "Exit code 1603"}},
        {"damaged header", {}, Marker() + "no zlib stream here", expect::kPackageUnreadable,
         {"Failed: Erreur (exit code 1620)", "Exit code 1620"}},
        {"host version too low", {},
         Marker() + CompressZlib(EncodeContent(PackContent{"4.2", "W", {{"a.kbl", "", "a"}}}), 6), expect::kFailed,
         {"Check: host version \"4.1.1\" against the required \"4.2\": too low",
          "Failed: This package requires Kavinto version 4.2 of above.", "Exit code 1603"}},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install(c.setup);
        MakeFolder(Sandbox::At("logs"));
        const std::string package = c.afterStub.empty() ? MakePackage({{"a.kbl", "", "a"}}) : MakeRawPackage(c.afterStub);
        // No box is shown, not even the error box: the run ends by itself, without a window.
        SilentResult r = RunToEnd(package, "/Silent /SuppressMsgBoxes /Log=" + LogPath());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_FALSE(r.sawWindow);
        ExpectInOrder(LogLines(LogPath()), c.texts);
    }
}

// A file held open where an entry goes: the failure while the files are put in place, and that
// they were put back.
TEST(Log, AFailureWhilePuttingFilesInPlace)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    WriteFileBytes(Sandbox::At("data\\b.kbl"), "held");
    UniqueFile held(::CreateFileA(Sandbox::At("data\\b.kbl").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const SilentResult r = RunToEnd(MakePackage({{"a.kbl", "", "a"}, {"b.kbl", "", "b"}}), "/Silent /Log=" + LogPath());
    held.reset();
    EXPECT_EQ(r.exitCode, expect::kFailed);
    ExpectInOrder(LogLines(LogPath()), {"checksum correct", "Putting b.kbl in place failed, error 32: ",
                                        "Failed: An error occured while attempting to write b.kbl", "Exit code 1603"});
    EXPECT_FALSE(PathExists(Sandbox::At("data\\a.kbl")));
    EXPECT_EQ(ReadFileBytes(Sandbox::At("data\\b.kbl")), "held");
}

// A windowed run closed on its welcome page says so, and ends with 1602.
TEST(Log, AWindowClosedBeforeTheRunBegan)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    InstallerRun run(MakePackage({{"a.kbl", "", "a"}}), "/Log=" + LogPath());
    ASSERT_TRUE(run.WaitForWindow());
    run.WaitUntil([](const WizardView& v) { return v.page == kPageWelcome; });
    run.Click(idbCancel);
    EXPECT_EQ(run.WaitForExit(), expect::kUserClosed);
    ExpectInOrder(LogLines(LogPath()), {"started: ", "Window closed before the installation began (exit code 1602)",
                                        "Exit code 1602"});
}

// The package as Windows 10 and 11 run it: its manifest lists them, so the system reports 10.0
// (Wine is set to Windows 10 for this one program), and an administrator is still one.
TEST(Log, AnAdministratorOnWindows10)
{
    const std::string exe = "kv-on-windows10.exe";
    const std::string key = "Software\\Wine\\AppDefaults\\" + exe;
    HKEY raw = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    UniqueKey appDefaults(raw);
    ASSERT_EQ(::RegSetValueExA(appDefaults.get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win10"), 6),
              ERROR_SUCCESS);
    appDefaults.reset();

    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    const std::string package = MakePackage(PackContent{"4", "W", {{"a.kbl", "", "a"}}}, exe);
    const SilentResult r = RunToEnd(package, "/Silent /SuppressMsgBoxes /Log=" + LogPath());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    EXPECT_EQ(r.exitCode, expect::kCompleted);
    ExpectInOrder(LogLines(LogPath()), {"Windows 10.0", "Check: administrator rights: yes", "Exit code 0"});
}

// A log that cannot be written never changes how the run ends.
TEST(Log, AnUnwritableLogChangesNothing)
{
    const char* paths[] = {"missing folder\\kv.log", "logs", "logs\\"};
    Sandbox box;
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        box.Reset();
        box.Install();
        MakeFolder(Sandbox::At("logs"));
        EXPECT_EQ(RunToEnd(MakePackage({{"a.kbl", "", "a"}}), "/Silent \"/Log=" + Sandbox::At(path) + "\"").exitCode,
                  expect::kCompleted);
        EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "a"}}));
        EXPECT_EQ(box.AutoInstallValues(), Registered({"a.kbl"}));
    }
}

// Without /Log nothing is written anywhere but the destination: not in the package's folder (the
// installer's current folder), not in the temporary folder.
TEST(Log, NoneWithoutTheSwitch)
{
    Sandbox box;
    box.Install();
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    const std::string package = MakePackage({{"a.kbl", "", "a"}});
    const std::vector<std::string> packageFolder = FilesIn(Sandbox::PackageFolder());
    const std::vector<std::string> tempFolder = FilesIn(temp);
    EXPECT_EQ(RunToEnd(package, "/Silent").exitCode, expect::kCompleted);
    EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "a"}}));
    EXPECT_EQ(FilesIn(Sandbox::PackageFolder()), packageFolder);
    EXPECT_EQ(FilesIn(temp), tempFolder);
}

// With /SuppressMsgBoxes a damaged package ends with 1620 by itself, at once, no window shown;
// without it the error box waits for its OK.
TEST(SuppressMsgBoxes, ADamagedPackageEndsWithoutABox)
{
    Sandbox box;
    box.Install();
    const std::string package = MakeRawPackage(Marker() + "no zlib stream here");
    for (const char* args : {"/SuppressMsgBoxes", "/Silent -suppressmsgboxes"}) {
        SCOPED_TRACE(args);
        // A box left waiting would be a hang, killed and reported as kHung.
        SilentResult r = RunToEnd(package, args);
        EXPECT_EQ(r.exitCode, expect::kPackageUnreadable);
        EXPECT_FALSE(r.sawWindow);
    }
    InstallerRun run(package, "/Silent");
    EXPECT_EQ(run.WaitForErrorBox(), expect::kBoxDecompression);
    run.ConfirmErrorBox();
    EXPECT_EQ(run.WaitForExit(), expect::kPackageUnreadable);
}

// /? and /Help show the switches and the exit codes; that is all they do.
TEST(Help, ShowsTheSwitchesAndExitCodesAndDoesNothingElse)
{
    Sandbox box;
    box.Install();
    const std::string package = MakePackage({{"a.kbl", "", "a"}});
    const MachineState before = box.State();
    for (const char* args : {"/?", "-help", "/Silent /?"}) {
        SCOPED_TRACE(args);
        InstallerRun run(package, args);
        const std::string text = run.WaitForHelp();
        for (const char* part : {"/Silent\n", "/Register\n", "/Winlogon\n", "/PrepareOnly\n", "/Uninstall\n", "/path=FOLDER\n",
                                 "/Log=FILE\n", "/SuppressMsgBoxes\n", "/Help\n", "1602\n", "1603\n", "1620\n"})
            EXPECT_NE(text.find(part), std::string::npos) << part << " missing from:\n" << text;
        run.CloseHelp();
        EXPECT_EQ(run.WaitForExit(), expect::kCompleted);
    }
    SilentResult quiet = RunToEnd(package, "/? /SuppressMsgBoxes");
    EXPECT_EQ(quiet.exitCode, expect::kCompleted);
    EXPECT_FALSE(quiet.sawWindow);
    EXPECT_EQ(box.State(), before);
}

// A package is often started from a folder anybody can write to (a download folder): DLLs planted
// there under the names of the system DLLs the installer loads late (those it loads by name once
// running, the delay-loaded window DLLs, and what comctl32 loads for the window) are never loaded,
// neither by a silent run nor by one that shows the wizard and starts the host.
TEST(PlantedDlls, BesideThePackageNoneIsLoaded)
{
    const char* names[] = {"version.dll", "bcrypt.dll", "comctl32.dll", "uxtheme.dll", "user32.dll",
                           "gdi32.dll", "shell32.dll", "ole32.dll"};
    Sandbox box;
    for (const char* args : {"/Silent", ""}) {
        SCOPED_TRACE(*args ? args : "windowed");
        box.Reset();
        box.Install();
        box.StartHost();
        const std::string package = MakePackage({{"a.kbl", "", "layout"}});
        for (const char* name : names)
            ASSERT_TRUE(::CopyFileA(KV_PLANTED_DLL, (Sandbox::PackageFolder() + name).c_str(), FALSE)) << name;
        // The plant does mark its loading when something does load it.
        const std::string probe = Sandbox::PackageFolder() + "probe.dll";
        ASSERT_TRUE(::CopyFileA(KV_PLANTED_DLL, probe.c_str(), FALSE));
        ASSERT_TRUE(UniqueLibrary(::LoadLibraryA(probe.c_str())));
        ASSERT_TRUE(PathExists(Sandbox::PackageFolder() + "loaded-probe.dll.txt"));
        if (*args) {
            EXPECT_EQ(RunToEnd(package, args).exitCode, expect::kCompleted);
        } else {
            const WindowedResult r = RunThroughWizard(package, args);
            EXPECT_EQ(r.exitCode, expect::kCompleted);
        }
        EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "layout"}}));
        for (const char* name : names)
            EXPECT_FALSE(PathExists(Sandbox::PackageFolder() + "loaded-" + name + ".txt")) << name << " was loaded";
    }
}

}  // namespace
