// The wizard's pages as the user goes through them, and closing before the run begins.
#include <gtest/gtest.h>

#include <set>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "app/KVPak_Layout.h"

namespace {

// Welcome page with the package's text, Install, the status page while a large entry is written,
// the completed page with Close, exit code 0.
TEST(Window, WelcomeInstallCompleted)
{
    Sandbox box;
    box.Install();
    const std::string welcome = "Bienvenue!\rSecond line\twith a tab && an ampersand";
    const std::string big(64 << 20, 'k');  // large enough for the status page to be seen
    InstallerRun run(MakePackage(PackContent{"4", welcome, {{"Big.kbl", "", big}, {"small.png", "", "s"}}}), "");
    ASSERT_TRUE(run.WaitForWindow());

    WizardView v = run.WaitUntil([](const WizardView& w) { return w.page == kPageWelcome; });
    EXPECT_EQ(v.title2, expect::kTitleWelcome);
    EXPECT_EQ(v.welcome, welcome);
    EXPECT_TRUE(v.installVisible);
    EXPECT_EQ(v.cancelCaption, expect::kCancel);
    EXPECT_TRUE(v.cancelEnabled);

    run.Click(idbInstall);
    v = run.WaitUntil([](const WizardView& w) { return w.page == kPageStatus || w.page == kPageMessage; });
    EXPECT_EQ(v.page, kPageStatus);
    EXPECT_EQ(v.title2, expect::kTitleInstalling);
    EXPECT_FALSE(v.installVisible);
    EXPECT_EQ(v.cancelCaption, expect::kCancel);
    EXPECT_FALSE(v.cancelEnabled);
    // The page shows before the first status line is set: wait for the line, then check it.
    v = run.WaitUntil([](const WizardView& w) { return w.page != kPageStatus || w.status != "lStatus"; });
    if (v.page == kPageStatus) {
        EXPECT_TRUE(v.status == "Extracting Big.kbl..." || v.status == "Extracting small.png..." ||
                    v.status == expect::kStatusPlacing || v.status == "Filling registry...")
            << v.status;
    }

    v = run.WaitForFinalPage();
    EXPECT_EQ(v.title2, expect::kTitleCompleted);
    EXPECT_EQ(v.message, expect::kDoneHostNotRunning);
    EXPECT_EQ(v.cancelCaption, expect::kClose);
    EXPECT_FALSE(v.installVisible);
    run.Click(idbCancel);
    EXPECT_EQ(run.WaitForExit(), expect::kCompleted);
    EXPECT_TRUE(ReadFileBytes(Sandbox::At("data\\Big.kbl")) == big);  // no 64 MiB diff on failure
    EXPECT_EQ(box.AutoInstallValues(), Registered({"Big.kbl"}));
}

// Each step's status line is on the screen while the step runs, and the bar counts the entries:
// its maximum is their number, entry i stands at i while it is read (however large), and a host
// that takes its time over closing is waited for under "Closing Kavinto..." at 0, painted before
// the close request blocks the window.
TEST(Window, StatusLinesAndTheBarFollowTheRun)
{
    Sandbox box;
    box.Install();
    WriteFileBytes(Sandbox::At("host\\slow-close"), "");  // the host takes 1.5 s over closing
    box.StartHost();
    std::vector<PackEntry> entries{{"Big.kbl", "", std::string(192 << 20, 'k')}};  // long enough to watch
    for (const char* name : {"a.kbl", "b.kbl", "c.kbl", "a.png", "b.png", "c.png", "d.png", "e.png", "f.png"})
        entries.push_back({name, "", name});
    InstallerRun run(MakePackage(PackContent{"4", "Welcome", entries}), "");
    ASSERT_TRUE(run.WaitForWindow());
    run.WaitUntil([](const WizardView& w) { return w.page == kPageWelcome; });
    run.Click(idbInstall);

    // While the large entry, the first of ten, is read the bar stands at 1 of 10.
    std::set<int> seen;
    int max = 0;
    WizardView v = run.WaitUntil([&](const WizardView& w) {
        if (w.status == "Extracting Big.kbl...") {
            if (max <= 0) max = run.ProgressMax();
            // Counted only when the line still says so after the bar was read: the window sets
            // both at once, but the run may have gone on since w was read.
            const int position = run.ProgressPosition();
            if (position >= 0 && run.Read().status == w.status) seen.insert(position);
        }
        return w.status == expect::kStatusClosing || w.page == kPageMessage;
    });
    EXPECT_EQ(max, 10);
    EXPECT_EQ(seen, std::set<int>{1}) << "the bar while Big.kbl was read";
    EXPECT_EQ(v.status, expect::kStatusClosing);
    EXPECT_EQ(run.ProgressPosition(), 0);
    EXPECT_EQ(box.WaitForHostLog({"start", "close"}), (std::vector<std::string>{"start", "close"}));
    ::Sleep(300);  // well inside the host's 1.5 s
    EXPECT_TRUE(run.StatusDrawnAs(expect::kStatusClosing)) << "the screen shows an older status line";

    v = run.WaitForFinalPage();
    EXPECT_EQ(v.message, expect::kDone);
    run.Click(idbCancel);
    EXPECT_EQ(run.WaitForExit(), expect::kCompleted);
    EXPECT_EQ(box.WaitForHostLog({"start", "close", "start"}), (std::vector<std::string>{"start", "close", "start"}));
}

// Closing the window on the welcome page (Cancel or the close box) installs nothing: 1602.
TEST(Window, ClosingOnTheWelcomePage)
{
    Sandbox box;
    for (bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "Cancel" : "close box");
        box.Reset();
        box.Install();
        box.StartHost();
        const std::string package = MakePackage({{"a.kbl", "", "a"}});
        const MachineState before = box.State();
        InstallerRun run(package, "");
        ASSERT_TRUE(run.WaitForWindow());
        run.WaitUntil([](const WizardView& w) { return w.page == kPageWelcome; });
        if (byCancel)
            run.Click(idbCancel);
        else
            run.CloseWindow();
        EXPECT_EQ(run.WaitForExit(), expect::kUserClosed);
        EXPECT_EQ(box.State(), before);
        EXPECT_EQ(box.HostLog(), std::vector<std::string>{"start"});  // left alone
        EXPECT_TRUE(box.HostStillRunning(0));
    }
}

// Whether the host is closed and started again is decided before the welcome page: a host the user
// starts meanwhile is left alone, a host the user closes meanwhile is started at the end.
TEST(Window, HostChangesWhileWelcomeShows)
{
    struct Case {
        const char* label;
        bool runningAtStart;
        std::vector<std::string> log;
        bool runningAfter;
        const char* text;
    };
    const Case cases[] = {
        {"started by the user", false, {"start"}, true, expect::kDoneHostNotRunning},
        {"closed by the user", true, {"start", "close", "start"}, true, expect::kDone},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install();
        if (c.runningAtStart) box.StartHost();
        InstallerRun run(MakePackage({{"a.kbl", "", "a"}}), "");
        ASSERT_TRUE(run.WaitForWindow());
        run.WaitUntil([](const WizardView& w) { return w.page == kPageWelcome; });
        if (c.runningAtStart)
            box.CloseHost();
        else
            box.StartHost();
        run.Click(idbInstall);
        WizardView v = run.WaitForFinalPage();
        EXPECT_EQ(v.message, c.text);
        run.Click(idbCancel);
        EXPECT_EQ(run.WaitForExit(), expect::kCompleted);
        EXPECT_EQ(box.WaitForHostLog(c.log), c.log);
        EXPECT_EQ(box.RunningHosts(), c.runningAfter ? 1 : 0);
    }
}

}  // namespace
