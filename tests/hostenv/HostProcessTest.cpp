// Host process control against the stand-in host: finding, closing and starting it.
#include "hostenv/HostProcess.h"

#include "TestSupport.h"
#include "common/Unique.h"
#include "hostenv/HostNames.h"

#include <gtest/gtest.h>

#include <filesystem>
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

bool WaitUntilNotRunning(const char* name, DWORD timeoutMs)
{
    DWORD start = ::GetTickCount();
    while (IsProcessRunning(name)) {
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
    return true;
}

// A started stand-in host, ended at the latest when the test ends.
class RunningHost {
public:
    explicit RunningHost(const std::string& exePath)
    {
        std::string folder = exePath.substr(0, exePath.find_last_of('\\') + 1);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessA(exePath.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                              &info)) {
            ADD_FAILURE() << "cannot start " << exePath << ", error " << ::GetLastError();
            return;
        }
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
    }
    ~RunningHost()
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

TEST(IsProcessRunning, FindsTheHostByImageNameWhateverTheCase)
{
    ASSERT_FALSE(IsProcessRunning(host::kProcessName)) << "a host is already running";
    ScratchDir folder;
    {
        RunningHost running(PlaceHost(folder, "KAVINTO.EXE"));
        ASSERT_TRUE(WaitForLog(folder, "start\n", kStartWaitMs));
        EXPECT_TRUE(IsProcessRunning("kavinto.exe"));
        EXPECT_TRUE(IsProcessRunning("Kavinto.Exe"));
        EXPECT_TRUE(IsProcessRunning("C:\\Program Files\\Kavinto\\kavinto.exe"));  // folder part dropped
        EXPECT_TRUE(IsProcessRunning("C:kavinto.exe"));
        EXPECT_FALSE(IsProcessRunning("kavinto.exe\\"));  // an empty process name
        EXPECT_FALSE(IsProcessRunning("kavinto"));
        EXPECT_FALSE(IsProcessRunning("avinto.exe"));
    }
    EXPECT_TRUE(WaitUntilNotRunning(host::kProcessName, kEndWaitMs));
}

TEST(IsProcessRunning, ALongerImageNameDoesNotCount)
{
    ScratchDir folder;
    RunningHost running(PlaceHost(folder, "kavinto.exe2.exe"));
    ASSERT_TRUE(WaitForLog(folder, "start\n", kStartWaitMs));
    EXPECT_TRUE(IsProcessRunning("kavinto.exe2.exe"));
    EXPECT_FALSE(IsProcessRunning("kavinto.exe"));
}

TEST(CloseHostWindow, ClosesTheHost)
{
    ScratchDir folder;
    RunningHost running(PlaceHost(folder, "kavinto.exe"));
    ASSERT_TRUE(WaitForLog(folder, "start\n", kStartWaitMs));
    ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
    CloseHostWindow();
    EXPECT_TRUE(running.Ended(2000));
    EXPECT_EQ(ReadText(folder.Path() + "host.log"), "start\nclose\n");
}

TEST(CloseHostWindow, LeavesAHostThatRefusesRunning)
{
    ScratchDir folder;
    { std::ofstream(folder.Path() + "ignore-close"); }
    RunningHost running(PlaceHost(folder, "kavinto.exe"));
    ASSERT_TRUE(WaitForLog(folder, "start\n", kStartWaitMs));
    ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
    CloseHostWindow();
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
    CloseHostWindow();
    DWORD elapsed = ::GetTickCount() - start;
    ::SetEvent(releaseWindow.get());
    stuck.join();
    EXPECT_LT(elapsed, 4000u);  // bounded by the 2000 ms timeout, with room for a slow machine
}

TEST(StartHost, StartsKavintoExeInTheHostFolderNotAPlantedOne)
{
    ScratchDir hostFolder, planted;
    PlaceHost(hostFolder, host::kExecutableName);
    PlaceHost(planted, host::kProcessName);
    char previous[MAX_PATH];
    DWORD length = ::GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryA(planted.Path().c_str()));

    const std::optional<std::string> executable = HostExecutable(hostFolder.Path());
    ASSERT_TRUE(executable);
    StartHost(*executable);
    bool started = WaitForLog(hostFolder, "start\n", kStartWaitMs);
    ::SetCurrentDirectoryA(std::string(previous, length).c_str());
    ASSERT_TRUE(started);
    EXPECT_FALSE(std::filesystem::exists(planted.Path() + "host.log"));

    ASSERT_TRUE(WaitForHostWindow(kStartWaitMs));
    CloseHostWindow();
    EXPECT_TRUE(WaitForLog(hostFolder, "start\nclose\n", kEndWaitMs));
    EXPECT_TRUE(WaitUntilNotRunning(host::kProcessName, kEndWaitMs));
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
