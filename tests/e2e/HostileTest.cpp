// Hostile and damaged packages: cuts at every field, bit flips, wrong counts and sizes, marker
// placements. Each run ends by itself and writes nothing outside the destination folder.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "Cases.h"
#include "Expected.h"
#include "InstallerRun.h"
#include "Packages.h"
#include "pack/PackCommon.h"

namespace fs = std::filesystem;

namespace {

constexpr char kVersion[] = "4.1";
constexpr char kWelcome[] = "Welcome";

std::string Header(int64_t count) { return PackStringField(kVersion) + PackStringField(kWelcome) + Int64Field(count); }
std::string Entry(const std::string& name, const std::string& data, int64_t size)
{
    return PackStringField(name) + Int64Field(size) + data;
}
std::string Entry(const std::string& name, const std::string& data)
{
    return Entry(name, data, static_cast<int64_t>(data.size()));
}

enum class Ending { Box, Failure, Success };

struct Want {
    Ending ending;
    std::string text;                     // Box: its text; Failure: the entry the message names
    Files files = {};                     // relative to the sandbox folder
    std::vector<std::string> registered = {};
};

// A payload's content (before it is compressed), the run's switches and how the run must end.
struct ContentCase {
    const char* label;
    std::string content;
    const char* args;
    Want want;
};

Want Box(const char* text) { return {Ending::Box, text}; }
Want Failure(const std::string& name) { return {Ending::Failure, name}; }
Want Success(Files files, std::vector<std::string> registered)
{
    return {Ending::Success, "", std::move(files), std::move(registered)};
}

// Runs the stub followed by these bytes (windowed unless args hold /Silent), with the host not
// running, and checks the ending, the registered names and that nothing beside the sandbox changed
// (nothing at all when the run fails); returns the files.
Files RunAndCheck(Sandbox& box, const std::string& afterStub, const Want& want, const std::string& args = "")
{
    box.Reset();
    box.Install();
    const std::string package = MakeRawPackage(afterStub);
    const MachineState before = box.State();
    if (want.ending == Ending::Box) {
        InstallerRun run(package, args);
        EXPECT_EQ(run.WaitForErrorBox(), want.text);
        run.ConfirmErrorBox();
        EXPECT_EQ(run.WaitForExit(), expect::kPackageUnreadable);
    } else if (args.find("/Silent") != std::string::npos) {
        const SilentResult r = RunToEnd(package, args);
        EXPECT_EQ(r.exitCode, want.ending == Ending::Success ? expect::kCompleted : expect::kFailed);
        EXPECT_FALSE(r.sawWindow);
    } else {
        WindowedResult r = RunThroughWizard(package, args);
        if (want.ending == Ending::Success) {
            EXPECT_EQ(r.last.title2, expect::kTitleCompleted);
            EXPECT_EQ(r.last.message, expect::kDoneHostNotRunning);
            EXPECT_EQ(r.exitCode, expect::kCompleted);
        } else {
            EXPECT_EQ(r.last.title2, expect::kTitleFailed);
            // The code is whatever the system left (the failure is in the data), so only the frame is fixed.
            EXPECT_TRUE(r.last.message.starts_with(expect::WriteFailurePrefix(want.text))) << r.last.message;
            EXPECT_TRUE(r.last.message.ends_with(expect::kAborted)) << r.last.message;
            EXPECT_EQ(r.exitCode, expect::kFailed);
        }
    }
    if (want.ending == Ending::Success) {
        EXPECT_EQ(box.AutoInstallValues(), Registered(want.registered));
        EXPECT_EQ(Sandbox::Outside(), before.outside);
    } else {
        EXPECT_EQ(box.State(), before);
    }
    return box.Files();
}

// The same, and the files are exactly the expected ones.
void RunAndExpect(Sandbox& box, const std::string& afterStub, const Want& want, const std::string& args = "")
{
    EXPECT_EQ(RunAndCheck(box, afterStub, want, args), want.files);
}

const std::string kEntryA = Entry("a.kbl", "aaa");
const std::string kEntryB = Entry("b.png", "bbb");
const std::string kContent = Header(2) + kEntryA + kEntryB;

std::string Zipped(const std::string& content) { return Marker() + CompressZlib(content, 6); }

// Header: version length 2, version 3, welcome length 2, welcome 7, count 8 (22 bytes). Every
// cut there is a stream read error while the package is opened.
TEST(Hostile, HeaderCutAtEveryField)
{
    const struct {
        const char* label;
        size_t keep;
    } cases[] = {
        {"no content at all", 0}, {"inside the version length", 1}, {"before the version text", 2},
        {"inside the version text", 3}, {"before the welcome length", 5}, {"inside the welcome length", 6},
        {"before the welcome text", 7}, {"inside the welcome text", 10}, {"before the count", 14},
        {"inside the count", 18}, {"one byte short of the count", 21},
    };
    Sandbox box;
    // A silent run shows the same box: the package cannot be read, and /Silent is no
    // /SuppressMsgBoxes.
    for (const char* args : {"", "/Silent"}) {
        SCOPED_TRACE(args);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            RunAndExpect(box, Zipped(kContent.substr(0, c.keep)), Box(expect::kBoxStreamRead), args);
        }
        SCOPED_TRACE("welcome length running past the end");
        RunAndExpect(box, Zipped(PackStringField(kVersion) + Int64Field(0xFFFF).substr(0, 2) + kWelcome),
                     Box(expect::kBoxStreamRead), args);
    }
}

