// The destination's contract, one table for every platform: entries land only at the commit, what
// stands in the way is refused, a failed commit puts everything back, names planted in advance
// change nothing, and a run killed at any point is undone (or finished) by Recover. Rows that need
// symbolic links run where a test can make them (not under Wine, whose CreateSymbolicLinkW makes
// nothing; the installer's end-to-end tests plant real links there).
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "safefile/Destination.h"
#include "safefile/Node.h"
#include "tests/support/TestUtil.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kCanLink = false;
#else
constexpr bool kCanLink = true;
#endif

// Every entry below a folder, links not followed: "path" -> "file:CONTENT", "dir", "link" or
// "other".
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            found[rel] = "link";
        else if (fs::is_directory(st))
            found[rel] = "dir";
        else if (fs::is_regular_file(st))
            found[rel] = "file:" + ReadFileBytes(it->path().string());
        else
            found[rel] = "other";
    }
    return found;
}

// A destination folder "dest" and a folder "outside" beside it, in a scratch folder.
struct Layout {
    ScratchDir scratch;
    fs::path dest = scratch.File("dest");
    fs::path outside = scratch.File("outside");
    Layout()
    {
        fs::create_directories(dest);
        fs::create_directories(outside);
        WriteFileBytes((outside / "target.txt").string(), "outside");
    }
};

void Write(Destination& d, const fs::path& relative, const std::string& data)
{
    ByteSink& sink = d.Stage(relative.native());
    sink.Write(data.data(), data.size());
}

// The system's code that a failure carries; 0 when nothing failed.
template <class F>
unsigned long FailureCode(F&& f)
{
    try {
        f();
    } catch (const FileCreateError& e) {
        return e.Code();
    }
    return 0;
}

fs::path Native(const char* generic) { return fs::path(generic).make_preferred(); }

// "e17.kbl" (GCC 12 warns wrongly about "e" + std::to_string(i)).
std::string Numbered(const char* prefix, int n, const char* suffix = "")
{
    std::string name = prefix;
    name += std::to_string(n);
    name += suffix;
    return name;
}

TEST(Destination, WritesEntriesInPlaceOnlyAtCommitAndLeavesNoStagingBehind)
{
    Layout l;
    fs::create_directories(l.dest / "old");
    WriteFileBytes((l.dest / "a.kbl").string(), "old a");
    {
        Destination d(l.dest.native(), {true});
        Write(d, "a.kbl", "new a");
        Write(d, Native("Pictures/Keys/b.png"), "b");
        Write(d, "empty.kbl", "");
        EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "old a");
        EXPECT_FALSE(fs::exists(l.dest / "empty.kbl"));
        d.Commit();
        d.Finish();
    }
    const std::map<std::string, std::string> want = {
        {"a.kbl", "file:new a"}, {"empty.kbl", "file:"}, {"old", "dir"},
        {"Pictures", "dir"}, {"Pictures/Keys", "dir"}, {"Pictures/Keys/b.png", "file:b"}};
    EXPECT_EQ(Tree(l.dest), want);
}

TEST(Destination, RefusesPathsThatAreNotBelowTheFolder)
{
    Layout l;
    Destination d(l.dest.native(), {true});
    std::vector<fs::path> paths = {Native("../escape.kbl"), Native("Sub/../../escape.kbl"), "", ".", Native("Sub/..")};
#ifdef _WIN32
    for (const wchar_t* p : {L"C:\\abs.kbl", L"\\abs.kbl", L"a.kbl:stream", L"Sub/a.kbl"}) paths.emplace_back(p);
#else
    paths.emplace_back("/tmp/abs.kbl");
#endif
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(FailureCode([&] { Write(d, path, "x"); }), InvalidNameCode());
    }
    EXPECT_FALSE(fs::exists(l.scratch.File("escape.kbl")));
}

