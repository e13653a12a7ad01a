// What a run changes in the registry is put back exactly: a replaced value with its old type and
// data, a value or key the run made removed, the values nobody changed left alone; from the run's
// own memory and from the record its journal keeps.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include "app/run/RegistryChanges.h"
#include "common/Unique.h"

namespace {

constexpr char kScratch[] = "SOFTWARE\\KavintoTests\\RegistryChanges";
// The installer's registry view, the one a 32-bit program sees.
constexpr REGSAM kView = KEY_WOW64_32KEY;

using Values = std::map<std::string, std::pair<DWORD, std::string>>;  // name -> type, data

std::string At(const std::string& key) { return std::string(kScratch) + "\\" + key; }

void Write(const std::string& key, const Values& values)
{
    UniqueKey k;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, At(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, k.put(),
                                nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        ASSERT_EQ(::RegSetValueExA(k.get(), name.c_str(), 0, value.first,
                                   reinterpret_cast<const BYTE*>(value.second.data()),
                                   static_cast<DWORD>(value.second.size())),
                  ERROR_SUCCESS);
}

// A key's values; nullopt-like empty map with `exists` false when the key is not there.
std::pair<bool, Values> Read(const std::string& key)
{
    UniqueKey k;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, At(key).c_str(), 0, KEY_READ | kView, k.put()) != ERROR_SUCCESS) return {false, {}};
    Values values;
    for (DWORD i = 0;; ++i) {
        char name[256];
        std::string data(4096, '\0');
        DWORD nameLen = sizeof name, type = 0, size = static_cast<DWORD>(data.size());
        if (::RegEnumValueA(k.get(), i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            break;
        data.resize(size);
        values[std::string(name, nameLen)] = {type, data};
    }
    return {true, values};
}

class RegistryChangesTest : public ::testing::Test {
protected:
    void SetUp() override { DeleteScratch(); }
    void TearDown() override { DeleteScratch(); }
    static void DeleteScratch()
    {
        UniqueKey software;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | kView, software.put()) == ERROR_SUCCESS)
            ::RegDeleteTreeA(software.get(), "KavintoTests");
    }
};

bool AnyKey(const std::string&, DWORD) { return true; }

const std::pair<DWORD, std::string> kText{REG_SZ, std::string("old text", 9)};
const std::pair<DWORD, std::string> kNumber{REG_DWORD, std::string("\x2A\0\0\0", 4)};
const std::pair<DWORD, std::string> kNew{REG_NONE, ""};

// The run's changes, then the undo, by each way of undoing.
TEST_F(RegistryChangesTest, EachValueAndKeyIsPutBackAsItWas)
{
    for (const bool fromRecord : {false, true}) {
        SCOPED_TRACE(fromRecord ? "from the journal's record" : "from the run's memory");
        SetUp();
        Write("Values", {{"replaced.kbl", kText}, {"retyped.kbl", kNumber}, {"other.kbl", kText}});
        Write("Whole", {{"FileName", kText}, {"Entries", kNumber}});
        const auto valuesBefore = Read("Values"), wholeBefore = Read("Whole");

        RegistryChanges changes;
        changes.RememberValues(At("Values"), {"replaced.kbl", "retyped.kbl", "made.kbl", "made.kbl"});
        changes.RememberKey(At("Whole"));
        changes.RememberKey(At("Made"));
        changes.RememberValues(At("Missing"), {"a.kbl"});
        const std::string record = changes.Record();

        Write("Values", {{"replaced.kbl", kNew}, {"retyped.kbl", kText}, {"made.kbl", kNew}});
        Write("Whole", {{"FileName", kNumber}, {"Installed", kText}});
        Write("Made", {{"FileName", kText}});
        Write("Missing", {{"a.kbl", kNew}});

        EXPECT_TRUE(fromRecord ? RegistryChanges::Undo(record, AnyKey) : changes.Undo());
        EXPECT_EQ(Read("Values"), valuesBefore);
        EXPECT_EQ(Read("Whole"), wholeBefore);
        EXPECT_FALSE(Read("Made").first);
        EXPECT_FALSE(Read("Missing").first);
    }
}

// A record cut short anywhere (or with a byte more) undoes nothing and says so: the journal then
// stays for a later look instead of acting on half a record.
TEST_F(RegistryChangesTest, ARecordCutShortChangesNothing)
{
    RegistryChanges changes;
    changes.RememberValues(At("Values"), {"a.kbl", "b.kbl"});
    changes.RememberKey(At("Whole"));
    const std::string record = changes.Record();
    for (size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        Write("Values", {{"a.kbl", kNew}});
        EXPECT_FALSE(RegistryChanges::Undo(record.substr(0, cut), AnyKey));
        EXPECT_EQ(Read("Values"), (std::pair<bool, Values>{true, {{"a.kbl", kNew}}}));
    }
    EXPECT_FALSE(RegistryChanges::Undo(record + "x", AnyKey));
    EXPECT_EQ(Read("Values").second.size(), 1u);
}

// From a record, only what the caller allows is put back: a record that names another key, or a
// value of another type, is refused whole before anything changes.
TEST_F(RegistryChangesTest, ARecordNamingWhatItMayNotChangeChangesNothing)
{
    Write("Allowed", {{"a.kbl", kNew}});
    Write("Other", {{"b.kbl", kText}});
    RegistryChanges changes;
    changes.RememberValues(At("Allowed"), {"a.kbl"});
    changes.RememberValues(At("Other"), {"b.kbl"});
    const std::string record = changes.Record();
    Write("Allowed", {{"a.kbl", kText}});
    Write("Other", {{"b.kbl", kNumber}});
    const auto allowedBefore = Read("Allowed"), otherBefore = Read("Other");
    static const std::string allowedKey = At("Allowed");
    EXPECT_FALSE(RegistryChanges::Undo(record, [](const std::string& key, DWORD) { return key == allowedKey; }));
    EXPECT_FALSE(RegistryChanges::Undo(record, [](const std::string&, DWORD type) { return type == REG_NONE; }));
    EXPECT_EQ(Read("Allowed"), allowedBefore);
    EXPECT_EQ(Read("Other"), otherBefore);
    EXPECT_TRUE(RegistryChanges::Undo(record, AnyKey));
    EXPECT_EQ(Read("Allowed").second, (Values{{"a.kbl", kNew}}));
}

}  // namespace
