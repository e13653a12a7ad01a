// Writing entries into a folder on POSIX: links and other files planted in the destination, hard
// links at final names, commits that fail and are undone, clean-up, and few descriptors.
#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestUtil.h"
#include "safefile/Destination.h"

namespace {

namespace fs = std::filesystem;

// Every entry below a folder, links not followed: "path" -> "file:CONTENT", "dir", "link:TARGET"
// or "other".
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> found;
    // By default the iterator lists a link to a folder but does not descend into it, so nothing
    // outside the folder gets into the map.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(folder).string();
        // The status is that of the entry itself, so a planted link is not taken for its target. A
        // fifo ends up as "other" and is never opened, which could block the test.
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st))
            found[rel] = "link:" + fs::read_symlink(it->path()).string();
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
    // Must stay the first member: the two paths below are initialised from it.
    ScratchDir scratch;
    fs::path dest = scratch.File("dest");
    fs::path outside = scratch.File("outside");
    Layout()
    {
        fs::create_directories(dest);
        fs::create_directories(outside);
        // The target of planted links and hard links; tests read it again to show that nothing was
        // written through them.
        WriteFileBytes((outside / "target.txt").string(), "outside");
    }
};

void Write(Destination& d, const fs::path& relative, const std::string& data)
{
    ByteSink& sink = d.Stage(relative);
    sink.Write(data.data(), data.size());
}

// The system's code that a failure carries.
template <class F>
unsigned long FailureCode(F&& f)
{
    // A result of 0 means nothing was thrown, which no expected code equals. Exceptions of other
    // types are not caught here and fail the test.
    try {
        f();
    } catch (const FileCreateError& e) {
        return e.Code();
    }
    return 0;
}

TEST(DestinationPosix, WritesEntriesInPlaceOnlyAtCommitAndLeavesNoStagedFile)
{
    Layout l;
    fs::create_directories(l.dest / "old");
    WriteFileBytes((l.dest / "a.kbl").string(), "old a");
    {
        // The option set to true lets missing folders be made, here Pictures and Pictures/Keys.
        Destination d(l.dest, {true});
        Write(d, "a.kbl", "new a");
        Write(d, "Pictures/Keys/b.png", "b");
        Write(d, "empty.kbl", "");
        // Staged beside the final names: nothing is in place yet.
        EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "old a");
        EXPECT_FALSE(fs::exists(l.dest / "empty.kbl"));
        d.Commit();
        d.Finish();
    }
    const std::map<std::string, std::string> want = {
        {"a.kbl", "file:new a"}, {"empty.kbl", "file:"}, {"old", "dir"},
        {"Pictures", "dir"}, {"Pictures/Keys", "dir"}, {"Pictures/Keys/b.png", "file:b"}};
    // The whole tree is compared after the destructor has run, so a staged file or old copy left
    // behind would show as an extra name.
    EXPECT_EQ(Tree(l.dest), want);
}