TEST(Destination, RefusesWhatStandsInTheWayTouchingNothing)
{
    struct Case {
        const char* label;
        const char* entry;  // the entry that meets what was planted
        std::function<void(const Layout&)> plant;
        unsigned long code;
        bool needsLinks;
    };
    const Case cases[] = {
        {"a folder at the name", "a.kbl", [](const Layout& l) { fs::create_directories(l.dest / "a.kbl"); },
         RefusalCode(NodeKind::Folder), false},
        {"a file where a folder is needed", "a.kbl/b.png",
         [](const Layout& l) { WriteFileBytes((l.dest / "a.kbl").string(), "file"); }, NotAFolderCode(), false},
#ifdef _WIN32
        {"a read-only file at the name", "a.kbl",
         [](const Layout& l) {
             WriteFileBytes((l.dest / "a.kbl").string(), "file");
             ::SetFileAttributesW((l.dest / "a.kbl").c_str(), FILE_ATTRIBUTE_READONLY);
         },
         AccessDeniedCode(), false},
#else
        {"a file link at the name, to a file outside", "a.kbl",
         [](const Layout& l) { fs::create_symlink(l.outside / "target.txt", l.dest / "a.kbl"); }, LeadsElsewhere(), true},
        {"a dangling link at the name", "a.kbl",
         [](const Layout& l) { fs::create_symlink(l.outside / "new.txt", l.dest / "a.kbl"); }, LeadsElsewhere(), true},
        {"a folder link on the way, to a folder outside", "Sub/a.kbl",
         [](const Layout& l) { fs::create_directory_symlink(l.outside, l.dest / "Sub"); }, LeadsElsewhere(), true},
        {"a folder link one level further down, to a folder inside", "Real/Sub/a.kbl",
         [](const Layout& l) {
             fs::create_directories(l.dest / "Real" / "Inside");
             fs::create_directory_symlink(l.dest / "Real" / "Inside", l.dest / "Real" / "Sub");
         },
         LeadsElsewhere(), true},
        {"a fifo at the name", "a.kbl", [](const Layout& l) { ASSERT_EQ(::mkfifo((l.dest / "a.kbl").c_str(), 0666), 0); },
         RefusalCode(NodeKind::Other), false},
#endif
    };
    for (const Case& c : cases) {
        if (c.needsLinks && !kCanLink) continue;
        SCOPED_TRACE(c.label);
        Layout l;
        c.plant(l);
        const auto destBefore = Tree(l.dest);
        const auto outsideBefore = Tree(l.outside);
        {
            Destination d(l.dest.native(), {true});
            Write(d, "first.kbl", "first");
            EXPECT_EQ(FailureCode([&] { Write(d, Native(c.entry), "data"); }), c.code);
        }
        EXPECT_EQ(Tree(l.dest), destBefore);
        EXPECT_EQ(Tree(l.outside), outsideBefore);
#ifdef _WIN32
        ::SetFileAttributesW((l.dest / "a.kbl").c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    }
}

TEST(Destination, AMissingFolderIsNotMadeUnlessAsked)
{
    Layout l;
    Destination d(l.dest.native(), {});
    EXPECT_EQ(FailureCode([&] { Write(d, Native("Missing/a.kbl"), "a"); }), NotFoundCode());
    EXPECT_FALSE(fs::exists(l.dest / "Missing"));
}

TEST(Destination, AHardLinkAtANameKeepsTheOtherNamesContent)
{
    Layout l;
    fs::create_hard_link(l.outside / "target.txt", l.dest / "a.kbl");
    {
        Destination d(l.dest.native(), {});
        Write(d, "a.kbl", "new a");
        d.Commit();
        d.Finish();
    }
    EXPECT_EQ(ReadFileBytes((l.outside / "target.txt").string()), "outside");
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:new a"}}));
}

TEST(Destination, WhatAppearsAtAFinalNameAfterStagingIsJudgedAtTheCommit)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path&, const fs::path& outside)> plant;  // at c.kbl, once everything is staged
        bool commits;
        bool needsLinks;
    };
    const Case cases[] = {
        // A plain file is kept aside like any file that was there, and comes back on rollback.
        {"a plain file", [](const fs::path& c, const fs::path&) { WriteFileBytes(c.string(), "planted"); }, true, false},
        // Anything else is never moved or replaced: the commit fails and puts everything back.
        {"a folder", [](const fs::path& c, const fs::path&) { fs::create_directory(c); }, false, false},
#ifdef _WIN32
        {"a read-only file",
         [](const fs::path& c, const fs::path&) {
             WriteFileBytes(c.string(), "planted");
             ::SetFileAttributesW(c.c_str(), FILE_ATTRIBUTE_READONLY);
         },
         false, false},
#else
        {"a link to a file outside",
         [](const fs::path& c, const fs::path& outside) { fs::create_symlink(outside / "target.txt", c); }, false, true},
#endif
    };
    for (const Case& c : cases) {
        if (c.needsLinks && !kCanLink) continue;
        SCOPED_TRACE(c.label);
        Layout l;
        fs::create_directories(l.dest / "Sub");
        WriteFileBytes((l.dest / "a.kbl").string(), "old a");
        {
            Destination d(l.dest.native(), {});
            Write(d, "a.kbl", "new a");
            Write(d, Native("Sub/b.kbl"), "new b");
            Write(d, "c.kbl", "new c");
            c.plant(l.dest / "c.kbl", l.outside);
            if (c.commits) {
                d.Commit();
                EXPECT_EQ(ReadFileBytes((l.dest / "c.kbl").string()), "new c");
                EXPECT_TRUE(d.Rollback());
            } else {
                EXPECT_THROW(d.Commit(), FileCreateError);
                EXPECT_EQ(d.FailedEntry(), 2u);
            }
        }
        auto tree = Tree(l.dest);
        EXPECT_EQ(tree["a.kbl"], "file:old a");
        EXPECT_EQ(tree.count("Sub/b.kbl"), 0u);
        if (c.commits) {
            EXPECT_EQ(tree["c.kbl"], "file:planted");
        }
        EXPECT_EQ(tree.size(), 3u);  // a.kbl, Sub and what was planted: no staging left
        EXPECT_EQ(ReadFileBytes((l.outside / "target.txt").string()), "outside");
#ifdef _WIN32
        ::SetFileAttributesW((l.dest / "c.kbl").c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    }
}

