// The start-up: version comparison, refusals and damaged payloads, windowed and silent.
#include <gtest/gtest.h>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "pack/PackCommon.h"

namespace {

const std::vector<PackEntry> kOneLayout = {{"One.kbl", "", "layout"}};

// A refused start-up shows the failure page with this message and writes nothing.
void ExpectRefusedWindowed(const WindowedResult& r, const std::string& message)
{
    EXPECT_EQ(r.first.page, kPageMessage);
    EXPECT_EQ(r.last.title2, expect::kTitleFailed);
    EXPECT_EQ(r.last.message, message);
    EXPECT_FALSE(r.last.installVisible);
    EXPECT_EQ(r.last.cancelCaption, expect::kCancel);
    EXPECT_TRUE(r.last.cancelEnabled);
    EXPECT_EQ(r.exitCode, expect::kFailed);
}

TEST(Startup, VersionTable)
{
    struct Case {
        const char* required;
        HostExe host;
        const char* installed;  // as the message shows it: the file version trimmed
        bool passes;
    };
    const Case cases[] = {
        // The comparison's rules are the version probe's unit table; these show the run on each side.
        {"4.1.1", HostExe::V4_1_1, "4.1.1", true},  // equal
        {"4.1", HostExe::V4, "4", false},         // a prefix is lower
        {"4", HostExe::V10, "1", false},          // 10.0.0.0 loses every trailing 0 and dot
        {"", HostExe::NoVersion, "", true},       // nothing required
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("required \"") + c.required + "\", installed \"" + c.installed + "\"");
        for (bool silent : {false, true}) {
            SCOPED_TRACE(silent ? "silent" : "windowed");
            box.Reset();
            box.Install({.exe = c.host});
            std::string package = MakePackage(PackContent{c.required, "Welcome", kOneLayout});
            if (silent) {
                SilentResult r = RunToEnd(package, "/Silent");
                EXPECT_EQ(r.exitCode, c.passes ? expect::kCompleted : expect::kFailed);
                EXPECT_FALSE(r.sawWindow);
            } else {
                WindowedResult r = RunThroughWizard(package, "");
                if (c.passes) {
                    EXPECT_EQ(r.first.page, kPageWelcome);
                    EXPECT_EQ(r.first.welcome, "Welcome");
                    EXPECT_EQ(r.last.title2, expect::kTitleCompleted);
                    EXPECT_EQ(r.exitCode, expect::kCompleted);
                } else {
                    ExpectRefusedWindowed(r, expect::VersionTooLow(c.required, c.installed));
                    EXPECT_NE(r.last.welcome, "Welcome");  // the welcome text is never set
                }
            }
            Files want;
            if (c.passes) want["data\\One.kbl"] = "layout";
            EXPECT_EQ(box.Files(), want);
            EXPECT_EQ(box.AutoInstallValues(), c.passes ? Registered({"One.kbl"}) : Registered({}));
        }
    }
}

TEST(Startup, Refusals)
{
    struct Case {
        const char* label;
        HostSetup setup;
        const char* file;  // a plain file made before the run (relative to the root), or nullptr
        const char* args;  // {root} stands for the sandbox folder
        std::string message;
        As who = As::Administrator;
    };
    const Case cases[] = {
        // Checked first: a user who is not an administrator learns nothing else of the machine.
        {"not an administrator", {}, nullptr, "", expect::kNoAdmin, As::StandardUser},
        {"not an administrator, no host key", {.hostKey = false}, nullptr, "", expect::kNoAdmin, As::StandardUser},
        {"no host key, no path=", {.hostKey = false}, nullptr, "", expect::kHostNotFound},
        {"host key without DataPath", {.dataPath = nullptr}, nullptr, "", expect::kHostNotFound},
        {"DataPath folder missing", {.dataPath = "missing\\"}, nullptr, "",
         expect::FolderMissing(WithRoot("{root}missing\\"))},
        {"DataPath names a file", {.dataPath = "plain"}, "plain", "",
         expect::FolderMissing(WithRoot("{root}plain"))},
        {"path= folder missing", {}, nullptr, "/path={root}nowhere",
         expect::FolderMissing(WithRoot("{root}nowhere\\"))},
        {"host key, Kavinto.exe missing", {.exe = HostExe::None}, nullptr, "", expect::VersionTooLow("4", "")},
        // Without the host key the version is read from the bare name, which finds nothing.
        {"no host key, path= given", {.hostKey = false}, nullptr, "-path={root}data",
         expect::VersionTooLow("4", "")},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool silent : {false, true}) {
            SCOPED_TRACE(silent ? "silent" : "windowed");
            box.Reset();
            box.Install(c.setup);
            if (c.file) WriteFileBytes(Sandbox::At(c.file), "not a folder");
            std::string package = MakePackage(kOneLayout);
            const MachineState before = box.State();
            std::string args = WithRoot(c.args);
            if (silent) {
                SilentResult r = RunToEnd(package, args.empty() ? "/Silent" : args + " /Silent", c.who);
                EXPECT_EQ(r.exitCode, expect::kFailed);
                EXPECT_FALSE(r.sawWindow);
            } else {
                ExpectRefusedWindowed(RunThroughWizard(package, args, c.who), c.message);
            }
            EXPECT_EQ(box.State(), before);
        }
    }
}