// Entries: name length 2, name 5, size 8, data 3 (18 bytes each, from offset 22). A cut names the
// entry whose name was read last (none for the first); nothing is put in place.
TEST(Hostile, EntryCutAtEveryField)
{
    const struct {
        const char* label;
        size_t keep;
        Want want;
    } cases[] = {
        {"before the first entry", 22, Failure("")},
        {"inside the first name length", 23, Failure("")},
        {"inside the first name", 26, Failure("")},
        {"before the first size", 29, Failure("a.kbl")},
        {"inside the first size", 33, Failure("a.kbl")},
        {"before the first data", 37, Failure("a.kbl")},
        {"inside the first data", 38, Failure("a.kbl")},
        {"before the second entry", 40, Failure("a.kbl")},
        {"inside the second name length", 41, Failure("a.kbl")},
        {"inside the second name", 44, Failure("a.kbl")},
        {"before the second size", 47, Failure("b.png")},
        {"inside the second size", 51, Failure("b.png")},
        {"before the second data", 55, Failure("b.png")},
        {"one byte short of the end", 57, Failure("b.png")},
    };
    Sandbox box;
    for (const char* args : {"", "/Silent"}) {
        SCOPED_TRACE(args);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            RunAndExpect(box, Zipped(kContent.substr(0, c.keep)), c.want, args);
        }
    }
}

// Counts outside 1 to 2147483647 are damage found in the header: the package is refused before
// anything is touched. After the last counted entry nothing is read: content there is ignored.
TEST(Hostile, CountsAndSizes)
{
    const int64_t overRange = int64_t{2147483647} + 1;
    const ContentCase cases[] = {
        {"count one larger than stored", Header(3) + kEntryA + kEntryB, "", Failure("b.png")},
        {"count smaller than stored: the counted entries install", Header(1) + kEntryA + kEntryB, "",
         Success({{"data\\a.kbl", "aaa"}}, {"a.kbl"})},
        {"count smaller than stored, register run", Header(1) + kEntryA + kEntryB, "/Register", Success({}, {"a.kbl"})},
        {"count 2^32", Header(int64_t{1} << 32) + kEntryA, "", Box(expect::kBoxRangeCheck)},
        {"count 2^32 + 1", Header((int64_t{1} << 32) + 1) + kEntryA + kEntryB, "", Box(expect::kBoxRangeCheck)},
        {"count 2^31", Header(overRange) + kEntryA, "", Box(expect::kBoxRangeCheck)},
        {"count -1", Header(-1) + kEntryA, "", Box(expect::kBoxRangeCheck)},
        {"size larger than the data", Header(2) + kEntryA + Entry("b.png", "bbb", 10), "", Failure("b.png")},
        // A negative size is refused before the file is made.
        {"negative size", Header(2) + kEntryA + Entry("b.png", "bbb", -1), "", Failure("b.png")},
        {"most negative size", Header(2) + kEntryA + Entry("b.png", "bbb", INT64_MIN), "", Failure("b.png")},
        {"negative size, register run", Header(2) + kEntryA + Entry("b.png", "bbb", -3), "/Register",
         Failure("b.png")},
        // A /Register run skips at most 2147483647 bytes an entry: a range error, reported as a write
        // failure before anything is read. An install takes any size, as far as the data goes.
        {"size above 2147483647, register run", Header(2) + Entry("a.kbl", "aaa", overRange) + kEntryB, "/Register",
         Failure("a.kbl")},
        {"size above 2147483647, more than the data", Header(2) + Entry("a.kbl", "aaa", overRange) + kEntryB, "",
         Failure("a.kbl")},
        {"name length running past the end", Header(2) + kEntryA + PackStringField("b.png").replace(0, 2, "\xFF\xFF"),
         "", Failure("a.kbl")},
        {"the largest name length, zeros inside, past the end",
         Header(1) + PackStringField(std::string(1000, '\0')).replace(0, 2, "\xFF\xFF"), "", Failure("")},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunAndExpect(box, Zipped(c.content), c.want, c.args);
    }
}