TEST(Destination, RollbackAfterACommitRestoresAndFinishDropsTheOldFiles)
{
    Layout l;
    WriteFileBytes((l.dest / "a.kbl").string(), "old a");
    fs::create_hard_link(l.dest / "a.kbl", l.outside / "a-twin.txt");
    {
        Destination d(l.dest.native(), {true});
        Write(d, "a.kbl", "first a");
        Write(d, "a.kbl", "second a");  // a name given twice: the later one wins
        Write(d, Native("Sub/b.kbl"), "b");
        d.Commit();
        EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "second a");
        EXPECT_TRUE(d.Rollback());
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:old a"}}));
    EXPECT_EQ(ReadFileBytes((l.outside / "a-twin.txt").string()), "old a");
    {
        Destination d(l.dest.native(), {true});
        Write(d, "a.kbl", "first a");
        Write(d, "a.kbl", "second a");
        d.Commit();
        d.Finish();
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:second a"}}));
    EXPECT_EQ(ReadFileBytes((l.outside / "a-twin.txt").string()), "old a");
}

#ifdef _WIN32
TEST(Destination, ANameGivenTwiceIsSpeltAsTheLaterEntry)
{
    Layout l;
    {
        Destination d(l.dest.native(), {});
        Write(d, "a.kbl", "first a");
        Write(d, "A.KBL", "second a");  // the same name to the system
        d.Commit();
        d.Finish();
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"A.KBL", "file:second a"}}));
}
#endif

