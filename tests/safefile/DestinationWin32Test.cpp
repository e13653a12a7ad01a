// Writing entries into a folder on Win32, where the installer's runs cannot reach: what appears at
// a final name between staging and commit, and names given twice. (Links and the rest are met by
// the installer's end-to-end tests.)
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TestUtil.h"
#include "safefile/Destination.h"

namespace {

namespace fs = std::filesystem;

void Write(Destination& d, const std::wstring& relative, const std::string& data)
{
    ByteSink& sink = d.Stage(relative);
    sink.Write(data.data(), data.size());
}

// The names in a folder, for "nothing else was left there".
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DestinationWin32, WhatAppearsAtAFinalNameAfterStagingIsMetAtCommit)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> plant;  // at c.kbl, once everything is staged
        bool commits;
    };
    const Case cases[] = {
        // A file of the folder is moved aside like any file that was there, and comes back.
        {"a plain file", [](const fs::path& c) { WriteFileBytes(c.string(), "planted"); }, true},
        // Anything else is never moved or replaced: the commit fails and puts everything back.
        {"a folder", [](const fs::path& c) { fs::create_directory(c); }, false},
        {"a read-only file",
         [](const fs::path& c) {
             WriteFileBytes(c.string(), "planted");
             ::SetFileAttributesW(c.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir scratch;
        const fs::path dest = scratch.File("dest");
        fs::create_directories(dest / "Sub");
        WriteFileBytes((dest / "a.kbl").string(), "old a");
        {
            Destination d(dest.wstring(), {});
            Write(d, L"a.kbl", "new a");
            Write(d, L"Sub\\b.kbl", "new b");
            Write(d, L"c.kbl", "new c");
            c.plant(dest / "c.kbl");
            if (c.commits) {
                d.Commit();
                EXPECT_EQ(ReadFileBytes((dest / "c.kbl").string()), "new c");
                d.Rollback();
            } else {
                EXPECT_THROW(d.Commit(), FileCreateError);
                EXPECT_EQ(d.FailedEntry(), 2u);
            }
        }
        EXPECT_EQ(ReadFileBytes((dest / "a.kbl").string()), "old a");
        EXPECT_EQ(Names(dest / "Sub"), std::vector<std::string>{});
        EXPECT_EQ(Names(dest), (std::vector<std::string>{"Sub", "a.kbl", "c.kbl"}));
        if (fs::is_regular_file(dest / "c.kbl")) {
            ::SetFileAttributesW((dest / "c.kbl").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
            EXPECT_EQ(ReadFileBytes((dest / "c.kbl").string()), "planted");
        }
    }
}

TEST(DestinationWin32, ANameGivenTwiceEndsWithTheLaterEntryAndNoStagedFile)
{
    ScratchDir scratch;
    const fs::path dest = scratch.File("dest");
    fs::create_directories(dest);
    {
        Destination d(dest.wstring(), {});
        Write(d, L"a.kbl", "first a");
        Write(d, L"A.KBL", "second a");  // the same name to the system
        d.Commit();
        d.Finish();
    }
    // One file, spelt as the later entry spells it.
    EXPECT_EQ(Names(dest), std::vector<std::string>{"A.KBL"});
    EXPECT_EQ(ReadFileBytes((dest / "A.KBL").string()), "second a");
}

}  // namespace
