// Faults during the run: a host that will not close, a disk that fills up during an entry, a package
// swapped while it runs or kept in a folder the ANSI code page cannot name, a window closed mid-run.
#include <gtest/gtest.h>


#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "app/KVPak_Layout.h"

namespace {

// The drive the disk-full fixture maps to a 1 MiB tmpfs (tests/e2e/small-drive.sh).
constexpr char kSmallDrive[] = "Q:\\";

// The host logs its refusal and keeps running; the run goes on after the wait, writes and
// registers everything and starts the host again, so that two instances run.
TEST(Faults, HostIgnoresClose)
{
    Sandbox box;
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "windowed");
        box.Reset();
        box.Install();
        WriteFileBytes(Sandbox::At("host\\ignore-close"), "");
        box.StartHost();
        const std::string package = MakePackage({{"a.kbl", "", "aaa"}, {"b.png", "", "bbb"}});
        if (silent) {
            EXPECT_EQ(RunToEnd(package, "/Silent").exitCode, expect::kCompleted);
        } else {
            WindowedResult r = RunThroughWizard(package, "");
            EXPECT_EQ(r.last.title2, expect::kTitleCompleted);
            EXPECT_EQ(r.last.message, expect::kDone);
            EXPECT_EQ(r.exitCode, expect::kCompleted);
        }
        EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "aaa"}, {"data\\b.png", "bbb"}, {"host\\ignore-close", ""}}));
        EXPECT_EQ(box.AutoInstallValues(), Registered({"a.kbl"}));
        EXPECT_EQ(box.WaitForHostLog({"start", "close-ignored", "start"}),
                  (std::vector<std::string>{"start", "close-ignored", "start"}));
        EXPECT_TRUE(box.HostStillRunning(0));
        EXPECT_EQ(box.RunningHosts(), 2);
    }
}

// A 4 MiB entry onto a 1 MiB drive: the system's disk-full code and text, found while the files
// are written beside their final names, before anything is touched: the old file there is intact,
// no new file and no half-written one is left, nothing is registered, the host was never closed.
TEST(Faults, DiskFullDuringAnEntry)
{
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExA(kSmallDrive, nullptr, &total, nullptr) || total.QuadPart > 2 * 1024 * 1024)
        GTEST_SKIP() << "no small drive at " << kSmallDrive << " (the fixture mounts one when run as root)";
    const std::string drive = kSmallDrive;
    for (const std::string& name : FilesIn(drive)) ::DeleteFileA((drive + name).c_str());
    WriteFileBytes(drive + "small.kbl", "old small");
    Sandbox box;
    box.Install();
    box.StartHost();
    const std::string big(4 * 1024 * 1024, 'b');
    const std::string package = MakePackage({{"small.kbl", "", "small"}, {"big.kbl", "", big}});
    const MachineState before = box.State();
    WindowedResult r = RunThroughWizard(package, "/path=" + drive);
    EXPECT_EQ(r.last.title2, expect::kTitleFailed);
    EXPECT_EQ(r.last.message, expect::WriteFailure("big.kbl", ERROR_DISK_FULL));
    EXPECT_EQ(r.exitCode, expect::kFailed);
    EXPECT_EQ(FilesIn(drive), std::vector<std::string>{"small.kbl"});
    EXPECT_EQ(ReadFileBytes(drive + "small.kbl"), "old small");
    EXPECT_EQ(box.State(), before);
    EXPECT_EQ(box.HostLog(), (std::vector<std::string>{"start"}));
    EXPECT_EQ(box.RunningHosts(), 1);
    ::DeleteFileA((drive + "small.kbl").c_str());
}

