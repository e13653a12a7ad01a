// Taking a package off again (/Uninstall): only what it put there and nobody else uses goes, all
// or nothing, with the host closed before and started again after.
#include <gtest/gtest.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "app/KVPak_Layout.h"

namespace {

// Runs packages with /Uninstall in a fresh sandbox and checks the exit code, the log, the files,
// the registry values and the host. Most cases install with /Silent, run the removal, and compare
// the machine with a snapshot or with exact lists. The log is written inside the sandbox, where
// Files() and State() would count it, so a case has to delete it with LogText, or empty a log that
// was already in the snapshot, before it compares.
std::string LogPath() { return Sandbox::At("logs\\removal.log"); }

// The quotes enclose the whole /Log= argument, so a temporary path with spaces stays one argument.
std::string Uninstall(const std::string& extra = "") { return "/Silent /Uninstall \"/Log=" + LogPath() + "\"" + extra; }

// The log of the last run, which every case starts afresh.
std::string LogText()
{
    std::string text = ReadFileBytes(LogPath());
    ::DeleteFileA(LogPath().c_str());
    return text;
}

// Both packages carry shared.kbl with the same bytes, which makes it the file two records claim.
// The text lengths matter, as the cases look for them in the log: "layout one" is 10 bytes,
// "shared layout" 13 and "picture" 7.
const PackContent kFirst{"4", "Welcome", {{"one.kbl", "", "layout one"}, {"shared.kbl", "", "shared layout"}, {"one.png", "", "picture"}}};
const PackContent kSecond{"4", "Welcome", {{"shared.kbl", "", "shared layout"}, {"two.kbl", "", "layout two"}}};

TEST(Removal, TakesOffWhatThePackagePutThereAndStartsTheHostAgain)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    WriteFileBytes(Sandbox::At("data\\mine.kbl"), "a person's own layout");
    const std::string first = MakePackage(kFirst, "First.exe");
    // Taken after the package is written, because State() also covers the package folder, and
    // before the install, because this is the state the removal has to restore.
    const MachineState before = box.State();
    ASSERT_EQ(RunToEnd(first, "/Silent").exitCode, expect::kCompleted);
    ASSERT_EQ(box.PackageRecords().size(), 1u);
    // Started after the install, so the host log holds just this start, then the close and the
    // restart that the removal causes.
    box.StartHost();
    EXPECT_EQ(RunToEnd(first, Uninstall()).exitCode, expect::kCompleted);
    const std::string log = LogText();
    for (const char* line : {"Removal started", "Entry one.kbl (10 bytes): holds what this package installed, it will be removed",
                             "Host asked to close", "3 files removed", "Unregistered one.kbl", "Unregistered shared.kbl",
                             "Package record removed", "Host started again as it ran", "Exit code 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The restarted host writes its line in its own time, possibly after the installer has exited,
    // so the log is polled instead of read once.
    EXPECT_EQ(box.WaitForHostLog({"start", "close", "start"}), (std::vector<std::string>{"start", "close", "start"}));
    EXPECT_EQ(box.RunningHosts(), 1);
    EXPECT_EQ(box.State(), before);  // the person's own layout stays; nothing of the package does
}

TEST(Removal, LeavesWhatAnotherPackageOrAPersonStillHas)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    const std::string first = MakePackage(kFirst, "First.exe");
    const std::string second = MakePackage(kSecond, "Second.exe");
    ASSERT_EQ(RunToEnd(first, "/Silent").exitCode, expect::kCompleted);
    ASSERT_EQ(RunToEnd(second, "/Silent").exitCode, expect::kCompleted);
    // Kept to show later that removing the first package leaves the second one's record exactly as
    // it was.
    const auto secondRecord = box.PackageRecords().at(IdOf(second));
    // The new text is 12 bytes where the package installed 7, so the size alone tells that the
    // file was changed.
    WriteFileBytes(Sandbox::At("data\\one.png"), "edited since");

    EXPECT_EQ(RunToEnd(first, Uninstall()).exitCode, expect::kCompleted);
    const std::string log = LogText();
    EXPECT_NE(log.find("Entry shared.kbl (13 bytes): left, another package installed it here too"), std::string::npos) << log;
    EXPECT_NE(log.find("Entry one.png (7 bytes): left, its size differs"), std::string::npos) << log;
    EXPECT_NE(log.find("Layout shared.kbl: its value stays, another package's record names it"), std::string::npos) << log;
    EXPECT_EQ(box.Files(), (Files{{"data\\shared.kbl", "shared layout"}, {"data\\two.kbl", "layout two"},
                                  {"data\\one.png", "edited since"}}));
    EXPECT_EQ(box.AutoInstallValues(), Registered({"shared.kbl", "two.kbl"}));
    const auto records = box.PackageRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.at(IdOf(second)), secondRecord);

