// A package is bound to the program that runs it: the payload read from the package file must be
// the one the running program was built with. A package made by another tool (an empty bind slot)
// is checked as before. Either way the log records the package's id, and a successful run records
// the package under its id in the registry, where deployment tools detect it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>

#include <windows.h>
#include <imagehlp.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "common/Sha256.h"

namespace {

// Each text in a line of the log after the line of the one before.
void ExpectLogInOrder(const std::vector<std::string>& texts)
{
    const std::string log = ReadFileBytes(PackageLogPath());
    size_t at = 0;
    for (const std::string& text : texts) {
        at = log.find(text, at);
        ASSERT_NE(at, std::string::npos) << "the log does not say \"" << text << "\" (in this order):\n" << log;
    }
}


// What a reader finds when package B was put at package A's name after A was started: A's stub,
// bound to A's payload, followed by B's payload (both built on the same stub, spliced at the marker).
struct Spliced {
    std::string path, idA, idB;
};
Spliced SplicedPackage()
{
    const std::string a = MakePackage(PackContent{"4", "Package A", {{"a.kbl", "", "from A"}}}, "a.exe");
    const std::string b = MakePackage(PackContent{"4", "Package B", {{"a.kbl", "", "from B"}, {"b.kbl", "", "from B"}}}, "b.exe");
    const std::string bytesA = ReadFileBytes(a), bytesB = ReadFileBytes(b);
    const size_t atA = bytesA.find(Marker()), atB = bytesB.find(Marker());
    EXPECT_EQ(atA, atB);
    EXPECT_NE(bytesA.substr(0, atA), bytesB.substr(0, atB)) << "the stubs differ in their bind slots";
    Spliced spliced{Sandbox::PackageFolder() + "spliced.exe", IdOf(a), IdOf(b)};
    WriteFileBytes(spliced.path, bytesA.substr(0, atA) + bytesB.substr(atB));
    return spliced;
}

enum class Shown { Silent, ErrorBox, Wizard };

TEST(Binding, APayloadSwappedForAnotherPackagesInstallsNothing)
{
    using enum Shown;
    const struct {
        const char* label;
        const char* args;
        Shown shown;
    } cases[] = {
        {"silent", "/Silent /SuppressMsgBoxes", Silent},
        {"silent, registering only", "/Silent /Register /SuppressMsgBoxes", Silent},
        {"silent, boxes allowed", "/Silent", ErrorBox},
        {"windowed", "", Wizard},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install();
        box.StartHost();
        WriteFileBytes(Sandbox::At("data\\a.kbl"), "old");
        const Spliced spliced = SplicedPackage();
        const std::string args = std::string(c.args) + " \"/Log=" + PackageLogPath() + "\"";
        const MachineState before = StateButTheLog(box);
        if (c.shown == Wizard) {
            const WindowedResult r = RunThroughWizard(spliced.path, args);
            EXPECT_NE(r.first.welcome, "Package B");  // the payload is known before its header is read
            EXPECT_EQ(r.first.page, kPageMessage);
            EXPECT_EQ(r.last.title2, expect::kTitleFailed);
            EXPECT_EQ(r.last.message, expect::kNotStartedPackage);
            EXPECT_EQ(r.exitCode, expect::kPackageUnreadable);
        } else if (c.shown == ErrorBox) {
            InstallerRun run(spliced.path, args);
            EXPECT_EQ(run.WaitForErrorBox(), expect::kNotStartedPackage);
            run.ConfirmErrorBox();
            EXPECT_EQ(run.WaitForExit(), expect::kPackageUnreadable);
        } else {
            const SilentResult r = RunToEnd(spliced.path, args);
            EXPECT_EQ(r.exitCode, expect::kPackageUnreadable);
            EXPECT_FALSE(r.sawWindow);
        }
        // Nothing written (but the log), nothing registered, the host never asked to close.
        EXPECT_EQ(StateButTheLog(box), before);
        EXPECT_EQ(box.HostLog(), (std::vector<std::string>{"start"}));
        EXPECT_EQ(box.RunningHosts(), 1);
        // Known before anything of the payload is taken: no entry is read, nothing staged.
        ExpectLogInOrder({"The package file is not the one that was started: its payload's id is " + spliced.idB +
                              ", this program was built with " + spliced.idA,
                          "Failed: The package file is not the one that was started", "Exit code 1620"});
        EXPECT_EQ(ReadFileBytes(PackageLogPath()).find("Entry "), std::string::npos);
    }
}

// The package's id in the log: bound for a package kvpak builds; not bound, and installed as
// before, for one another tool made (the marker and a zlib stream appended to the bare stub).
TEST(Binding, TheLogRecordsTheIdBoundOrNot)
{
    const PackContent content{"4", "Welcome", {{"a.kbl", "", "layout"}, {"b.png", "", "picture"}}};
    const struct {
        const char* label;
        std::function<std::string()> make;
        const char* binding;
    } cases[] = {
        {"built by kvpak", [&] { return MakePackage(content); },
         " (bound: the payload is the one this program was built with)"},
        {"another maker",
         [&] {
             std::vector<size_t> blockAt;
             return MakeRawPackage(Marker() + CompressInParts({EncodeContent(content)}, blockAt));
         },
         " (not bound: this program carries no payload digest"},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install();
        const std::string package = c.make();
        EXPECT_EQ(RunToEnd(package, "/Silent \"/Log=" + PackageLogPath() + "\"").exitCode, expect::kCompleted);
        EXPECT_EQ(box.Files(), (Files{{"data\\a.kbl", "layout"}, {"data\\b.png", "picture"}}));
        EXPECT_EQ(box.AutoInstallValues(), Registered({"a.kbl"}));
        ExpectLogInOrder({"checksum correct", "Package id: " + IdOf(package) + c.binding, "Exit code 0"});
    }
}

// kvpak keeps the stub's PE checksum right for the finished package, odd sizes too: the system's
// own computation agrees.
TEST(Binding, TheChecksumIsTheOneTheSystemComputes)
{
    Sandbox box;
    bool sizes[2] = {};
    for (int n = 1; n <= 6; ++n) {
        const std::string package = MakePackage({{"a.kbl", "", std::string(static_cast<size_t>(n), 'x')}});
        sizes[ReadFileBytes(package).size() % 2] = true;
        DWORD header = 0, computed = 0;
        ASSERT_EQ(::MapFileAndCheckSumA(package.c_str(), &header, &computed), static_cast<DWORD>(CHECKSUM_SUCCESS));
        EXPECT_NE(header, 0u);
        EXPECT_EQ(header, computed) << package;
    }
    EXPECT_TRUE(sizes[0] && sizes[1]) << "packages of both even and odd sizes were checked";
}

// The seconds between a record's time ("YYYY-MM-DDTHH:MM:SSZ") and now; a large number when the
// text is not such a time.
long long SecondsSince(const std::string& text)
{
    SYSTEMTIME t{};
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4hu-%2hu-%2huT%2hu:%2hu:%2hu%c", &t.wYear, &t.wMonth, &t.wDay, &t.wHour,
                    &t.wMinute, &t.wSecond, &zone) != 7 || zone != 'Z' || text.size() != 20)
        return LLONG_MAX;
    FILETIME then, now;
    if (!::SystemTimeToFileTime(&t, &then)) return LLONG_MAX;
    ::GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& f) { return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (ticks(now) - ticks(then)) / 10000000;
}

