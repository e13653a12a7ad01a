// Helpers of the host-environment tests: fixture paths, scratch folders (ScratchDir.h), the host log.
#pragma once

#include <windows.h>

#include "tests/support/ScratchDir.h"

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

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