// The host is only ever found by a full path: a "Path" that is empty or relative finds no host
// (a stand-in planted in the current folder, the package's, is neither asked for its version nor
// started); a full "Path" without its backslash is used with one added.
TEST(Startup, HostFoundOnlyByFullPath)
{
    struct Case {
        const char* label;
        std::string pathValue;  // {root} stands for the sandbox folder
        const char* required;
        DWORD exitCode;
        std::string message;
        std::vector<std::string> hostLog;
    };
    const Case cases[] = {
        {"empty Path", "", "4", expect::kFailed, expect::VersionTooLow("4", ""), {"start"}},
        {"relative Path", "host\\", "4", expect::kFailed, expect::VersionTooLow("4", ""), {"start"}},
        {"empty Path, any host will do", "", "", expect::kCompleted, expect::kDoneHostNotRunning, {"start"}},
        {"full Path without its backslash", "{root}host", "4", expect::kCompleted, expect::kDone,
         {"start", "close", "start"}},
    };
    Sandbox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        box.Reset();
        const std::string pathValue = WithRoot(c.pathValue);
        box.Install({.pathValue = pathValue.c_str()});
        box.StartHost();
        // A stand-in of version 10 in the package's folder, the installer's current folder.
        const std::string planted = Sandbox::PackageFolder() + "Kavinto.exe";
        ASSERT_TRUE(::CopyFileA(BuildPath(KV_FAKEHOST_10).c_str(), planted.c_str(), FALSE));
        ::DeleteFileA((Sandbox::PackageFolder() + "host.log").c_str());
        WindowedResult r = RunThroughWizard(MakePackage(PackContent{c.required, "Welcome", kOneLayout}), "");
        EXPECT_EQ(r.last.message, c.message);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(box.WaitForHostLog(c.hostLog), c.hostLog);
        // A host the installer started is running by the time it has ended (hosts run until closed).
        EXPECT_EQ(RunningCopies(planted), 0) << "the planted host was started";
        EXPECT_FALSE(PathExists(Sandbox::PackageFolder() + "host.log")) << "the planted host was started";
        ::DeleteFileA(planted.c_str());
    }
}

// A host key value of a type that holds no text is the platform's text in the error box (the
// box only when boxes may be shown), 1603, and nothing is touched.
TEST(Startup, AHostValueOfTheWrongTypeShowsTheErrorBox)
{
    const std::string want = "Type de donn\xE9" "es incorrect pour 'DataPath'";
    Sandbox box;
    for (const char* args : {"", "/Silent", "/Silent /SuppressMsgBoxes"}) {
        SCOPED_TRACE(args);
        box.Reset();
        box.Install();
        WriteFileBytes(Sandbox::At("data\\a.kbl"), "old");
        UniqueKey key;
        ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, expect::kHostKey, 0, KEY_SET_VALUE | expect::kView, key.put()), ERROR_SUCCESS);
        const DWORD number = 1;
        ASSERT_EQ(::RegSetValueExA(key.get(), "DataPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                   sizeof number),
                  ERROR_SUCCESS);
        const std::string package = MakePackage({{"a.kbl", "", "new"}});
        const MachineState before = box.State();
        if (std::string(args).find("/SuppressMsgBoxes") == std::string::npos) {
            InstallerRun run(package, args);
            EXPECT_EQ(run.WaitForErrorBox(), want);
            run.ConfirmErrorBox();
            EXPECT_EQ(run.WaitForExit(), expect::kFailed);
        } else {
            const SilentResult r = RunToEnd(package, args);
            EXPECT_EQ(r.exitCode, expect::kFailed);
            EXPECT_FALSE(r.sawWindow);
        }
        EXPECT_EQ(box.State(), before);
    }
}

}  // namespace