TEST(DestinationPosix, RefusesLinksAndNonFilesOnTheWayAndAtNamesTouchingNothing)
{
    struct Case {
        const char* label;
        const char* entry;                             // the entry that meets what was planted
        std::function<void(const Layout&)> plant;
        // The code tells the reasons apart: ELOOP for a link, EISDIR for a folder at the name,
        // ENOTDIR for a file on the way and EPERM for a fifo.
        unsigned long code;
    };
    const Case cases[] = {
        {"file link at the name, to a file outside", "a.kbl",
         [](const Layout& l) { fs::create_symlink(l.outside / "target.txt", l.dest / "a.kbl"); }, ELOOP},
        {"dangling link at the name", "a.kbl",
         [](const Layout& l) { fs::create_symlink(l.outside / "new.txt", l.dest / "a.kbl"); }, ELOOP},
        {"folder link on the way, to a folder outside", "Sub/a.kbl",
         [](const Layout& l) { fs::create_directory_symlink(l.outside, l.dest / "Sub"); }, ELOOP},
        {"folder link on the way, to a folder inside", "Sub/a.kbl",
         [](const Layout& l) {
             fs::create_directories(l.dest / "Real");
             fs::create_directory_symlink(l.dest / "Real", l.dest / "Sub");
         },
         ELOOP},
        {"folder link one level further down", "Real/Sub/a.kbl",
         [](const Layout& l) {
             fs::create_directories(l.dest / "Real");
             fs::create_directory_symlink(l.outside, l.dest / "Real" / "Sub");
         },
         ELOOP},
        {"a folder at the name", "a.kbl", [](const Layout& l) { fs::create_directories(l.dest / "a.kbl"); }, EISDIR},
        {"a fifo at the name", "a.kbl",
         [](const Layout& l) { ASSERT_EQ(::mkfifo((l.dest / "a.kbl").c_str(), 0666), 0); }, EPERM},
        {"a file where a folder is needed", "a.kbl/b.png",
         [](const Layout& l) { WriteFileBytes((l.dest / "a.kbl").string(), "file"); }, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Layout l;
        c.plant(l);
        // Taken after planting, so the comparison also requires the planted thing to survive
        // unchanged.
        const auto destBefore = Tree(l.dest);
        const auto outsideBefore = Tree(l.outside);
        {
            Destination d(l.dest, {true});
            // A good entry staged before the refused one gives the destructor something to remove,
            // as there is no commit.
            Write(d, "first.kbl", "first");
            EXPECT_EQ(FailureCode([&] { Write(d, c.entry, "data"); }), c.code);
        }
        EXPECT_EQ(Tree(l.dest), destBefore);
        EXPECT_EQ(Tree(l.outside), outsideBefore);
    }
}

TEST(DestinationPosix, RefusesPathsThatAreNotBelowTheFolder)
{
    Layout l;
    Destination d(l.dest, {true});
    // The first two paths would land beside the destination: Sub/.. leads back to it and the next
    // .. leaves it. The last three name no entry below it, only the folder itself or nothing.
    for (const char* path : {"../escape.kbl", "Sub/../../escape.kbl", "/tmp/abs.kbl", "", ".", "Sub/.."}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FailureCode([&] { Write(d, path, "x"); }), static_cast<unsigned long>(EINVAL));
    }
    EXPECT_FALSE(fs::exists(l.scratch.File("escape.kbl")));
}

TEST(DestinationPosix, TheDestinationItselfMayBeALink)
{
    Layout l;
    fs::create_directory_symlink(l.outside, l.scratch.File("link"));
    {
        // Links are refused below the destination, but the folder the caller names is followed, so
        // the entry lands in "outside".
        Destination d(l.scratch.File("link"), {});
        Write(d, "a.kbl", "a");
        d.Commit();
        d.Finish();
    }
    EXPECT_EQ(ReadFileBytes((l.outside / "a.kbl").string()), "a");
}

TEST(DestinationPosix, AHardLinkAtANameKeepsTheOtherNamesContent)
{
    Layout l;
    // Both names share one file. Writing into it in place would change target.txt as well, so the
    // commit has to put a new file at the name.
    fs::create_hard_link(l.outside / "target.txt", l.dest / "a.kbl");
    {
        Destination d(l.dest, {});
        Write(d, "a.kbl", "new a");
        d.Commit();
        d.Finish();
    }
    EXPECT_EQ(ReadFileBytes((l.outside / "target.txt").string()), "outside");
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:new a"}}));
}