TEST(Record, ASuccessfulRunRecordsThePackageUnderItsId)
{
    const struct {
        const char* label;
        const char* args;
        const char* destination;  // below the sandbox
    } cases[] = {
        {"installed", "/Silent", "data\\"},
        {"registered only", "/Silent /Register", "data\\"},
        {"for the logon screen", "/Silent /Winlogon", "host\\Winlogon\\"},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        box.Install();
        const std::string package = MakePackage(
            PackContent{"4", "Welcome", {{"a.kbl", "", "layout"}, {"b.png", "", "picture"}}}, "Layouts 2.exe");
        // Installed twice: the second run writes the record again, the time with it.
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(RunToEnd(package, c.args).exitCode, expect::kCompleted);
            const auto records = box.PackageRecords();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records.begin()->first, IdOf(package));
            Sandbox::Record record = records.begin()->second;
            const long long age = SecondsSince(record["Installed"]);
            EXPECT_TRUE(age >= -5 && age < 300) << record["Installed"];
            record.erase("Installed");
            EXPECT_EQ(record, (Sandbox::Record{{"FileName", "Layouts 2.exe"},
                                               {"Destination", Sandbox::At(c.destination)},
                                               {"Entries", "a.kbl|b.png"}}));
        }
    }
}

// The record is the last thing written: when it cannot be, the installation stands (its files, the
// layouts it registered) and ends in success, the log says why there is no record, and the
// layouts of other packages and their records stay as they were.
TEST(Record, ARunThatCannotWriteItStillInstalls)
{
    Sandbox box;
    box.Install();
    WriteFileBytes(Sandbox::At("data\\a.kbl"), "old");
    UniqueKey autoInstall, packages, other;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, expect::kAutoInstallKey, 0, KEY_SET_VALUE | expect::kView, autoInstall.put()), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(autoInstall.get(), "other.kbl", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
    const std::string otherId(64, 'e');
    // Packages made volatile (gone at the next start): the system refuses a lasting key below it.
    // Its parent, where the run keeps its journal too, stays a lasting key.
    UniqueKey parent;
    const std::string packagesKey = expect::kPackagesKey;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, packagesKey.substr(0, packagesKey.rfind('\\')).c_str(), 0, nullptr, 0,
                                KEY_WRITE | expect::kView, nullptr, parent.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, expect::kPackagesKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_WRITE | expect::kView,
                                nullptr, packages.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegCreateKeyExA(packages.get(), otherId.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE | expect::kView,
                                nullptr, other.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(other.get(), "FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>("other.exe"), 10),
              ERROR_SUCCESS);
    const std::string package = MakePackage({{"a.kbl", "", "new"}, {"b.kbl", "", "new"}});
    const auto recordsBefore = box.PackageRecords();
    EXPECT_EQ(RunToEnd(package, "/Silent /SuppressMsgBoxes \"/Log=" + PackageLogPath() + "\"").exitCode, expect::kCompleted);
    EXPECT_EQ(ReadFileBytes(Sandbox::At("data\\a.kbl")), "new");
    EXPECT_EQ(ReadFileBytes(Sandbox::At("data\\b.kbl")), "new");
    EXPECT_EQ(box.AutoInstallValues(), Registered({"a.kbl", "b.kbl", "other.kbl"}));
    EXPECT_EQ(box.PackageRecords(), recordsBefore);
    ExpectLogInOrder({"files put in place", "Registered b.kbl",
                      "Recording the package under HKEY_LOCAL_MACHINE\\" + std::string(expect::kPackagesKey) + "\\" +
                          IdOf(package) + " failed",
                      "the installation stands without its record", "Exit code 0"});
}

}  // namespace