TEST(Destination, WithoutCommitTheDestructorRemovesStagedFilesAndMadeFoldersOnly)
{
    Layout l;
    fs::create_directories(l.dest / "Kept");
    WriteFileBytes((l.dest / "Kept" / "k.kbl").string(), "k");
    const auto before = Tree(l.dest);
    {
        Destination d(l.dest.native(), {true});
        Write(d, Native("Kept/k.kbl"), "new k");
        Write(d, Native("Made/Deeper/x.kbl"), "x");
        Write(d, Native("Kept/Made/y.kbl"), "y");
        EXPECT_TRUE(fs::is_directory(l.dest / "Made" / "Deeper"));
    }
    EXPECT_EQ(Tree(l.dest), before);
}

// Keeps the records a run gives in memory; can act on the first one (an attacker who read it).
struct MemoryJournal : JournalStore {
    std::vector<std::string> records;
    std::function<void(const std::string&)> onFirst;
    void Keep(const std::string& record) override
    {
        if (records.empty() && onFirst) onFirst(record);
        records.push_back(record);
    }
};

// The staging folder's name in a record: "~kvpak-" and its random part, as native units.
fs::path StagingNameIn(const std::string& record)
{
    const fs::path::string_type prefix = fs::path("~kvpak-").native();
    const std::string bytes(reinterpret_cast<const char*>(prefix.data()), prefix.size() * sizeof(prefix[0]));
    const size_t at = record.find(bytes);
    if (at == std::string::npos) return {};
    fs::path::string_type name(prefix.size() + 16, 0);
    std::copy(record.begin() + static_cast<std::ptrdiff_t>(at),
              record.begin() + static_cast<std::ptrdiff_t>(at + name.size() * sizeof(name[0])),
              reinterpret_cast<char*>(name.data()));
    return fs::path(name);
}

TEST(Destination, NamesPlantedInAdvanceNeitherBlockNorChangeARun)
{
    Layout l;
    // Names of the old scheme and one of the run's own, taken just before it makes its staging.
    for (int i = 0; i < 20; ++i) WriteFileBytes((l.dest / Numbered("~kvpak-", i, "-1.tmp")).string(), "planted");
    fs::path planted;
    MemoryJournal journal;
    journal.onFirst = [&](const std::string& record) {
        planted = l.dest / StagingNameIn(record);
        fs::create_directories(planted / "0");
        WriteFileBytes((planted / "0" / "0.tmp").string(), "planted");
    };
    const auto before = Tree(l.dest);
    {
        Destination d(l.dest.native(), {false, &journal});
        Write(d, "a.kbl", "a");
        d.Commit();
        d.Finish();
    }
    ASSERT_FALSE(planted.empty());
    auto tree = Tree(l.dest);
    EXPECT_EQ(tree["a.kbl"], "file:a");
    EXPECT_EQ(tree[(planted.filename() / "0" / "0.tmp").generic_string()], "file:planted");
    tree.erase("a.kbl");
    auto withPlanted = before;
    withPlanted[planted.filename().generic_string()] = "dir";
    withPlanted[(planted.filename() / "0").generic_string()] = "dir";
    withPlanted[(planted.filename() / "0" / "0.tmp").generic_string()] = "file:planted";
    EXPECT_EQ(tree, withPlanted);
}