TEST(Hostile, MarkerPlacements)
{
    const std::string compressed = CompressZlib(kContent, 6);
    const std::string other = CompressZlib(Header(1) + Entry("other.kbl", "o"), 6);
    std::string capitals = Marker();
    for (char& ch : capitals) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const Want both = Success({{"data\\a.kbl", "aaa"}, {"data\\b.png", "bbb"}}, {"a.kbl"});
    const struct {
        const char* label;
        std::string afterStub;
        Want want;
    } cases[] = {
        {"no marker", compressed, Box(expect::kBoxStreamRead)},
        {"only in capitals", capitals + compressed, Box(expect::kBoxStreamRead)},
        // The scan does not go back: the marker's first byte ends the false start and is not tried again.
        {"preceded by its first characters", "kav" + Marker() + compressed, Box(expect::kBoxStreamRead)},
        {"preceded by its first characters, found again later", "kav" + Marker() + "x" + Marker() + compressed, both},
        // Read from the first; what follows its stream is not the package's, and is not read.
        {"twice: read from the first", Marker() + compressed + Marker() + other, both},
        {"twice in a row: the second is taken as data", Marker() + Marker() + compressed, Box(expect::kBoxDecompression)},
        {"as the last 24 bytes after a stream", compressed + Marker(), Box(expect::kBoxStreamRead)},
        {"garbage after the stream", Marker() + compressed + std::string(5000, '\xA5') + "trailing", both},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RunAndExpect(box, c.afterStub, c.want);
    }
}

// Flips in the two-byte zlib header: bad method, window over 32 KiB, header check, preset dictionary.
TEST(Hostile, ZlibHeaderDamage)
{
    const std::string compressed = CompressZlib(kContent, 6);
    const struct {
        const char* label;
        size_t at;
        char mask;
    } flips[] = {
        {"method 9", 0, 0x01}, {"window 64 KiB", 0, static_cast<char>(0x80)}, {"header check", 1, 0x01},
        {"header check, level bits", 1, static_cast<char>(0x40)},
    };
    Sandbox box;
    for (const auto& f : flips) {
        SCOPED_TRACE(f.label);
        std::string damaged = compressed;
        damaged[f.at] ^= f.mask;
        RunAndExpect(box, Marker() + damaged, Box(expect::kBoxDecompression));
    }
    SCOPED_TRACE("preset dictionary with a valid check");  // 0x7820 is a multiple of 31
    RunAndExpect(box, Marker() + "\x78\x20" + compressed.substr(2), Box(expect::kBoxDecompression));
}

// The content in parts, each starting a deflate block on a byte boundary, so that a block made
// invalid (block type 3) fails at a known read. The installer inflates ahead of its reads, but a
// failure met there waits for the first read that needs a byte beyond it: the run fails at the same
// field whatever the read-ahead, and nothing is put in place.
TEST(Hostile, InvalidDeflateBlocks)
{
    const std::string big(100000, 'x');
    const std::vector<std::string> parts = {
        Header(2), PackStringField("a.kbl") + Int64Field(static_cast<int64_t>(2 * big.size())), big, big, kEntryB};
    std::vector<size_t> blockAt;
    const std::string compressed = CompressInParts(parts, blockAt);
    const struct {
        const char* label;
        size_t part;
        Want want;
    } cases[] = {
        {"header block", 0, Box(expect::kBoxDecompression)},
        {"block after the header, met by the first name", 1, Failure("")},
        {"second half of the data", 3, Failure("a.kbl")},
        {"second entry, met by its name", 4, Failure("a.kbl")},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string damaged = compressed;
        damaged[blockAt[c.part]] |= 0x06;
        EXPECT_EQ(RunAndCheck(box, Marker() + damaged, c.want), Files{});
    }
}

struct AnyEnding {
    std::string boxText;  // empty when no error box came
    DWORD exitCode;
};

BOOL CALLBACK FindErrorBox(HWND w, LPARAM lp)
{
    auto* found = reinterpret_cast<std::pair<DWORD, HWND>*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    char cls[16];
    if (pid != found->first || !::IsWindowVisible(w) || !::GetClassNameA(w, cls, sizeof cls) ||
        std::string(cls) != "#32770")
        return TRUE;
    found->second = w;
    return FALSE;
}

