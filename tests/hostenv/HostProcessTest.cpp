// Host process control against the stand-in host: finding, closing and starting it.
#include "hostenv/HostProcess.h"

#include "TestSupport.h"
#include "common/Unique.h"
#include "hostenv/HostNames.h"
#include "hostenv/Rights.h"
#include "tests/support/Tokens.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr DWORD kStartWaitMs = 30000;  // a first Wine process can be slow to come up
constexpr DWORD kEndWaitMs = 10000;

std::string PlaceHost(const ScratchDir& folder, const char* name)
{
    std::string path = folder.Path() + name;
    std::filesystem::copy_file(FakeHostPath("FakeHost_4_1_1"), path);
    return path;
}

// Waits until the host log of the folder holds exactly the lines given.
bool WaitForLog(const ScratchDir& folder, const std::string& want, DWORD timeoutMs)
{
    DWORD start = ::GetTickCount();
    while (ReadText(folder.Path() + "host.log") != want) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

bool WaitForHostWindow(DWORD timeoutMs)
{
    DWORD start = ::GetTickCount();
    while (!::FindWindowA(nullptr, host::kMainWindowTitle)) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

bool WaitUntilNotRunning(const std::string& executable, DWORD timeoutMs)
{
    DWORD start = ::GetTickCount();
    while (FindHostProcess(executable)) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

// A started stand-in host, ended at the latest when the test ends; with a token, started as that
// token's user.
class StartedHost {
public:
    explicit StartedHost(const std::string& exePath, HANDLE token = nullptr)
    {
        std::string folder = exePath.substr(0, exePath.find_last_of('\\') + 1);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const BOOL started = token ? ::CreateProcessAsUserA(token, exePath.c_str(), nullptr, nullptr, nullptr, FALSE, 0,
                                                            nullptr, folder.c_str(), &startup, &info)
                                   : ::CreateProcessA(exePath.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                                      folder.c_str(), &startup, &info);
        if (!started) {
            const DWORD error = ::GetLastError();
            ADD_FAILURE() << "cannot start " << exePath << ", error " << error;
            return;
        }
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
    }
    ~StartedHost()
    {
        if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.get(), 1);
            ::WaitForSingleObject(process_.get(), kEndWaitMs);
        }
    }
    bool Ended(DWORD timeoutMs) const { return ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0; }

private:
    UniqueHandle process_;
};

// The host is the process whose image is the host's executable: by its full path, whatever the case
// of its letters. A program that only bears its name, elsewhere, is not the host.
TEST(FindHostProcess, FindsTheHostByItsImagesFullPathOnly)
{
    ScratchDir hostFolder, elsewhere;
    const std::string executable = hostFolder.Path() + host::kExecutableName;
    ASSERT_FALSE(FindHostProcess(executable)) << "a host is already running";
    {
        StartedHost impostor(PlaceHost(elsewhere, host::kProcessName));
        ASSERT_TRUE(WaitForLog(elsewhere, "start\n", kStartWaitMs));
        EXPECT_FALSE(FindHostProcess(executable)) << "a program named like the host, elsewhere";
        EXPECT_TRUE(FindHostProcess(elsewhere.Path() + host::kProcessName));  // it is found at its own path
        StartedHost running(PlaceHost(hostFolder, "KAVINTO.EXE"));
        ASSERT_TRUE(WaitForLog(hostFolder, "start\n", kStartWaitMs));
        std::string upper = executable;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& path : {executable, upper}) {
            const std::optional<HostProcess> found = FindHostProcess(path);
            ASSERT_TRUE(found) << path;
            EXPECT_TRUE(found->token) << "its token is kept to start it again";
        }
        EXPECT_FALSE(FindHostProcess(hostFolder.Path() + "Kavinto"));
    }
    EXPECT_TRUE(WaitUntilNotRunning(executable, kEndWaitMs));
}

// Only the host's own window is asked to close: another program's window of the same title stays.
TEST(CloseHostWindow, ClosesTheHostAndNoOtherWindowOfItsTitle)
{
    ScratchDir hostFolder, elsewhere;
    StartedHost impostor(PlaceHost(elsewhere, host::kProcessName));
    StartedHost running(PlaceHost(hostFolder, host::kExecutableName));
    ASSERT_TRUE(WaitForLog(elsewhere, "start\n", kStartWaitMs));
    ASSERT_TRUE(WaitForLog(hostFolder, "start\n", kStartWaitMs));
    ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
    const std::optional<HostProcess> found = FindHostProcess(hostFolder.Path() + host::kExecutableName);
    ASSERT_TRUE(found);
    CloseHostWindow(*found);
    EXPECT_TRUE(running.Ended(2000));
    EXPECT_EQ(ReadText(hostFolder.Path() + "host.log"), "start\nclose\n");
    EXPECT_FALSE(impostor.Ended(500));
    EXPECT_EQ(ReadText(elsewhere.Path() + "host.log"), "start\n");
}

