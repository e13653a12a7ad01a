// What a standard user can shape is never trusted by the elevated installer: keys of the journal it
// did not make admin-only itself, a program that only bears the host's name, a killed run's
// folders it cannot open; and the host runs again as whoever ran it.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <filesystem>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "hostenv/Rights.h"
#include "tests/support/Keys.h"
#include "tests/support/Tokens.h"

namespace {

std::string Log() { return ReadFileBytes(PackageLogPath()); }
std::string Logged() { return " /SuppressMsgBoxes \"/Log=" + PackageLogPath() + "\""; }

constexpr char kPackageKey[] = "SOFTWARE\\Marnholt\\Kavinto Package";


// The runs under the journal's key (their subkeys).
int Journals()
{
    UniqueKey runs;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPackageKey) + "\\Runs").c_str(), 0, KEY_READ | expect::kView,
                        runs.put()) != ERROR_SUCCESS)
        return 0;
    DWORD count = 0;
    ::RegQueryInfoKeyA(runs.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    return static_cast<int>(count);
}

// A key of the journal that anybody may change, made before the installer made it: the run
// neither puts a journal right nor keeps one; it changes nothing and says why.
TEST(Trust, JournalKeysOthersMayChangeRefuseTheRun)
{
    struct Case {
        const char* label;
        const char* packageKey;  // the SDDL of ...\Kavinto Package, made before the run
        const char* runsKey;     // of ...\Runs below it; nullptr: not made
        const char* said;
    };
    const Case cases[] = {
        {"the installer's key open to the users", "D:(A;OICI;KA;;;BU)(A;OICI;KA;;;BA)", nullptr,
         "Kavinto Package (others than administrators may change it)"},
        {"the installer's key owned by the users", "O:BUD:(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)", nullptr,
         "Kavinto Package (others than administrators may change it)"},
        {"the runs' key open to the users", "O:BAD:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)", "D:(A;OICI;KA;;;WD)",
         "Runs (others than administrators may change it)"},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install();
        WriteFileBytes(Sandbox::At("data\\a.kbl"), "old");
        {
            const UniqueKey planted = MakeKeyWithSecurity(HKEY_LOCAL_MACHINE, kPackageKey, c.packageKey);
            if (c.runsKey) MakeKeyWithSecurity(HKEY_LOCAL_MACHINE, std::string(kPackageKey) + "\\Runs", c.runsKey);
        }
        const std::string package = MakePackage({{"a.kbl", "", "new"}});
        const MachineState before = StateButTheLog(box);
        EXPECT_EQ(RunToEnd(package, "/Silent" + Logged()).exitCode, expect::kFailed);
        EXPECT_EQ(StateButTheLog(box), before);
        EXPECT_NE(Log().find(c.said), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Entry "), std::string::npos) << "nothing is read once the journal cannot be kept";
    }
}

// A program that only bears the host's name, running from another folder, is not the host: it is
// neither asked to close nor started again, and the run goes on as with no host running.
TEST(Trust, AProgramNamedLikeTheHostIsLeftAlone)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("elsewhere"));
    const std::string impostor = Sandbox::At("elsewhere\\kavinto.exe");
    std::filesystem::copy_file(BuildPath(KV_FAKEHOST_4_1_1), impostor);
    std::string line;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartProgram(impostor, line, Sandbox::At("elsewhere"), pi));
    const UniqueHandle thread(pi.hThread), process(pi.hProcess);
    for (int i = 0; i < 200 && ReadFileBytes(Sandbox::At("elsewhere\\host.log")) != "start\n"; ++i) ::Sleep(50);
    ASSERT_EQ(ReadFileBytes(Sandbox::At("elsewhere\\host.log")), "start\n");

    EXPECT_EQ(RunToEnd(MakePackage({{"a.kbl", "", "a"}}), "/Silent" + Logged()).exitCode, expect::kCompleted);
    EXPECT_NE(Log().find(", not running; it will be left alone"), std::string::npos) << Log();
    EXPECT_EQ(ReadFileBytes(Sandbox::At("elsewhere\\host.log")), "start\n");  // never asked to close
    DWORD impostorExit = 0;
    ::GetExitCodeProcess(process.get(), &impostorExit);
    EXPECT_EQ(::WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << impostorExit;
    EXPECT_TRUE(box.HostLog().empty()) << "the real host was started";
    ::TerminateProcess(process.get(), 0);
}