    // The second package taken off in turn: now the shared layout goes too.
    EXPECT_EQ(RunToEnd(second, Uninstall()).exitCode, expect::kCompleted);
    // Called for its side effect: the log has to be gone before Files() is compared.
    LogText();
    // one.png outlives both removals: it was left as edited in the first, and the second package
    // does not contain it.
    EXPECT_EQ(box.Files(), (Files{{"data\\one.png", "edited since"}}));
    EXPECT_TRUE(box.AutoInstallValues().empty());
    EXPECT_TRUE(box.PackageRecords().empty());
}

// A name Windows writes under another is taken off by the file written, and a file another package
// wrote under its own spelling of the name stays.
TEST(Removal, NamesAreTheFilesWindowsWritesForThem)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    MakeFolder(Sandbox::At("data\\d"));
    // Windows drops a trailing dot or space and folds doubled backslashes, so "a.kbl." is written
    // as a.kbl and "d\\e.kbl " as d\e.kbl. The second package's D\E.KBL is that same file, since
    // file names ignore case.
    const std::string first =
        MakePackage(PackContent{"4", "Welcome", {{"a.kbl.", "", "layout a"}, {"d\\\\e.kbl ", "", "layout e"}}}, "First.exe");
    const std::string second = MakePackage(PackContent{"4", "Welcome", {{"D\\E.KBL", "", "layout e"}}}, "Second.exe");
    const MachineState before = box.State();
    ASSERT_EQ(RunToEnd(first, "/Silent").exitCode, expect::kCompleted);
    EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "layout a"}, {"data\\d\\e.kbl", "layout e"}}));
    EXPECT_EQ(RunToEnd(first, Uninstall()).exitCode, expect::kCompleted);
    LogText();
    EXPECT_EQ(box.State(), before);

    ASSERT_EQ(RunToEnd(first, "/Silent").exitCode, expect::kCompleted);
    ASSERT_EQ(RunToEnd(second, "/Silent").exitCode, expect::kCompleted);
    EXPECT_EQ(RunToEnd(first, Uninstall()).exitCode, expect::kCompleted);
    const std::string log = LogText();
    // The log shows the name as the package spells it: the doubled backslash stays, and the name's
    // own trailing space stands before the separating one.
    EXPECT_NE(log.find("Entry d\\\\e.kbl  (8 bytes): left, another package installed it here too"), std::string::npos) << log;
    EXPECT_EQ(box.Files(), (Files{{"data\\d\\e.kbl", "layout e"}}));
    // The registered value has the second package's spelling, while the file list above shows the
    // name as it stands on disk.
    EXPECT_EQ(box.AutoInstallValues(), Registered({"D\\E.KBL"}));
}