TEST(CloseHostWindow, LeavesAHostThatRefusesRunning)
{
    ScratchDir folder;
    { std::ofstream(folder.Path() + "ignore-close"); }
    StartedHost running(PlaceHost(folder, "kavinto.exe"));
    ASSERT_TRUE(WaitForLog(folder, "start\n", kStartWaitMs));
    ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
    const std::optional<HostProcess> found = FindHostProcess(folder.Path() + "kavinto.exe");
    ASSERT_TRUE(found);
    CloseHostWindow(*found);
    EXPECT_TRUE(WaitForLog(folder, "start\nclose-ignored\n", kEndWaitMs));
    EXPECT_FALSE(running.Ended(0));
}

// A window whose thread never handles its messages: the close request gives up after its timeout.
TEST(CloseHostWindow, ReturnsFromAWindowThatDoesNotAnswer)
{
    HANDLE created = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    UniqueHandle windowReady(created);
    HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    UniqueHandle releaseWindow(release);
    std::thread stuck([&] {
        HWND window = ::CreateWindowExA(0, "STATIC", host::kMainWindowTitle, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
        ::SetEvent(windowReady.get());
        ::WaitForSingleObject(releaseWindow.get(), INFINITE);  // pumps no messages meanwhile
        ::DestroyWindow(window);
    });
    ::WaitForSingleObject(windowReady.get(), INFINITE);

    DWORD start = ::GetTickCount();
    HostProcess self;
    self.id = ::GetCurrentProcessId();  // the window is this process's own
    CloseHostWindow(self);
    DWORD elapsed = ::GetTickCount() - start;
    ::SetEvent(releaseWindow.get());
    stuck.join();
    EXPECT_LT(elapsed, 4000u);  // bounded by the 2000 ms timeout, with room for a slow machine
}

// The host closed for a run is started again as it ran: with its own token (here one whose
// Administrators group is deny-only, as a user's who was not elevated), in its own folder, whatever
// folder is current; never with the installer's rights. Without a token it is not started at all.
TEST(StartHost, StartsTheHostAgainAsItRanInItsOwnFolder)
{
    ScratchDir hostFolder, planted;
    const std::string executable = PlaceHost(hostFolder, host::kExecutableName);
    PlaceHost(planted, host::kProcessName);
    std::optional<HostProcess> found;
    {
        const UniqueHandle user = StandardUserToken();
        ASSERT_TRUE(user);
        StartedHost running(executable, user.get());
        ASSERT_TRUE(WaitForLog(hostFolder, "start\n", kStartWaitMs));
        found = FindHostProcess(executable);
        ASSERT_TRUE(found && found->token);
        EXPECT_FALSE(RunsAsAdministrator(found->id));
        ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
        CloseHostWindow(*found);
        ASSERT_TRUE(running.Ended(kEndWaitMs));
    }
    char previous[MAX_PATH];
    DWORD length = ::GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryA(planted.Path().c_str()));
    const Status started = StartHost(*found, executable);
    ::SetCurrentDirectoryA(std::string(previous, length).c_str());
    ASSERT_TRUE(started.Ok()) << started.Text();
    ASSERT_TRUE(WaitForLog(hostFolder, "start\nclose\nstart\n", kStartWaitMs));
    EXPECT_FALSE(std::filesystem::exists(planted.Path() + "host.log"));
    const std::optional<HostProcess> again = FindHostProcess(executable);
    ASSERT_TRUE(again);
    EXPECT_FALSE(RunsAsAdministrator(again->id)) << "started again with the installer's rights";
    ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
    CloseHostWindow(*again);
    EXPECT_TRUE(WaitUntilNotRunning(executable, kEndWaitMs));

    const HostProcess withoutToken;
    EXPECT_EQ(StartHost(withoutToken, executable).Code(), static_cast<unsigned long>(ERROR_NO_TOKEN));
    ::Sleep(500);
    EXPECT_EQ(ReadText(hostFolder.Path() + "host.log"), "start\nclose\nstart\nclose\n");
}

// Only a full path names the host: anything else would be looked up in the current folder.
TEST(HostExecutable, OnlyFromAFullPath)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"C:\\Program Files\\Kavinto\\", "C:\\Program Files\\Kavinto\\Kavinto.exe"},
        {"C:\\Program Files\\Kavinto", "C:\\Program Files\\Kavinto\\Kavinto.exe"},  // the separator added
        {"d:\\", "d:\\Kavinto.exe"},
        {"\\\\server\\share\\Kavinto\\", "\\\\server\\share\\Kavinto\\Kavinto.exe"},
        {"", std::nullopt},
        {"Kavinto\\", std::nullopt},
        {".\\", std::nullopt},
        {"C:Kavinto\\", std::nullopt},   // relative to the current folder of drive C
        {"\\Kavinto\\", std::nullopt},   // relative to the current drive
        {"\\\\\\bad\\", std::nullopt},
    };
    for (const auto& [folder, want] : cases) EXPECT_EQ(HostExecutable(folder), want) << folder;
}

}  // namespace