// The processes that run host\Kavinto.exe.
std::vector<DWORD> HostProcesses()
{
    std::vector<DWORD> found;
    const std::string exe = Sandbox::At("host\\") + expect::kHostExe;
    for (DWORD id = 4; id < 0x10000; id += 4) {
        const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process) continue;
        char path[MAX_PATH];
        DWORD length = MAX_PATH;
        DWORD exitCode = 0;
        if (::QueryFullProcessImageNameA(process.get(), 0, path, &length) && _stricmp(path, exe.c_str()) == 0 &&
            ::GetExitCodeProcess(process.get(), &exitCode) && exitCode == STILL_ACTIVE)
            found.push_back(id);
    }
    return found;
}

// The host closed for the run is started again as whoever ran it (here a user whose
// Administrators group is deny-only), never with the installer's rights.
TEST(Trust, TheHostRunsAgainAsItRan)
{
    Sandbox box;
    box.Install();
    const UniqueHandle user = StandardUserToken();
    ASSERT_TRUE(user);
    box.StartHost(user.get());
    ASSERT_EQ(HostProcesses().size(), 1u);
    ASSERT_FALSE(RunsAsAdministrator(HostProcesses()[0]));
    EXPECT_EQ(RunToEnd(MakePackage({{"a.kbl", "", "a"}}), "/Silent" + Logged()).exitCode, expect::kCompleted);
    EXPECT_EQ(box.WaitForHostLog({"start", "close", "start"}), (std::vector<std::string>{"start", "close", "start"}));
    const std::vector<DWORD> again = HostProcesses();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(RunsAsAdministrator(again[0])) << "the host was started again with the installer's rights";
    EXPECT_NE(Log().find("Host started again as it ran"), std::string::npos) << Log();
}

// A run killed while it stages leaves its journal; the next run cannot open the destination (a
// user holds it open): it is not taken for gone. That run changes nothing, keeps the journal and
// says what blocked it; once the folder is free, the run after it puts everything right.
TEST(Trust, AKilledRunThatCannotBePutRightKeepsItsJournal)
{
    Sandbox box;
    box.Install();
    MakeFolder(Sandbox::At("other"));
    WriteFileBytes(Sandbox::At("data\\a.kbl"), "old");
    std::vector<PackEntry> many;
    for (int i = 0; i < 3000; ++i) many.push_back({std::string("e").append(std::to_string(i)).append(".kbl"), "", std::string(1000, 'x')});
    const std::string killed = MakePackage(PackContent{"4", "many", many}, "many.exe");
    const std::string other = MakePackage(PackContent{"4", "other", {{"b.kbl", "", "b"}}}, "other.exe");

    std::string line = "\"" + killed + "\" /Silent /SuppressMsgBoxes";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(StartPackage(killed, line, pi));
    const UniqueHandle thread(pi.hThread), process(pi.hProcess);
    // Killed once it has made its staging folder, as a deployment tool's time limit would.
    std::string staging;
    for (int i = 0; i < 20000 && staging.empty(); ++i) {
        WIN32_FIND_DATAA found;
        const HANDLE search = ::FindFirstFileA(Sandbox::At("data\\~kvpak-*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            staging = found.cFileName;
            ::FindClose(search);
        } else {
            ::Sleep(1);
        }
    }
    ASSERT_FALSE(staging.empty());
    ::TerminateProcess(process.get(), 9);
    ::WaitForSingleObject(process.get(), 10000);
    ASSERT_EQ(Journals(), 1);

    {
        const UniqueFile held(::CreateFileA(Sandbox::At("data").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(RunToEnd(other, "/Silent \"/path=" + Sandbox::At("other\\") + "\"" + Logged()).exitCode, expect::kFailed);
    }
    EXPECT_NE(Log().find("could not be put right"), std::string::npos) << Log();
    EXPECT_NE(Log().find(Sandbox::At("data")), std::string::npos) << "the log names what blocked it:\n" << Log();
    EXPECT_EQ(Journals(), 1) << "the journal was dropped";
    EXPECT_TRUE(PathExists(Sandbox::At("data\\" + staging)));
    EXPECT_FALSE(PathExists(Sandbox::At("other\\b.kbl")));

    EXPECT_EQ(RunToEnd(other, "/Silent \"/path=" + Sandbox::At("other\\") + "\"" + Logged()).exitCode, expect::kCompleted);
    EXPECT_EQ(Journals(), 0);
    EXPECT_FALSE(PathExists(Sandbox::At("data\\" + staging)));
    EXPECT_EQ(ReadFileBytes(Sandbox::At("data\\a.kbl")), "old");
    EXPECT_EQ(ReadFileBytes(Sandbox::At("other\\b.kbl")), "b");
}

}  // namespace