// The package read is the package that was started: it is held from the start so that it can be
// neither replaced nor renamed, and what is installed is its own content.
TEST(Faults, PackageSwappedWhileItRuns)
{
    Sandbox box;
    box.Install();
    const std::string package = MakePackage(PackContent{"4", "Welcome", {{"mine.kbl", "", "mine"}}}, "started.exe");
    const std::string other = MakePackage(PackContent{"4", "Welcome", {{"theirs.kbl", "", "theirs"}}}, "other.exe");
    InstallerRun run(package, "");
    ASSERT_TRUE(run.WaitForWindow());
    run.WaitUntil([](const WizardView& v) { return v.page == kPageWelcome; });
    // Renamed, replaced, deleted or written: none of it is allowed while the package runs.
    const std::string aside = Sandbox::PackageFolder() + "aside.exe";
    EXPECT_FALSE(::MoveFileExA(package.c_str(), aside.c_str(), 0));
    EXPECT_FALSE(::MoveFileExA(other.c_str(), package.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::DeleteFileA(package.c_str()));
    UniqueFile writer(::CreateFileA(package.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer);
    run.Click(idbInstall);
    const WizardView last = run.WaitForFinalPage();
    EXPECT_EQ(last.title2, expect::kTitleCompleted);
    run.Click(idbCancel);
    EXPECT_EQ(run.WaitForExit(), expect::kCompleted);
    EXPECT_EQ(box.Files(), (Files{{"data\\mine.kbl", "mine"}}));
    EXPECT_EQ(box.AutoInstallValues(), Registered({"mine.kbl"}));
    ::DeleteFileA(aside.c_str());
}

// A package in a folder whose name the ANSI code page cannot spell opens itself all the same.
TEST(Faults, PackageFolderOutsideTheAnsiCodePage)
{
    Sandbox box;
    box.Install();
    const std::string package = MakePackage(PackContent{"4", "Welcome", {{"a.kbl", "", "a"}}}, "wide.exe");
    const std::string packages = Sandbox::PackageFolder();  // ASCII
    std::wstring folder(packages.begin(), packages.end());
    folder += L"dir_\u3042\u00e9\u0416\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"ok.exe";
    ASSERT_TRUE(::CopyFileW(std::wstring(package.begin(), package.end()).c_str(), copy.c_str(), FALSE));
    std::wstring line = L"\"" + copy + L"\" /Silent";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi));
    ::CloseHandle(pi.hThread);
    UniqueHandle process(pi.hProcess);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = kHung;
    ::GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, expect::kCompleted);
    EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "a"}}));
    ::DeleteFileW(copy.c_str());
    ::RemoveDirectoryW(folder.c_str());
}

// Closing the window while the run goes on does not stop it: it runs to its end (files, layouts,
// the host started again), then the program ends with the run's own code.
TEST(Faults, WindowClosedDuringTheRun)
{
    Sandbox box;
    box.Install();
    box.StartHost();
    std::vector<PackEntry> entries;
    for (int i = 0; i < 3000; ++i) entries.push_back({"layout" + std::to_string(i) + ".kbl", "", std::string(2000, 'k')});
    InstallerRun run(MakePackage(PackContent{"4", "Welcome", entries}), "");
    ASSERT_TRUE(run.WaitForWindow());
    run.WaitUntil([](const WizardView& v) { return v.page == kPageWelcome; });
    run.Click(idbInstall);
    run.WaitUntil([](const WizardView& v) { return v.status.starts_with("Extracting"); });
    run.CloseWindow();
    // Read once the close is posted: the run was still going (writing, closing the host, putting
    // the files in place or registering them; how far it got depends on the machine's pace).
    const WizardView closed = run.WaitUntil([](const WizardView&) { return true; });
    EXPECT_EQ(run.WaitForExit(), expect::kCompleted);
    EXPECT_EQ(closed.page, kPageStatus) << "the close did not land during the run: " << closed.status;
    EXPECT_EQ(closed.title2, expect::kTitleInstalling) << closed.status;
    const Files files = box.Files();
    EXPECT_EQ(files.size(), entries.size());
    EXPECT_EQ(box.AutoInstallValues().size(), entries.size());
    EXPECT_EQ(box.WaitForHostLog({"start", "close", "start"}), (std::vector<std::string>{"start", "close", "start"}));
}

}  // namespace