TEST(DestinationPosix, AFailedCommitPutsBackWhatItReplacedAndRemovesWhatItMade)
{
    // Something planted at a later entry's name after staging makes the commit fail there.
    struct Case {
        const char* label;
        std::function<void(const Layout&)> plant;
    };
    const Case cases[] = {
        {"a folder", [](const Layout& l) { fs::create_directories(l.dest / "c.kbl"); }},
        {"a link", [](const Layout& l) { fs::create_symlink(l.outside / "target.txt", l.dest / "c.kbl"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Layout l;
        WriteFileBytes((l.dest / "a.kbl").string(), "old a");
        // The second name shows whether the old file itself was written to: had its content been
        // replaced in place, the twin would read "new a".
        fs::create_hard_link(l.dest / "a.kbl", l.outside / "a-twin.txt");
        {
            Destination d(l.dest, {true});
            Write(d, "a.kbl", "new a");
            Write(d, "New/b.kbl", "new b");
            Write(d, "c.kbl", "new c");
            // Planted only once all three entries are staged, so Stage has nothing to refuse and
            // the commit is what meets it.
            c.plant(l);
            EXPECT_THROW(d.Commit(), FileCreateError);
            // Entries are numbered from 0 in staging order: a.kbl is 0, New/b.kbl 1 and c.kbl 2.
            EXPECT_EQ(d.FailedEntry(), 2u);
            // Checked while the destination still exists: the failed commit itself has put the old
            // file back, without waiting for the destructor.
            EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "old a");
            EXPECT_FALSE(fs::exists(l.dest / "New" / "b.kbl"));
        }
        // After the destructor: the old file, its other name and the planted thing, nothing else.
        auto tree = Tree(l.dest);
        // The planted thing differs between the cases, so it is taken out; what remains must be
        // the same for both, with the folder New gone too.
        tree.erase("c.kbl");
        EXPECT_EQ(tree, (std::map<std::string, std::string>{{"a.kbl", "file:old a"}}));
        EXPECT_EQ(ReadFileBytes((l.outside / "a-twin.txt").string()), "old a");
        EXPECT_EQ(ReadFileBytes((l.outside / "target.txt").string()), "outside");
    }
}

TEST(DestinationPosix, RollbackAfterACommitRestoresAndFinishDropsTheOldFiles)
{
    Layout l;
    WriteFileBytes((l.dest / "a.kbl").string(), "old a");
    {
        Destination d(l.dest, {true});
        Write(d, "a.kbl", "first a");
        Write(d, "a.kbl", "second a");  // a name given twice: the later one wins
        Write(d, "Sub/b.kbl", "b");
        d.Commit();
        EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "second a");
        // Goes back to the state before the run: "old a" returns, not the first of the two staged
        // versions, and the folder made for b.kbl goes as well.
        d.Rollback();
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:old a"}}));
    {
        Destination d(l.dest, {true});
        Write(d, "a.kbl", "first a");
        Write(d, "a.kbl", "second a");
        d.Commit();
        // After this the destructor must not undo the commit; the comparison below runs once it is
        // done.
        d.Finish();
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:second a"}}));
}

TEST(DestinationPosix, WithoutCommitTheDestructorRemovesStagedFilesAndMadeFoldersOnly)
{
    Layout l;
    fs::create_directories(l.dest / "Kept");
    WriteFileBytes((l.dest / "Kept" / "k.kbl").string(), "k");
    const auto before = Tree(l.dest);
    {
        Destination d(l.dest, {true});
        // The three entries cover a name already taken, new folders at the top and a new folder
        // inside one that must stay.
        Write(d, "Kept/k.kbl", "new k");
        Write(d, "Made/Deeper/x.kbl", "x");
        Write(d, "Kept/Made/y.kbl", "y");
        // Folders are made while staging, before any commit, so the destructor has to take them
        // away again.
        EXPECT_TRUE(fs::is_directory(l.dest / "Made" / "Deeper"));
    }
    EXPECT_EQ(Tree(l.dest), before);
}

TEST(DestinationPosix, AMissingFolderIsNotMadeUnlessAsked)
{
    Layout l;
    // Default options: the missing folder is an error, not something to make.
    Destination d(l.dest, {});
    EXPECT_EQ(FailureCode([&] { Write(d, "Missing/a.kbl", "a"); }), static_cast<unsigned long>(ENOENT));
    EXPECT_FALSE(fs::exists(l.dest / "Missing"));
}

// Joins a letter and a number: 'e' and 17 give "e17".
std::string Numbered(char letter, int n)
{
    std::string name(1, letter);
    return name += std::to_string(n);
}

TEST(DestinationPosix, ThousandsOfEntriesNeedNoDescriptorEach)
{
    Layout l;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    low.rlim_cur = 64;  // far below the number of entries and folders
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Failures are kept as text and checked after the limit is restored; an exception leaving the
    // test early would leave later tests with 64 descriptors.
    std::string failure;
    try {
        // Lives inside the try block, so its clean-up also runs under the low limit.
        Destination d(l.dest, {true});
        // As 150 and 7 share no factor, the entries spread over 1050 different F/G folders with
        // two or three files in each, so holding one descriptor per folder would fail too.
        for (int i = 0; i < 3000; ++i)
            Write(d, fs::path(Numbered('F', i % 150)) / Numbered('G', i % 7) / Numbered('e', i), "x");
        d.Commit();
        d.Finish();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(failure, "");
    // The last entry, 2999, leaves 149 when divided by 150 and 3 when divided by 7.
    EXPECT_EQ(ReadFileBytes((l.dest / "F149" / "G3" / "e2999").string()), "x");
    size_t files = 0;
    // Searching backwards from position 0 can match only at the start, so this adds 1 for each
    // regular file and 0 for folders.
    for (const auto& [path, what] : Tree(l.dest)) files += what.rfind("file:", 0) == 0;
    EXPECT_EQ(files, 3000u);
}

}  // namespace