TEST(Removal, NothingInstalledChangesNothing)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    box.StartHost();
    // An empty log is created before the snapshot and emptied again after the run. Deleting it, as
    // LogText does, would make the two states differ by one file.
    WriteFileBytes(Sandbox::At("logs\\removal.log"), "");
    const std::string first = MakePackage(kFirst, "First.exe");
    const MachineState before = box.State();
    EXPECT_EQ(RunToEnd(first, Uninstall()).exitCode, expect::kCompleted);
    const std::string log = ReadFileBytes(LogPath());
    WriteFileBytes(LogPath(), "");
    EXPECT_NE(log.find("Nothing of this package is installed here: nothing was changed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Host asked to close"), std::string::npos) << log;
    EXPECT_EQ(box.State(), before);
    // A single start line and one running copy show that the host was neither closed nor
    // restarted.
    EXPECT_EQ(box.HostLog(), (std::vector<std::string>{"start"}));
    EXPECT_EQ(box.RunningHosts(), 1);
}

// A file another program holds open cannot be taken off: the run fails before anything changes.
TEST(Removal, AHeldFileFailsTheRunWithNothingChanged)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("logs"));
    const std::string first = MakePackage(kFirst, "First.exe");
    ASSERT_EQ(RunToEnd(first, "/Silent").exitCode, expect::kCompleted);
    // Puts an empty log into the snapshot. The failing run writes to a second file ending in .2,
    // which is deleted before the comparison.
    WriteFileBytes(LogPath(), "");
    const MachineState before = box.State();
    {
        // Share mode 0 refuses other opens of the file while this handle lives. The handle has to
        // close before State() is compared, because ReadFileBytes could not open the held file and
        // would report it as empty.
        UniqueFile held(::CreateFileA(Sandbox::At("data\\shared.kbl").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(RunToEnd(first, "/Silent /Uninstall /Log=" + LogPath() + ".2").exitCode, expect::kFailed);
    }
    EXPECT_NE(ReadFileBytes(LogPath() + ".2").find("shared.kbl"), std::string::npos);
    ::DeleteFileA((LogPath() + ".2").c_str());
    EXPECT_EQ(box.State(), before);
    // Released, the removal goes through.
    EXPECT_EQ(RunToEnd(first, Uninstall()).exitCode, expect::kCompleted);
    EXPECT_TRUE(box.PackageRecords().empty());
}

// The wizard: its welcome page says what goes, its button reads Remove; closed there, nothing goes.
TEST(Removal, TheWizardAsksBeforeRemoving)
{
    Sandbox box;
    box.Install();
    const std::string first = MakePackage(kFirst, "First.exe");
    ASSERT_EQ(RunToEnd(first, "/Silent").exitCode, expect::kCompleted);
    {
        // Closed on its welcome page: nothing goes.
        const MachineState before = box.State();
        InstallerRun run(first, "/Uninstall");
        ASSERT_TRUE(run.WaitForWindow());
        // WaitUntil hands back the view that met the condition, so the welcome text checked below
        // belongs to the right page.
        const WizardView welcome = run.WaitUntil([](const WizardView& v) { return v.page == kPageWelcome; });
        EXPECT_EQ(run.Caption(idbInstall), "Remove");
        EXPECT_EQ(run.Caption(idLabel3), "Click Remove to continue or Cancel to exit.");
        EXPECT_NE(welcome.welcome.find("This package will remove what it installed in " + Sandbox::At("data\\") +
                                       ": those of its 3 files"),
                  std::string::npos)
            << welcome.welcome;
        run.Click(idbCancel);
        EXPECT_EQ(run.WaitForExit(), expect::kUserClosed);
        // The snapshot was taken with the package installed, so equality means that cancelling
        // left its files, values and record in place.
        EXPECT_EQ(box.State(), before);
    }
    // The same package is run again and taken to its last page, which shows that the cancelled run
    // did not stand in the way of a later removal.
    const WindowedResult r = RunThroughWizard(first, "/Uninstall");
    EXPECT_EQ(r.last.title2, "Completed");
    EXPECT_EQ(r.last.message, "\r\t\t   Templates removed successfully.");
    EXPECT_EQ(r.exitCode, expect::kCompleted);
    EXPECT_TRUE(box.PackageRecords().empty());
}

}  // namespace
