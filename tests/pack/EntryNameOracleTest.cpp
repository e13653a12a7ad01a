// Entry names against the system's own path rules: each name is handed to CreateFileA below a fresh
// folder, as the original design handed it, and the file the system made must be the one EntryPath
// names. A name the rules refuse must be one CreateFileA fails on, or one of the faults the
// installer mends (a device, a NUL byte or bytes that are no text, a name that leaves the folder),
// which are never handed to the system here.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Unique.h"
#include "pack/EntryName.h"
#include "safefile/NativePath.h"
#include "tests/support/ScratchDir.h"

namespace {
constexpr unsigned kShiftJis = 932;

// The folder's files and folders below it, as relative paths. Through "\\?\" paths: Win32 names
// would lose the dot or blank at the end of "d." and "d ".
void ListBelow(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& found)
{
    WIN32_FIND_DATAW data;
    const std::wstring pattern = root + (relative.empty() ? L"" : relative + L"\\") + L"*";
    UniqueFind find(::FindFirstFileW(pattern.c_str(), &data));
    if (!find) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        found.push_back(path);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListBelow(root, path, found);
    } while (::FindNextFileW(find.get(), &data));
}

std::vector<std::wstring> Listing(const std::wstring& root)
{
    std::vector<std::wstring> found;
    ListBelow(root, L"", found);
    std::sort(found.begin(), found.end());
    return found;
}

// CreateFileA turns the name into UTF-16 with the ANSI code page's table and no check. For another
// code page the same conversion stands in for a system whose ANSI code page it is (under Wine with
// a Japanese locale, CreateFileA makes the same names).
bool CreateAsTheSystem(const std::string& folder, const std::string& name, unsigned codePage, DWORD& error)
{
    if (codePage == kAnsiCodePage) {
        UniqueFile file(::CreateFileA((folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD lastError = ::GetLastError();
        error = file ? 0 : lastError;
        return static_cast<bool>(file);
    }
    std::wstring wideName(name.size(), L'\0');
    const int n = ::MultiByteToWideChar(codePage, 0, name.data(), static_cast<int>(name.size()), wideName.data(),
                                        static_cast<int>(wideName.size()));
    wideName.resize(static_cast<size_t>(std::max(n, 0)));
    const std::wstring path = WidePath(folder) + wideName;
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD lastError = ::GetLastError();
    error = file ? 0 : lastError;
    return static_cast<bool>(file);
}

bool IsMended(NameProblem problem)
{
    return problem == NameProblem::Device || problem == NameProblem::NotText || problem == NameProblem::LeavesFolder;
}

struct OracleCase {
    std::string name;
    unsigned codePage = kAnsiCodePage;
};

TEST(EntryNameOracle, TheFileWrittenIsTheOneCreateFileAMakes)
{
    ScratchDir scratch;
    const std::string folder = scratch.Path();
    const std::wstring root = L"\\\\?\\" + FullPath(WidePath(folder));
    // The folders the names lead into, among them ones Win32 cannot make. U+8868 is Shift-JIS 955C,
    // whose trail byte is the backslash.
    const wchar_t* const folders[] = {L"d", L"d.", L"d ", L"d. ", L"\u8868"};
    for (const wchar_t* made : folders) ASSERT_TRUE(::CreateDirectoryW((root + made).c_str(), nullptr));
    const std::vector<std::wstring> before = Listing(root);

    const std::string longPart(kMaxEntryPartLength, 'n');
    const OracleCase cases[] = {
        {"a.kbl"}, {"d\\e.kbl"}, {"d/e.kbl"}, {"h..kbl"}, {" j.kbl"}, {"..a.kbl"}, {".kbl"}, {"a .kbl"},
        {"Fran\xE7" "ais.kbl"}, {"COM\xB9" "0.kbl"}, {"nullify.kbl"},
        // Dots and blanks at the end, empty and "." parts.
        {"a.kbl."}, {"b.kbl "}, {"c.kbl. ."}, {"k.kbl...  "}, {"d\\x. "}, {"d\\\\e.kbl"}, {"d//e.kbl"},
        {"d.\\f.kbl"}, {"d..\\m.kbl"}, {"d \\g.kbl"}, {"d. \\n.kbl"}, {".\\p.kbl"}, {"d\\.\\o.kbl"}, {"t.kbl\\."},
        // Refused: CreateFileA fails on them too.
        {"x\\"}, {"d\\"}, {"..."}, {" "}, {"d\\...\\q.kbl"}, {"d\\ \\s.kbl"}, {"d\\.. \\y.kbl"}, {". .\\w.kbl"}, {"."}, {""},
        {"a?.kbl"}, {"a*b.kbl"}, {"<a>.kbl"}, {"a|b.kbl"}, {"\"a\".kbl"}, {"a\x01.kbl"},
        {longPart + "n"}, {longPart + "\\abcd"},
        // Refused, mended: never handed to the system.
        {"nul.kbl"}, {"COM1"}, {"..\\a.kbl"}, {"d\\..\\r.kbl"}, {"a.kbl:s"}, {std::string("e.exe\0.kbl", 10)},
        {"a\x81.kbl"},
        // A double-byte code page: a trail byte that is a backslash, end-user-defined characters,
        // bytes that are no character.
        {"\x95\\.kbl..", kShiftJis}, {"\x95\\.\\a.kbl", kShiftJis}, {"\xF0\x40.kbl", kShiftJis},
        {"d\\\xF9\xFC.kbl.", kShiftJis}, {"a\xFF.kbl", kShiftJis}, {"a\x81:b.kbl", kShiftJis},
    };
    for (const OracleCase& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\", code page " + std::to_string(c.codePage));
        const NameProblem problem = CheckEntryName(c.name, c.codePage);
        if (IsMended(problem)) continue;
        DWORD error = 0;
        const bool made = CreateAsTheSystem(folder, c.name, c.codePage, error);
        std::vector<std::wstring> now = Listing(root);
        std::vector<std::wstring> added;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
        for (const std::wstring& path : added) ::DeleteFileW((root + path).c_str());
        if (problem == NameProblem::None) {
            EXPECT_TRUE(made) << "error " << error;
            EXPECT_EQ(added, std::vector<std::wstring>{EntryPath(c.name, c.codePage)});
        } else {
            EXPECT_FALSE(made) << Describe(problem);
            EXPECT_TRUE(added.empty());
        }
    }
    // The folders Win32 cannot name go through "\\?\" too.
    for (const wchar_t* made : folders) EXPECT_TRUE(::RemoveDirectoryW((root + made).c_str()));
}
}  // namespace
