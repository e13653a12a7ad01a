// A fresh folder under the temporary folder for one test, removed with its content at the end.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define KV_TEST_PID _getpid()
#else
#include <unistd.h>
#define KV_TEST_PID getpid()
#endif

class ScratchDir {
public:
    // Named by the process and a count: test programs run side by side, and a test may need two.
    ScratchDir()
    {
        static int count = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("kvtest-" + std::to_string(KV_TEST_PID) + "-" + std::to_string(++count));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path() const { return (path_ / "").string(); }  // ends with a separator
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
