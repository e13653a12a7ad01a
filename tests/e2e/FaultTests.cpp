// Faults during the run: a host that will not close, a disk that fills up during an entry.
#include <gtest/gtest.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"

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

// A 4 MiB entry onto a 1 MiB drive: the system's disk-full code and text, the entry before it
// kept, nothing registered, the host (asked to close) not started again.
TEST(Faults, DiskFullDuringAnEntry)
{
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExA(kSmallDrive, nullptr, &total, nullptr) || total.QuadPart > 2 * 1024 * 1024)
        GTEST_SKIP() << "no small drive at " << kSmallDrive << " (the fixture mounts one when run as root)";
    for (const char* name : {"small.kbl", "big.kbl"}) ::DeleteFileA((std::string(kSmallDrive) + name).c_str());
    Sandbox box;
    box.Install();
    box.StartHost();
    const std::string big(4 * 1024 * 1024, 'b');
    WindowedResult r = RunThroughWizard(MakePackage({{"small.kbl", "", "small"}, {"big.kbl", "", big}}),
                                        std::string("/path=") + kSmallDrive);
    EXPECT_EQ(r.last.title2, expect::kTitleFailed);
    EXPECT_EQ(r.last.message, expect::WriteFailure("big.kbl", ERROR_DISK_FULL));
    EXPECT_EQ(r.exitCode, expect::kFailed);
    EXPECT_EQ(ReadFileBytes(std::string(kSmallDrive) + "small.kbl"), "small");
    const std::string kept = ReadFileBytes(std::string(kSmallDrive) + "big.kbl");
    EXPECT_LT(kept.size(), big.size());
    EXPECT_EQ(kept, std::string(kept.size(), 'b'));
    EXPECT_EQ(box.Files(), Files{});
    EXPECT_EQ(box.AutoInstallValues(), Registered({}));
    EXPECT_EQ(box.HostLog(), (std::vector<std::string>{"start", "close"}));
    EXPECT_FALSE(box.HostStillRunning(5000));
    EXPECT_EQ(box.RunningHosts(), 0);
    for (const char* name : {"small.kbl", "big.kbl"}) ::DeleteFileA((std::string(kSmallDrive) + name).c_str());
}

}  // namespace
