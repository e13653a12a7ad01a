// Reading string values by their type, and the destination the host key gives, in the real registry.
#include "hostenv/HostKey.h"

#include "common/Unique.h"
#include "hostenv/HostNames.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::literals;

namespace {

// Keys of HKEY_LOCAL_MACHINE in the view a 32-bit program sees, where the shipped stub looks.
UniqueKey CreateKey(HKEY root, const std::string& path, REGSAM view = KEY_WOW64_32KEY)
{
    // RegCreateKeyExA opens the key when it exists and makes missing parents on the way, so a
    // repeated call keeps the values already there. On failure the test is marked failed and the
    // returned key is null.
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << path;
    return UniqueKey(key);
}

// The size passed is that of the view, so a terminating NUL counts only when the caller puts it
// into the data. A failed assertion leaves this helper only; the calling test goes on.
void SetValue(HKEY key, const char* name, DWORD type, std::string_view data)
{
    ASSERT_EQ(::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS)
        << name;
}

// A throwaway key of its own under HKEY_CURRENT_USER.
class StringValueTest : public ::testing::Test {
protected:
    void SetUp() override { key_ = CreateKey(HKEY_CURRENT_USER, path_); }
    void TearDown() override
    {
        // The handle is closed before the tree is deleted, since a deleted key lingers while a
        // handle to it is open.
        key_.reset();
        ::RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    // The process id in the name keeps test runs at the same time out of each other's values.
    std::string path_ = "Software\\KavintoTests\\hostenv-" + std::to_string(::GetCurrentProcessId());
    UniqueKey key_;
};

// One value to write and the text expected back; the cases that must fail leave the text null and
// never compare it.
struct StringCase {
    const char* name;
    DWORD type;
    // A view, because the data may hold NULs: "abc\0def\0"sv is eight bytes, where a plain C
    // string would stop after three.
    std::string_view data;
    const char* want;
};

const StringCase kReadable[] = {
    {"Plain", REG_SZ, "C:\\Host\\\0"sv, "C:\\Host\\"},
    {"Expandable", REG_EXPAND_SZ, "%SystemRoot%\\Kv\0"sv, "%SystemRoot%\\Kv"},  // not expanded
    {"EmbeddedNul", REG_SZ, "abc\0def\0"sv, "abc"},
    {"NoTerminator", REG_SZ, "abc"sv, "abc"},
    {"OnlyNul", REG_SZ, "\0"sv, ""},
    {"Empty", REG_SZ, ""sv, ""},
    {"EmptyNumber", REG_DWORD, ""sv, ""},  // empty data reads as "" whatever the type
    {"EmptyBinary", REG_BINARY, ""sv, ""},
    {"Latin1", REG_SZ, "D\xE9j\xE0\0"sv, "D\xE9j\xE0"},
};

TEST_F(StringValueTest, ReadsStringsUpToTheFirstNul)
{
    for (const StringCase& c : kReadable) SetValue(key_.get(), c.name, c.type, c.data);
    for (const StringCase& c : kReadable) EXPECT_EQ(*ReadStringValue(key_.get(), c.name), c.want) << c.name;
    // A missing value is no failure: it reads as "", just like an empty one.
    EXPECT_EQ(*ReadStringValue(key_.get(), "Missing"), "");
}

TEST_F(StringValueTest, OtherTypesFailWithThePlatformText)
{
    const StringCase kUnreadable[] = {
        {"Number", REG_DWORD, "\x01\0\0\0"sv, nullptr},
        {"Binary", REG_BINARY, "C:\\\0"sv, nullptr},
        {"MultiString", REG_MULTI_SZ, "C:\\\0D:\\\0\0"sv, nullptr},
    };
    for (const StringCase& c : kUnreadable) {
        SetValue(key_.get(), c.name, c.type, c.data);
        const Result<std::string> read = ReadStringValue(key_.get(), c.name);
        ASSERT_FALSE(read.Ok()) << c.name << " read without an error";
        EXPECT_EQ(read.Failure().Kind(), Fault::RegistryType);
        // The literal is split after \xE9 because a hex escape takes in every hex digit that
        // follows, and the "e" of "es" is one.
        EXPECT_EQ(read.Failure().Text(), "Type de donn\xE9"s "es incorrect pour '" + c.name + "'");
    }
}

// The fixed host key itself, in this test run's own Wine prefix.
class HostKeyTest : public ::testing::Test {
protected:
    // Cleared before each test as well as after, so a key left by an interrupted run cannot decide
    // a result.
    void SetUp() override { DeleteHostKey(); }
    void TearDown() override { DeleteHostKey(); }
    static void DeleteHostKey()
    {
        // The tests write to both views, so both are cleared. Where the two are one, the second
        // pass finds nothing left to delete.
        for (REGSAM view : {REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
            HKEY software = nullptr;
            if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS)
                continue;
            ::RegDeleteTreeA(software, "Marnholt\\Kavinto");
            ::RegCloseKey(software);
        }
    }
    // Whether this system keeps a 32-bit view apart from the native one (64-bit Windows).
    static bool TwoViews()
    {
        // The probe is made in the 64-bit view and looked for in the 32-bit one: failing to open
        // it there means the views are apart.
        constexpr char kProbe[] = "SOFTWARE\\KavintoViewProbe";
        CreateKey(HKEY_LOCAL_MACHINE, kProbe, KEY_WOW64_64KEY);
        HKEY seen = nullptr;
        const bool apart = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProbe, 0, KEY_READ | KEY_WOW64_32KEY, &seen) != ERROR_SUCCESS;
        if (seen) ::RegCloseKey(seen);
        ::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kProbe, KEY_WOW64_64KEY, 0);
        return apart;
    }
};