// A silent run whose ending is not known beforehand: a failure page ends it by itself, an error
// box is confirmed. A run that does not end in time is killed and reported as kHung.
AnyEnding RunSilentToAnyEnding(const std::string& package)
{
    std::string line = "\"" + package + "\" /Silent";
    PROCESS_INFORMATION pi{};
    if (!StartPackage(package, line, pi)) return {"", kHung};
    ::CloseHandle(pi.hThread);
    UniqueHandle process(pi.hProcess);
    AnyEnding r{"", kHung};
    for (int waited = 0; waited < 20000; waited += 20) {
        if (::WaitForSingleObject(process.get(), 20) != WAIT_TIMEOUT) {
            ::GetExitCodeProcess(process.get(), &r.exitCode);
            return r;
        }
        std::pair<DWORD, HWND> box{pi.dwProcessId, nullptr};
        ::EnumWindows(FindErrorBox, reinterpret_cast<LPARAM>(&box));
        if (box.second && r.boxText.empty()) {
            char text[512];
            int n = ::GetWindowTextA(::GetDlgItem(box.second, 0xFFFF), text, sizeof text);
            r.boxText.assign(text, n > 0 ? n : 0);
            ::PostMessageA(::GetDlgItem(box.second, IDOK), BM_CLICK, 0, 0);
        }
    }
    ADD_FAILURE() << "the installer did not end in time and was killed";
    ::TerminateProcess(process.get(), kHung);
    ::WaitForSingleObject(process.get(), 5000);
    return r;
}

// Single flipped bits inside Huffman-coded data: where the damage shows depends on the bit, but
// the run always fails (the trailer's check catches what decodes cleanly) and never hangs.
TEST(Hostile, FlippedBitsInDeflateData)
{
    std::string data;
    for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\r\n";
    const std::string content = Header(2) + Entry("a.kbl", data) + Entry("b.png", data.substr(0, 5000));
    const std::string compressed = CompressZlib(content, 6);
    Sandbox box;
    for (size_t at : {size_t{3}, size_t{10}, compressed.size() / 4, compressed.size() / 2, compressed.size() - 40,
                      compressed.size() - 6}) {
        for (char mask : {'\x01', '\x10'}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " mask " + std::to_string(mask));
            box.Reset();
            box.Install();
            std::string damaged = compressed;
            damaged[at] ^= mask;
            const std::string package = MakeRawPackage(Marker() + damaged);
            const MachineState before = box.State();
            AnyEnding r = RunSilentToAnyEnding(package);
            if (r.boxText.empty()) {
                EXPECT_EQ(r.exitCode, expect::kFailed);
            } else {
                EXPECT_TRUE(r.boxText == expect::kBoxDecompression || r.boxText == expect::kBoxStreamRead) << r.boxText;
                EXPECT_EQ(r.exitCode, expect::kPackageUnreadable);
            }
            EXPECT_EQ(box.State(), before);
        }
    }
}

// A wrong Adler-32 trailer: every entry is read whole, then the check after the last entry fails
// the run, named after that entry, and nothing is put in place.
TEST(Hostile, WrongTrailer)
{
    const ContentCase cases[] = {
        {"last entry with data", kContent, "", Failure("b.png")},
        {"last entry empty", Header(2) + kEntryA + Entry("c.png", ""), "", Failure("c.png")},
        {"register run", kContent, "/Register", Failure("b.png")},
    };
    Sandbox box;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string compressed = CompressZlib(c.content, 6);
        compressed.back() ^= 0x01;
        RunAndExpect(box, Marker() + compressed, c.want, c.args);
    }
}

// Damage found at the last moment (the trailer, every entry already written beside its name) while
// the host runs: the host is asked to close only once the payload is known whole, so it runs on,
// never closed, and nothing changed.
TEST(Hostile, DamageFoundWhileTheHostRuns)
{
    std::string compressed = CompressZlib(kContent, 6);
    compressed.back() ^= 0x01;
    Sandbox box;
    for (const char* args : {"", "/Silent"}) {
        SCOPED_TRACE(args);
        box.Reset();
        box.Install();
        box.StartHost();
        const std::string package = MakeRawPackage(Marker() + compressed);
        const MachineState before = box.State();
        const DWORD code = *args ? RunToEnd(package, args).exitCode : RunThroughWizard(package, args).exitCode;
        EXPECT_EQ(code, expect::kFailed);
        EXPECT_EQ(box.State(), before);
        EXPECT_EQ(box.HostLog(), std::vector<std::string>{"start"});
        EXPECT_EQ(box.RunningHosts(), 1);
    }
}

}  // namespace
