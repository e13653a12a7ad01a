// Helpers of the host-environment tests: fixture paths, throwaway folders, the host log.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// The folder of the running test executable, with a trailing backslash.
inline std::string ExeFolder()
{
    char path[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The stand-in host builds sit in the sibling folder of the test executables.
inline std::string FakeHostPath(const char* target)
{
    return ExeFolder() + "..\\fakehost\\" + target + ".exe";
}

// A new empty folder under the temporary folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder()
    {
        char base[MAX_PATH];
        DWORD length = ::GetTempPathA(MAX_PATH, base);
        static int counter = 0;
        path_ = std::string(base, length) + "kvhostenv-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++counter) + "\\";
        std::filesystem::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }  // ends with a backslash

private:
    std::string path_;
};

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
