// The run options: what each combination writes, registers and does to the host, and its text.
#include <gtest/gtest.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"

namespace {

// Drives one table of command lines through real package runs and checks what each leaves behind.
// Every row resets the shared sandbox, installs the host, starts it if asked, and builds a
// package; the run is then windowed or silent, depending on whether the row has a completion text.
// Afterwards the files, the registered values and the host's log are compared with the row. Dest
// and HostAfter name the expected outcomes, which FolderOf and ExpectHost turn into a path prefix
// and into checks.
enum class Dest { None, Data, Winlogon, Spaces };
enum class HostAfter { NeverRan, LeftRunning, Restarted };

// The trailing backslash lets a file name follow directly: Dest::Data and Layout.kbl give
// data\Layout.kbl. Null means that no file may be written.
const char* FolderOf(Dest d)
{
    switch (d) {
    case Dest::Data: return "data\\";
    case Dest::Winlogon: return "host\\Winlogon\\";
    case Dest::Spaces: return "dest with spaces\\";
    case Dest::None: break;
    }
    return nullptr;
}

void ExpectHost(const Sandbox& box, HostAfter want)
{
    switch (want) {
    case HostAfter::NeverRan:
        EXPECT_EQ(box.HostLog(), std::vector<std::string>{});
        EXPECT_EQ(box.RunningHosts(), 0);
        break;
    case HostAfter::LeftRunning:
        EXPECT_TRUE(box.HostStillRunning(0));
        EXPECT_EQ(box.HostLog(), std::vector<std::string>{"start"});
        // The log and the count together rule out both a restart and a second host.
        EXPECT_EQ(box.RunningHosts(), 1);
        break;
    case HostAfter::Restarted:
        // Waits for the lines, where the other cases read the log as it stands.
        EXPECT_EQ(box.WaitForHostLog({"start", "close", "start"}),
                  (std::vector<std::string>{"start", "close", "start"}));
        EXPECT_FALSE(box.HostStillRunning(5000));  // the first one closed, another one runs
        EXPECT_EQ(box.RunningHosts(), 1);
        break;
    }
}

TEST(Options, Table)
{
    struct Case {
        const char* args;  // {root} stands for the sandbox folder; "silent" rows carry the switch
        bool hostRunning;
        Dest dest;
        bool registered;
        HostAfter host;
        const char* text;  // completion text of a windowed run; nullptr for a silent one
    };
    // Rows mix - with /, and upper with lower case, to show that neither matters. Some pair
    // options to show which one wins: -WINLOGON /register expects no files and no registration, so
    // Winlogon switches registering off. In the -path= row the value ends in a backslash right
    // before the closing quote, and the folder must still be found.
    const Case cases[] = {
        {"", true, Dest::Data, true, HostAfter::Restarted, expect::kDone},
        {"", false, Dest::Data, true, HostAfter::NeverRan, expect::kDoneHostNotRunning},
        {"/PrepareOnly", true, Dest::Data, true, HostAfter::LeftRunning, expect::kDoneHostNotRunning},
        {"/PrepareOnly", false, Dest::Data, true, HostAfter::NeverRan, expect::kDoneHostNotRunning},
        {"-register", true, Dest::None, true, HostAfter::Restarted, expect::kDone},
        {"/REGISTER", false, Dest::None, true, HostAfter::NeverRan, expect::kDoneHostNotRunning},
        {"/Winlogon", true, Dest::Winlogon, false, HostAfter::LeftRunning, expect::kWinlogonDone},
        {"-WINLOGON /register", false, Dest::None, false, HostAfter::NeverRan, expect::kWinlogonDone},
        {"\"/path={root}dest with spaces\"", false, Dest::Spaces, true, HostAfter::NeverRan,
         expect::kDoneHostNotRunning},
        {"-path=\"{root}dest with spaces\\\"", true, Dest::Spaces, true, HostAfter::Restarted, expect::kDone},
        // Neither is a switch: a name without a switch character, a name followed by more.
        {"Silent /Silent=1 //Silent", false, Dest::Data, true, HostAfter::NeverRan, expect::kDoneHostNotRunning},
        {"-Silent", true, Dest::Data, true, HostAfter::Restarted, nullptr},
        {"/sILENT", false, Dest::Data, true, HostAfter::NeverRan, nullptr},
        {"/silent -prepareonly", true, Dest::Data, true, HostAfter::LeftRunning, nullptr},
        {"-Register /SILENT", true, Dest::None, true, HostAfter::Restarted, nullptr},
        {"/Silent /Winlogon", false, Dest::Winlogon, false, HostAfter::NeverRan, nullptr},
        {"/Silent /Winlogon /Register", true, Dest::None, false, HostAfter::LeftRunning, nullptr},
        // Winlogon replaces a path= value.
        {"-silent \"/path={root}dest with spaces\" -Winlogon", false, Dest::Winlogon, false,
         HostAfter::NeverRan, nullptr},
    };
    // Two entries, because both are written but only Layout.kbl is expected among the registered
    // values.
    const std::vector<PackEntry> entries = {{"Layout.kbl", "", "layout bytes"}, {"Layout.png", "", "png bytes"}};
    Sandbox box;
    for (const Case& c : cases) {
        const std::string args = WithRoot(c.args);
        SCOPED_TRACE("args: " + args + (c.hostRunning ? ", host running" : ", host not running"));
        box.Reset();
        box.Install();
        MakeFolder(Sandbox::At("dest with spaces"));
        // The host has to run before the package starts, as its state at that time is what the row
        // varies.
        if (c.hostRunning) box.StartHost();
        const std::string package = MakePackage(entries);

        if (c.text) {
            WindowedResult r = RunThroughWizard(package, args);
            // A windowed run must stop at the welcome page first, whatever the options.
            EXPECT_EQ(r.first.page, kPageWelcome);
            EXPECT_EQ(r.last.title2, expect::kTitleCompleted);
            EXPECT_EQ(r.last.message, c.text);
            EXPECT_EQ(r.last.cancelCaption, expect::kClose);
            EXPECT_FALSE(r.last.installVisible);
            EXPECT_EQ(r.exitCode, expect::kCompleted);
        } else {
            SilentResult r = RunToEnd(package, args);
            EXPECT_EQ(r.exitCode, expect::kCompleted);
            EXPECT_FALSE(r.sawWindow);
        }

        Files want;
        // With Dest::None the map stays empty. The whole map is compared, so a stray file fails
        // the row just like a missing one.
        if (const char* folder = FolderOf(c.dest))
            for (const PackEntry& e : entries) want[folder + e.name] = e.data;
        EXPECT_EQ(box.Files(), want);
        EXPECT_EQ(box.AutoInstallValues(), c.registered ? Registered({"Layout.kbl"}) : Registered({}));
        ExpectHost(box, c.host);
    }
}

}  // namespace