struct HostKeyCase {
    const char* what;
    bool keyExists;
    const char* path;      // "Path" value, nullptr: not written
    const char* dataPath;  // "DataPath" value, nullptr: not written
    std::optional<std::string> pathParam;
    bool winlogon;
    const char* wantTarget;
};

// With the key present, winlogon comes first and gives Path plus "Winlogon\", then the parameter,
// then DataPath. Without the key winlogon changes nothing, and the target is the parameter or "".
// DataPath is taken as it stands: "C:\Data" gets no backslash.
const HostKeyCase kHostKeyCases[] = {
    {"no key, no parameter", false, nullptr, nullptr, std::nullopt, false, ""},
    {"no key, parameter", false, nullptr, nullptr, "D:\\P\\", false, "D:\\P\\"},
    {"no key, winlogon keeps the parameter", false, nullptr, nullptr, "D:\\P\\", true, "D:\\P\\"},
    {"no key, winlogon alone", false, nullptr, nullptr, std::nullopt, true, ""},
    {"DataPath as stored", true, "C:\\Kv\\", "C:\\Data", std::nullopt, false, "C:\\Data"},
    {"parameter before DataPath", true, "C:\\Kv\\", "C:\\Data\\", "D:\\P\\", false, "D:\\P\\"},
    {"winlogon replaces the parameter", true, "C:\\Kv\\", "C:\\Data\\", "D:\\P\\", true, "C:\\Kv\\Winlogon\\"},
    {"winlogon without parameter", true, "C:\\Kv\\", "C:\\Data\\", std::nullopt, true, "C:\\Kv\\Winlogon\\"},
    {"no DataPath", true, "C:\\Kv\\", nullptr, std::nullopt, false, ""},
    {"no Path, winlogon", true, nullptr, "C:\\Data\\", std::nullopt, true, "Winlogon\\"},
};

TEST_F(HostKeyTest, DecidesTheDestination)
{
    for (const HostKeyCase& c : kHostKeyCases) {
        SCOPED_TRACE(c.what);
        // Each row starts without the key, because values survive from the row before: "no
        // DataPath" would otherwise still find the "C:\Data\" of "winlogon without parameter".
        DeleteHostKey();
        if (c.keyExists) {
            UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, host::kHostKey);
            // Appending '\0' makes the terminator part of the string's size, so it is written with
            // the value.
            if (c.path) SetValue(key.get(), host::kPathValue, REG_SZ, std::string(c.path) + '\0');
            if (c.dataPath) SetValue(key.get(), host::kDataPathValue, REG_SZ, std::string(c.dataPath) + '\0');
        }
        const Result<HostFolders> folders = ReadHostKey(c.pathParam, c.winlogon);
        ASSERT_TRUE(folders.Ok()) << folders.Failure().Text();
        EXPECT_EQ(folders->keyOpened, c.keyExists);
        EXPECT_EQ(folders->hostFolder, c.path ? c.path : "");
        EXPECT_EQ(folders->targetFolder, c.wantTarget);
    }
}

TEST_F(HostKeyTest, AValueOfTheWrongTypeFailsOnlyWhenItIsRead)
{
    UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, host::kHostKey);
    SetValue(key.get(), host::kPathValue, REG_SZ, "C:\\Kv\\\0"sv);
    SetValue(key.get(), host::kDataPathValue, REG_BINARY, "C:\\\0"sv);
    // With neither a parameter nor winlogon the target has to come from DataPath, so its binary
    // type surfaces as the failure.
    EXPECT_EQ(ReadHostKey(std::nullopt, false).Failure().Kind(), Fault::RegistryType);
    EXPECT_EQ(ReadHostKey("D:\\P\\", false)->targetFolder, "D:\\P\\");  // DataPath is then not read

    // Path is replaced by a number. The same parameter that got round the bad DataPath does not
    // help here, because Path is read even when the parameter decides the target.
    SetValue(key.get(), host::kPathValue, REG_DWORD, "\x01\0\0\0"sv);
    EXPECT_EQ(ReadHostKey("D:\\P\\", false).Failure().Kind(), Fault::RegistryType);
}

// The host key is read where the shipped 32-bit stub reads it: in the 32-bit view. A key in the
// native view alone is no host on 64-bit Windows (on 32-bit Windows the two are one).
TEST_F(HostKeyTest, IsReadInThe32BitView)
{
    {
        UniqueKey native = CreateKey(HKEY_LOCAL_MACHINE, host::kHostKey, KEY_WOW64_64KEY);
        SetValue(native.get(), host::kPathValue, REG_SZ, "C:\\Native\\\0"sv);
    }
    const Result<HostFolders> nativeOnly = ReadHostKey(std::nullopt, false);
    ASSERT_TRUE(nativeOnly.Ok());
    // With two views the native key must stay unseen; with one view it is the very key being read,
    // so it opens.
    EXPECT_EQ(nativeOnly->keyOpened, !TwoViews());
    {
        UniqueKey view32 = CreateKey(HKEY_LOCAL_MACHINE, host::kHostKey, KEY_WOW64_32KEY);
        SetValue(view32.get(), host::kPathValue, REG_SZ, "C:\\Kv32\\\0"sv);
    }
    const Result<HostFolders> both = ReadHostKey(std::nullopt, false);
    ASSERT_TRUE(both.Ok());
    EXPECT_TRUE(both->keyOpened);
    // This holds on either system: with two views the native key is passed over, and with one the
    // second write has replaced "C:\Native\".
    EXPECT_EQ(both->hostFolder, "C:\\Kv32\\");
}

}  // namespace
