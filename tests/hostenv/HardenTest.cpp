// DLL search hardening, in a process of its own because it changes the search for the whole process.
#include "hostenv/Misc.h"

#include "TestSupport.h"
#include "common/Unique.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(HardenDllSearch, TheCurrentFolderIsNoLongerSearched)
{
    ScratchDir planted;
    // The copy bears a new name, so a load of Planted.dll cannot be met by the PlantedProbe.dll it
    // was made from.
    std::filesystem::copy_file(ExeFolder() + "PlantedProbe.dll", planted.Path() + "Planted.dll");
    char previous[MAX_PATH];
    DWORD length = ::GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryA(planted.Path().c_str()));

    // The temporary ends with its statement, so the load after hardening has to search again
    // instead of finding the module still in the process.
    bool loadedBefore = UniqueLibrary(::LoadLibraryA("Planted.dll")).get() != nullptr;
    HardenDllSearch();
    bool loadedAfter = UniqueLibrary(::LoadLibraryA("Planted.dll")).get() != nullptr;
    // A system library must still load, or a search broken altogether would pass as hardened.
    bool systemLoads = UniqueLibrary(::LoadLibraryA("version.dll")).get() != nullptr;
    ::SetCurrentDirectoryA(std::string(previous, length).c_str());

    EXPECT_TRUE(loadedBefore) << "the fixture must be loadable from the current folder at first";
    EXPECT_FALSE(loadedAfter);
    EXPECT_TRUE(systemLoads);
}

}  // namespace
