// A fresh folder under the temporary folder for one test, removed with its content at the end.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

class ScratchDir {
public:
    // Named by the test and a count within it, so that a death test's child process, which runs
    // the test's body again up to its statement, finds the folders its parent made.
    ScratchDir()
    {
        static const ::testing::TestInfo* test = nullptr;
        static int count = 0;
        const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
        if (now != test) count = 0;
        test = now;
        std::string name = "kvtest-" + std::string(now ? now->test_suite_name() : "none") + "-" +
                           (now ? now->name() : "none") + "-" + std::to_string(++count);
        std::replace(name.begin(), name.end(), '/', '-');  // parameterized names
        path_ = std::filesystem::temp_directory_path() / name;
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