#ifndef _WIN32
TEST(Destination, ThousandsOfEntriesNeedNoDescriptorEach)
{
    Layout l;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;  // far below the number of entries; folders are held, entries are not
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::string failure;
    try {
        Destination d(l.dest.native(), {true});
        for (int i = 0; i < 3000; ++i) Write(d, fs::path(Numbered("F", i % 10)) / Numbered("e", i), "x");
        d.Commit();
        d.Finish();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(failure, "");
    size_t files = 0;
    for (const auto& [path, what] : Tree(l.dest)) files += what.rfind("file:", 0) == 0;
    EXPECT_EQ(files, 3000u);
}
#endif

// ---- A run killed at any point -------------------------------------------------------------

// Keeps each record in a file, replaced whole, as the installer keeps it in the registry.
struct FileJournal : JournalStore {
    fs::path file;
    int keeps = 0;
    int killAtKeep = 0;  // ends the process right after keeping this record (1 = the first)
    void Keep(const std::string& record) override
    {
        WriteFileBytes((file.string() + ".new"), record);
        fs::rename(file.string() + ".new", file);
        if (++keeps == killAtKeep) KillSelf();
    }
    [[noreturn]] static void KillSelf()
    {
#ifdef _WIN32
        ::TerminateProcess(::GetCurrentProcess(), 9);
#else
        ::kill(::getpid(), SIGKILL);
#endif
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
};

struct KillLayout : Layout {
    fs::path record = scratch.File("record");
    fs::path finishing = scratch.File("finishing");
    static constexpr int kOld = 150;  // entries whose names are taken, in two folders
    static constexpr int kNew = 450;  // entries with free names
    KillLayout()
    {
        fs::create_directories(dest / "Sub");
        for (int i = 0; i < kOld; ++i) WriteFileBytes(Path(i).string(), "old " + std::to_string(i));
    }
    fs::path Path(int i) const { return (i % 2 ? dest / "Sub" : dest) / Numbered("e", i, ".kbl"); }
    fs::path Relative(int i) const { return Path(i).lexically_relative(dest); }
    static constexpr int kAtTheFinishingMark = -1;  // a killAtKeep: right after the run is marked finishing
    // The run: every entry new, the old ones replaced; killed at a Keep, at the finishing mark, or
    // after a delay.
    void Run(int killAtKeep, int killAfterMs) const
    {
        FileJournal journal;
        journal.file = record;
        journal.killAtKeep = killAtKeep;
        if (killAfterMs >= 0)
            std::thread([killAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
                FileJournal::KillSelf();
            }).detach();
        Destination d(dest.native(), {false, &journal});
        for (int i = 0; i < kOld + kNew; ++i) Write(d, Relative(i), "new " + std::to_string(i));
        d.Commit();
        WriteFileBytes(finishing.string(), "yes");  // as the installer marks its journal
        if (killAtKeep == kAtTheFinishingMark) FileJournal::KillSelf();
        d.Finish();
        std::_Exit(0);
    }
    std::map<std::string, std::string> Expected(bool newFiles) const
    {
        std::map<std::string, std::string> want = {{"Sub", "dir"}};
        for (int i = 0; i < (newFiles ? kOld + kNew : kOld); ++i)
            want[Relative(i).generic_string()] = "file:" + std::string(newFiles ? "new " : "old ") + std::to_string(i);
        return want;
    }
};

TEST(Destination, AKilledRunIsUndoneOrFinishedByTheNextRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Point {
        int killAtKeep;
        int killAfterMs;
    };
    // Each Keep of a run (the staging folder named, made, the commit about to start), the finishing
    // mark (so that both sides of the commit are reached however slow the machine), and times that
    // fall while it stages, puts in place and finishes.
    std::vector<Point> points = {{1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {KillLayout::kAtTheFinishingMark, -1}};
    for (int ms : {0, 5, 20, 40, 60, 80, 100, 150, 200, 300, 500, 800, 1200}) points.push_back({0, ms});
    int sawOld = 0, sawNew = 0;
    for (const Point& p : points) {
        SCOPED_TRACE("killed at keep " + std::to_string(p.killAtKeep) + ", after " + std::to_string(p.killAfterMs) + " ms");
        KillLayout l;
        EXPECT_EXIT(l.Run(p.killAtKeep, p.killAfterMs), [](int) { return true; }, "");
        if (fs::exists(l.record)) {
            EXPECT_TRUE(Destination::Recover(ReadFileBytes(l.record.string()), fs::exists(l.finishing)));
        }
        const auto tree = Tree(l.dest);
        // Whole old or whole new, and nothing else: no staging, no kept file.
        const bool isOld = tree == l.Expected(false);
        const bool isNew = tree == l.Expected(true);
        EXPECT_TRUE(isOld || isNew) << tree.size() << " names, e0.kbl: " << (tree.count("e0.kbl") ? tree.at("e0.kbl") : "none");
        sawOld += isOld;
        sawNew += isNew;
    }
    // The points reach both sides of the commit.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}  // namespace
