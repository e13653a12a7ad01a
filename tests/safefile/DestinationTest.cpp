// The destination's contract, one table for every platform: entries land only at the commit, what
// stands in the way is refused, a failed commit puts everything back, names planted in advance
// change nothing, and a run killed at any point is undone (or finished) by Recover. Rows that need
// symbolic links run where a test can make them (not under Wine, whose CreateSymbolicLinkW makes
// nothing; the installer's end-to-end tests plant real links there).
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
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

// The destination at a folder; a folder that cannot be opened fails the test.
std::unique_ptr<Destination> Open(const fs::path& folder, Destination::Options options = {})
{
    Result<std::unique_ptr<Destination>> opened = Destination::Open(folder.native(), options);
    if (!opened) throw std::runtime_error("cannot open the destination: " + opened.Failure().Text());
    return std::move(*opened);
}

// Stages an entry with its data: the failure of either.
Status Write(Destination& d, const fs::path& relative, const std::string& data)
{
    Result<OpenFileSink*> sink = d.Stage(relative.native());
    if (!sink) return sink.Failure();
    (*sink)->Write(data.data(), data.size());
    return (*sink)->Failure();
}

void Commit(Destination& d)
{
    const Status committed = d.Commit();
    ASSERT_TRUE(committed.Ok()) << committed.Text();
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
        auto d = Open(l.dest, {true});
        EXPECT_TRUE(Write(*d, "a.kbl", "new a"));
        EXPECT_TRUE(Write(*d, Native("Pictures/Keys/b.png"), "b"));
        EXPECT_TRUE(Write(*d, "empty.kbl", ""));
        EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "old a");
        EXPECT_FALSE(fs::exists(l.dest / "empty.kbl"));
        Commit(*d);
        d->Finish();
    }
    const std::map<std::string, std::string> want = {
        {"a.kbl", "file:new a"}, {"empty.kbl", "file:"}, {"old", "dir"},
        {"Pictures", "dir"}, {"Pictures/Keys", "dir"}, {"Pictures/Keys/b.png", "file:b"}};
    EXPECT_EQ(Tree(l.dest), want);
}

TEST(Destination, RefusesPathsThatAreNotBelowTheFolder)
{
    Layout l;
    auto d = Open(l.dest, {true});
    std::vector<fs::path> paths = {Native("../escape.kbl"), Native("Sub/../../escape.kbl"), "", ".", Native("Sub/..")};
#ifdef _WIN32
    for (const wchar_t* p : {L"C:\\abs.kbl", L"\\abs.kbl", L"a.kbl:stream", L"Sub/a.kbl"}) paths.emplace_back(p);
#else
    paths.emplace_back("/tmp/abs.kbl");
#endif
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        const Status refused = Write(*d, path, "x");
        EXPECT_EQ(refused.Kind(), Fault::FileCreate);
        EXPECT_EQ(refused.Code(), InvalidNameCode());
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
            auto d = Open(l.dest, {true});
            EXPECT_TRUE(Write(*d, "first.kbl", "first"));
            EXPECT_EQ(Write(*d, Native(c.entry), "data").Code(), c.code);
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
    auto d = Open(l.dest);
    EXPECT_EQ(Write(*d, Native("Missing/a.kbl"), "a").Code(), NotFoundCode());
    EXPECT_FALSE(fs::exists(l.dest / "Missing"));
}

TEST(Destination, AHardLinkAtANameKeepsTheOtherNamesContent)
{
    Layout l;
    fs::create_hard_link(l.outside / "target.txt", l.dest / "a.kbl");
    {
        auto d = Open(l.dest);
        EXPECT_TRUE(Write(*d, "a.kbl", "new a"));
        Commit(*d);
        d->Finish();
    }
    EXPECT_EQ(ReadFileBytes((l.outside / "target.txt").string()), "outside");
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:new a"}}));
}

// Stages with StageUnlessEqual, the data given in pieces of the sizes listed (the rest in one).
// With removal, the file goes at the commit when equal (RemoveIfEqual) instead.
Status WriteUnlessEqual(Destination& d, const fs::path& relative, const std::string& data, bool* unchanged = nullptr,
                        std::vector<size_t> pieces = {}, bool removal = false)
{
    Result<EntrySink*> sink =
        removal ? d.RemoveIfEqual(relative.native(), data.size()) : d.StageUnlessEqual(relative.native(), data.size());
    if (!sink) return sink.Failure();
    size_t at = 0;
    pieces.push_back(data.size());
    for (size_t piece : pieces) {
        const size_t n = std::min(piece, data.size() - at);
        (*sink)->Write(data.data() + at, n);
        at += n;
    }
    if (unchanged) *unchanged = (*sink)->Unchanged();
    return (*sink)->Failure();
}

TEST(Destination, AFileThatAlreadyHoldsTheEntrysBytesIsLeftAlone)
{
    const std::string big = [] {
        std::string b(300 * 1000, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + i / 251);
        return b;
    }();
    auto changedAt = [](std::string s, size_t at) {
        s[at] = static_cast<char>(s[at] ^ 0x5a);
        return s;
    };
    struct Case {
        const char* label;
        std::string old;  // at the name before the run
        std::string entry;
        bool secondName;  // the old file also has another name
        bool leftAlone;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {"equal", "layout bytes", "layout bytes", false, true, {}},
        {"equal, empty", "", "", false, true, {}},
        {"equal, large, in pieces", big, big, false, true, {1, 4095, 70000}},
        {"different at the first byte", "layout bytes", "Layout bytes", false, false, {}},
        {"different at the last byte", "layout bytes", "layout byteZ", false, false, {}},
        {"same size, different content", "layout bytes", "other content", false, false, {}},
        {"longer", "layout", "layout bytes", false, false, {}},
        {"shorter", "layout bytes", "layout", false, false, {}},
        {"large, different in the last piece", big, changedAt(big, big.size() - 3), false, false, {1, 4095, 70000}},
        {"large, different in the middle of a piece", big, changedAt(big, 150000), false, false, {100000, 100000}},
        {"a second name, equal content", "layout bytes", "layout bytes", true, false, {}},
    };
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Layout l;
        const fs::path at = l.dest / "a.kbl";
        WriteFileBytes(at.string(), c.old);
        fs::last_write_time(at, past);
        const auto stamped = fs::last_write_time(at);  // as the file system keeps it
        if (c.secondName) fs::create_hard_link(at, l.outside / "other-name");
        {
            auto d = Open(l.dest);
            bool unchanged = false;
            EXPECT_TRUE(WriteUnlessEqual(*d, "a.kbl", c.entry, &unchanged, c.pieces));
            EXPECT_EQ(unchanged, c.leftAlone);
            EXPECT_TRUE(Write(*d, "b.kbl", "b"));
            EXPECT_EQ(ReadFileBytes(at.string()), c.old);  // nothing at the name before the commit
            Commit(*d);
            d->Finish();
            EXPECT_EQ(d->LeftAlone(), c.leftAlone ? 1u : 0u);
        }
        EXPECT_TRUE(ReadFileBytes(at.string()) == c.entry);
        // Left alone: the very file, untouched; otherwise a new file, and another name keeps the old.
        EXPECT_EQ(fs::last_write_time(at) == stamped, c.leftAlone);
        if (c.secondName) {
            EXPECT_TRUE(ReadFileBytes((l.outside / "other-name").string()) == c.old);
        }
        const std::map<std::string, std::string> tree = Tree(l.dest);
        EXPECT_EQ(tree.size(), 2u) << "staging left behind";
    }
}

TEST(Destination, ANameGivenTwiceEndsWithTheLaterEntryWhicheverIsEqual)
{
    struct Case {
        const char* label;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"different, then equal", "new", "old"},
        {"equal, then different", "old", "new"},
        {"equal twice", "old", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Layout l;
        WriteFileBytes((l.dest / "a.kbl").string(), "old");
        {
            auto d = Open(l.dest);
            EXPECT_TRUE(WriteUnlessEqual(*d, "a.kbl", c.first));
            EXPECT_TRUE(WriteUnlessEqual(*d, "a.kbl", c.second));
            Commit(*d);
            d->Finish();
        }
        EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", std::string("file:") + c.second}}));
    }
}

// Taking a package's files off: only a plain file with one name that holds exactly the entry's
// bytes goes, at the commit; an undo puts it back.
TEST(Destination, RemoveIfEqualTakesOnlyTheEntrysOwnBytes)
{
    struct Case {
        const char* entry;
        std::string bytes;     // the entry's
        const char* verdict;   // nullptr: it goes
    };
    const Case cases[] = {
        {"same.kbl", "layout", nullptr},
        {"empty.kbl", "", nullptr},
        {"Sub/pic.png", "picture", nullptr},
        {"edited.kbl", "layout", "its bytes differ"},
        {"longer.kbl", "layout", "its size differs"},
        {"linked.kbl", "layout", "it has other names too"},
        {"folder.kbl", "layout", "a folder stands there"},
        {"missing.kbl", "layout", "nothing stands there"},
        {"Missing/x.kbl", "layout", "nothing stands there"},
        {"same.kbl/x.kbl", "layout", "nothing stands there"},
        {"same.kbl", "layout", "an earlier entry of the package has the name"},
    };
    Layout l;
    fs::create_directories(l.dest / "Sub");
    fs::create_directories(l.dest / "folder.kbl");
    const std::map<std::string, std::string> files = {
        {"same.kbl", "layout"}, {"empty.kbl", ""}, {"Sub/pic.png", "picture"}, {"edited.kbl", "layouT"},
        {"longer.kbl", "layout and more"}, {"linked.kbl", "layout"}};
    for (const auto& [name, bytes] : files) WriteFileBytes((l.dest / Native(name.c_str())).string(), bytes);
    fs::create_hard_link(l.dest / "linked.kbl", l.outside / "linked");
    auto before = Tree(l.dest);
    std::map<std::string, std::string> after = before;
    for (const char* gone : {"same.kbl", "empty.kbl", "Sub/pic.png"}) after.erase(gone);
    for (const bool undone : {true, false}) {
        SCOPED_TRACE(undone ? "undone" : "finished");
        auto d = Open(l.dest);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entry);
            Result<EntrySink*> sink = d->RemoveIfEqual(Native(c.entry).native(), c.bytes.size());
            ASSERT_TRUE(sink) << sink.Failure().Text();
            (*sink)->Write(c.bytes.data(), c.bytes.size());
            EXPECT_TRUE((*sink)->Failure());
            EXPECT_EQ((*sink)->Unchanged(), c.verdict == nullptr);
            EXPECT_EQ(std::string((*sink)->Difference() ? (*sink)->Difference() : "goes"), c.verdict ? c.verdict : "goes");
        }
        Commit(*d);
        EXPECT_FALSE(fs::exists(l.dest / "same.kbl"));
        if (undone) {
            EXPECT_TRUE(d->Rollback());
            d.reset();
            EXPECT_EQ(Tree(l.dest), before);
        } else {
            d->Finish();
            d.reset();
            EXPECT_EQ(Tree(l.dest), after);
        }
    }
    EXPECT_EQ(ReadFileBytes((l.outside / "linked").string()), "layout");
}

#ifdef _WIN32
// A file somebody else holds open cannot be taken off: the removal fails before anything changes.
// Once it is compared, nobody else can open it to write or move it until the commit.
TEST(Destination, AHeldFileStopsARemoval)
{
    Layout l;
    for (const char* name : {"a.kbl", "b.kbl"}) WriteFileBytes((l.dest / name).string(), "layout");
    const auto before = Tree(l.dest);
    {
        UniqueFile held(::CreateFileW((l.dest / "b.kbl").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        auto d = Open(l.dest);
        EXPECT_TRUE(WriteUnlessEqual(*d, "a.kbl", "layout", nullptr, {}, true));
        EXPECT_EQ(d->RemoveIfEqual(L"b.kbl", 6).Failure().Code(), static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
        UniqueFile writer(::CreateFileW((l.dest / "a.kbl").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer);
    }
    EXPECT_EQ(Tree(l.dest), before);
}
#endif

TEST(Destination, AFailedCommitLeavesTheFilesLeftAloneAndPutsTheOthersBack)
{
    Layout l;
    WriteFileBytes((l.dest / "same.kbl").string(), "same");
    WriteFileBytes((l.dest / "changed.kbl").string(), "old");
    fs::create_directories(l.dest / "blocked.kbl");  // made after staging: the commit fails there
    fs::remove(l.dest / "blocked.kbl");
    {
        auto d = Open(l.dest);
        EXPECT_TRUE(WriteUnlessEqual(*d, "same.kbl", "same"));
        EXPECT_TRUE(WriteUnlessEqual(*d, "changed.kbl", "new"));
        EXPECT_TRUE(WriteUnlessEqual(*d, "blocked.kbl", "x"));
        fs::create_directories(l.dest / "blocked.kbl");
        const Status committed = d->Commit();
        EXPECT_FALSE(committed.Ok());
        EXPECT_EQ(d->FailedEntry(), 1u);  // in staging order: same.kbl was never staged
        EXPECT_TRUE(d->PutBack());
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{
                                {"same.kbl", "file:same"}, {"changed.kbl", "file:old"}, {"blocked.kbl", "dir"}}));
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
            auto d = Open(l.dest);
            EXPECT_TRUE(Write(*d, "a.kbl", "new a"));
            EXPECT_TRUE(Write(*d, Native("Sub/b.kbl"), "new b"));
            EXPECT_TRUE(Write(*d, "c.kbl", "new c"));
            c.plant(l.dest / "c.kbl", l.outside);
            if (c.commits) {
                Commit(*d);
                EXPECT_EQ(ReadFileBytes((l.dest / "c.kbl").string()), "new c");
                EXPECT_TRUE(d->Rollback());
            } else {
                EXPECT_EQ(d->Commit().Kind(), Fault::FileCreate);
                EXPECT_EQ(d->FailedEntry(), 2u);
                EXPECT_TRUE(d->PutBack());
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
        auto d = Open(l.dest, {true});
        EXPECT_TRUE(Write(*d, "a.kbl", "first a"));
        EXPECT_TRUE(Write(*d, "a.kbl", "second a"));  // a name given twice: the later one wins
        EXPECT_TRUE(Write(*d, Native("Sub/b.kbl"), "b"));
        Commit(*d);
        EXPECT_EQ(ReadFileBytes((l.dest / "a.kbl").string()), "second a");
        EXPECT_TRUE(d->Rollback());
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:old a"}}));
    EXPECT_EQ(ReadFileBytes((l.outside / "a-twin.txt").string()), "old a");
    {
        auto d = Open(l.dest, {true});
        EXPECT_TRUE(Write(*d, "a.kbl", "first a"));
        EXPECT_TRUE(Write(*d, "a.kbl", "second a"));
        Commit(*d);
        d->Finish();
    }
    EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{{"a.kbl", "file:second a"}}));
    EXPECT_EQ(ReadFileBytes((l.outside / "a-twin.txt").string()), "old a");
}

#ifdef _WIN32
TEST(Destination, ANameGivenTwiceIsSpeltAsTheLaterEntry)
{
    Layout l;
    {
        auto d = Open(l.dest);
        EXPECT_TRUE(Write(*d, "a.kbl", "first a"));
        EXPECT_TRUE(Write(*d, "A.KBL", "second a"));  // the same name to the system
        Commit(*d);
        d->Finish();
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
        auto d = Open(l.dest, {true});
        EXPECT_TRUE(Write(*d, Native("Kept/k.kbl"), "new k"));
        EXPECT_TRUE(Write(*d, Native("Made/Deeper/x.kbl"), "x"));
        EXPECT_TRUE(Write(*d, Native("Kept/Made/y.kbl"), "y"));
        EXPECT_TRUE(fs::is_directory(l.dest / "Made" / "Deeper"));
    }
    EXPECT_EQ(Tree(l.dest), before);
}

// Keeps the records a run gives in memory; can act on the first one (an attacker who read it), and
// fail the keep numbered failAt (1 = the first) as a registry that refuses the write.
struct MemoryJournal : JournalStore {
    std::vector<std::string> records;
    std::function<void(const std::string&)> onFirst;
    int keeps = 0;
    int failAt = 0;
    Status Keep(const std::string& record) override
    {
        if (++keeps == failAt) return Status(Fault::Registry, 1117, "the run's journal");  // ERROR_IO_DEVICE
        if (records.empty() && onFirst) onFirst(record);
        records.push_back(record);
        return {};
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
        auto d = Open(l.dest, {false, &journal});
        EXPECT_TRUE(Write(*d, "a.kbl", "a"));
        Commit(*d);
        d->Finish();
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

#ifdef _WIN32
// A file's DACL as text ("" when it cannot be read).
std::string DaclText(const fs::path& file)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return "";
    char* text = nullptr;
    std::string result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        result = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

// An elevated run stages where only administrators may write; every file it places, however many
// share a folder, ends with the rights that folder hands down: those the system gives a file made
// in an administrators-only folder and moved there. (The rights the first file placed in a folder
// is given are learnt and given as they are to the next ones. Under Wine a file's rights follow its
// Unix mode: a descriptor that is not the folder's shows, one left unchanged may not.)
TEST(Destination, EveryPlacedFileTakesTheRightsItsFolderHandsDown)
{
    Layout l;
    fs::create_directories(l.dest / "sub");
    const fs::path aside = l.scratch.File("aside");
    PSECURITY_DESCRIPTOR adminsOnly = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &adminsOnly, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, adminsOnly, FALSE};
    ASSERT_TRUE(::CreateDirectoryW(aside.c_str(), &attributes));
    ::LocalFree(adminsOnly);
    std::map<std::string, std::string> handedDown;
    for (const char* folder : {"", "sub"}) {
        const fs::path made = aside / "reference.txt";
        WriteFileBytes(made.string(), "r");
        const fs::path moved = l.dest / folder / "reference.txt";
        ASSERT_TRUE(::MoveFileW(made.c_str(), moved.c_str()));
        ACL empty;
        ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
        ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(moved.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, &empty, nullptr),
                  ERROR_SUCCESS);
        handedDown[folder] = DaclText(moved);
        ASSERT_NE(handedDown[folder], "");
    }
    {
        Destination::Options options;
        options.elevated = true;
        auto d = Open(l.dest, options);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(Write(*d, Numbered("a", i, ".kbl"), "a"));
            EXPECT_TRUE(Write(*d, fs::path("sub") / Numbered("b", i, ".kbl"), "b"));
        }
        Commit(*d);
        d->Finish();
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(DaclText(l.dest / Numbered("a", i, ".kbl")), handedDown[""]) << i;
        EXPECT_EQ(DaclText(l.dest / "sub" / Numbered("b", i, ".kbl")), handedDown["sub"]) << i;
    }
}
#endif

#ifndef _WIN32
TEST(Destination, ThousandsOfEntriesNeedNoDescriptorEach)
{
    Layout l;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;  // far below the number of entries; folders are held, entries are not
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    Status failure;
    {
        auto d = Open(l.dest, {true});
        for (int i = 0; i < 3000 && failure; ++i) failure = Write(*d, fs::path(Numbered("F", i % 10)) / Numbered("e", i), "x");
        if (failure) failure = d->Commit();
        if (failure) d->Finish();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(failure.Ok()) << failure.Text();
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
    Status Keep(const std::string& record) override
    {
        WriteFileBytes((file.string() + ".new"), record);
        fs::rename(file.string() + ".new", file);
        if (++keeps == killAtKeep) KillSelf();
        return {};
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
    bool removal = false;  // the run takes the old files off instead
    // The run: every entry new, the old ones replaced (or, a removal, the old ones taken off);
    // killed at a Keep, at the finishing mark, or after a delay.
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
        auto d = Open(dest, {false, &journal});
        for (int i = 0; i < (removal ? kOld : kOld + kNew); ++i) {
            bool equal = false;
            if (!(removal ? WriteUnlessEqual(*d, Relative(i), "old " + std::to_string(i), &equal, {}, true)
                          : Write(*d, Relative(i), "new " + std::to_string(i))))
                std::_Exit(2);
            if (removal && !equal) std::_Exit(4);
        }
        if (!d->Commit()) std::_Exit(3);
        WriteFileBytes(finishing.string(), "yes");  // as the installer marks its journal
        if (killAtKeep == kAtTheFinishingMark) FileJournal::KillSelf();
        d->Finish();
        std::_Exit(0);
    }
    std::map<std::string, std::string> Expected(bool newFiles) const
    {
        std::map<std::string, std::string> want = {{"Sub", "dir"}};
        if (removal && newFiles) return want;
        for (int i = 0; i < (newFiles ? kOld + kNew : kOld); ++i)
            want[Relative(i).generic_string()] = "file:" + std::string(newFiles ? "new " : "old ") + std::to_string(i);
        return want;
    }
};

TEST(Destination, AKilledRunIsUndoneOrFinishedByTheNextRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "taking files off" : "putting files in place");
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
        l.removal = removal;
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
}

// ---- Every failure of a commit, and of its undo -------------------------------------------

#ifdef KV_FAULT_POINTS
// The name changes (links, renames, deletes) are counted from the moment counting starts; the ones
// whose numbers are listed fail as a full disk would.
struct NameChangeFaults {
    static inline int counted = 0;
    static inline std::vector<int> failing;
    static unsigned long Hook(NameChange)
    {
        ++counted;
        return std::find(failing.begin(), failing.end(), counted) != failing.end() ? DiskFullCode() : 0;
    }
    static unsigned long DiskFullCode()
    {
#ifdef _WIN32
        return ERROR_DISK_FULL;
#else
        return ENOSPC;
#endif
    }
    NameChangeFaults(std::vector<int> fail)
    {
        counted = 0;
        failing = std::move(fail);
        nameChangeFault = &Hook;
    }
    ~NameChangeFaults() { nameChangeFault = nullptr; }
};

// A commit of four entries into a folder with two old files: one replaced, one in a subfolder
// replaced, one new, and one whose name a user takes after it was staged (a plain file there is
// kept aside like an old one). faults: which name changes of the commit fail; failAtKeep: which of
// the commit's journal writes fails. Returns the destination's own view, and leaves the tree as the
// commit (and its undo) left it.
struct CommitOutcome {
    Status committed;
    bool putBack = true;
    int nameChanges = 0;
    int keeps = 0;
    std::string lastRecord;
};

struct FailureLayout : Layout {
    FailureLayout()
    {
        fs::create_directories(dest / "Sub");
        WriteFileBytes((dest / "a.kbl").string(), "old a");
        WriteFileBytes((dest / "Sub" / "b.kbl").string(), "old b");
    }
    CommitOutcome Commit(const std::vector<int>& faults, int failAtKeep) const
    {
        CommitOutcome outcome;
        MemoryJournal journal;
        auto d = Open(dest, {false, &journal});
        EXPECT_TRUE(Write(*d, "a.kbl", "new a"));
        EXPECT_TRUE(Write(*d, Native("Sub/b.kbl"), "new b"));
        EXPECT_TRUE(Write(*d, "c.kbl", "new c"));
        EXPECT_TRUE(Write(*d, "d.kbl", "new d"));
        WriteFileBytes((dest / "d.kbl").string(), "planted d");
        const int keepsBefore = journal.keeps;
        journal.failAt = failAtKeep ? keepsBefore + failAtKeep : 0;
        {
            NameChangeFaults counting(faults);
            outcome.committed = d->Commit();
            outcome.putBack = d->PutBack();
            outcome.nameChanges = NameChangeFaults::counted;
        }
        outcome.keeps = journal.keeps - keepsBefore;
        outcome.lastRecord = journal.records.back();
        if (outcome.committed) d->Finish();
        return outcome;
    }
    std::map<std::string, std::string> Before() const
    {
        return {{"a.kbl", "file:old a"}, {"Sub", "dir"}, {"Sub/b.kbl", "file:old b"}, {"d.kbl", "file:planted d"}};
    }
};

TEST(Destination, EveryFailureOfARemovalPutsEverythingBack)
{
    Layout l;
    fs::create_directories(l.dest / "Sub");
    for (const char* name : {"a.kbl", "b.kbl", "Sub/c.kbl"}) WriteFileBytes((l.dest / Native(name)).string(), "layout");
    const auto before = Tree(l.dest);
    auto removal = [&](std::vector<int> faults, bool& putBack) {
        MemoryJournal journal;
        auto d = Open(l.dest, {false, &journal});
        for (const char* name : {"a.kbl", "b.kbl", "Sub/c.kbl"})
            EXPECT_TRUE(WriteUnlessEqual(*d, Native(name), "layout", nullptr, {}, true));
        NameChangeFaults counting(std::move(faults));
        const Status committed = d->Commit();
        putBack = d->PutBack();
        return std::pair{committed.Ok(), NameChangeFaults::counted};
    };
    bool putBack = true;
    const int changes = removal({0}, putBack).second;  // a commit that succeeds (its destination undoes it)
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(Tree(l.dest), before);
    for (int failing = 1; failing <= changes; ++failing) {
        SCOPED_TRACE("name change " + std::to_string(failing) + " fails");
        EXPECT_FALSE(removal({failing}, putBack).first);
        EXPECT_TRUE(putBack);
        EXPECT_EQ(Tree(l.dest), before);
    }
}

TEST(Destination, EveryFailureOfACommitPutsEverythingBack)
{
    // The commit's own name changes and journal writes, counted on a commit that succeeds.
    CommitOutcome clean;
    {
        FailureLayout l;
        clean = l.Commit({}, 0);
        ASSERT_TRUE(clean.committed.Ok()) << clean.committed.Text();
        EXPECT_EQ(Tree(l.dest), (std::map<std::string, std::string>{
                                    {"a.kbl", "file:new a"}, {"Sub", "dir"}, {"Sub/b.kbl", "file:new b"},
                                    {"c.kbl", "file:new c"}, {"d.kbl", "file:new d"}}));
    }
    ASSERT_GE(clean.nameChanges, 8);
    ASSERT_GE(clean.keeps, 2);  // the commit begun, and the name taken meanwhile
    struct Injected {
        int nameChange;  // 0: none
        int keep;        // 0: none
    };
    std::vector<Injected> faults;
    for (int n = 1; n <= clean.nameChanges; ++n) faults.push_back({n, 0});
    for (int k = 1; k <= clean.keeps; ++k) faults.push_back({0, k});
    for (const Injected& f : faults) {
        SCOPED_TRACE("name change " + std::to_string(f.nameChange) + " fails, journal write " + std::to_string(f.keep) +
                     " fails");
        FailureLayout l;
        const CommitOutcome failed = l.Commit(f.nameChange ? std::vector<int>{f.nameChange} : std::vector<int>{}, f.keep);
        EXPECT_FALSE(failed.committed.Ok());
        EXPECT_EQ(failed.committed.Kind(), f.keep ? Fault::Registry : Fault::FileCreate);
        EXPECT_TRUE(failed.putBack);
        EXPECT_EQ(Tree(l.dest), l.Before());  // the destination removed its staging, too
    }
}

TEST(Destination, AnUndoThatCannotFinishSaysSoAndTheRecordFinishesIt)
{
    const int commitChanges = FailureLayout().Commit({}, 0).nameChanges;
    int undoFailures = 0;
    // The commit fails at one name change, then one name change of its undo fails as well.
    for (int n = 1; n <= commitChanges; ++n) {
        for (int u = 1;; ++u) {
            SCOPED_TRACE("name change " + std::to_string(n) + " fails, then the undo's change " + std::to_string(u));
            FailureLayout l;
            const CommitOutcome failed = l.Commit({n, n + u}, 0);
            ASSERT_FALSE(failed.committed.Ok());
            if (failed.nameChanges < n + u) break;  // the undo made fewer changes
            ++undoFailures;
            // Something of the undo failed: the destination says so, never that all is as it was.
            EXPECT_FALSE(failed.putBack);
            EXPECT_NE(Tree(l.dest), l.Before());
            // What it could not put back is still where the record says: the next run finishes it.
            EXPECT_TRUE(Destination::Recover(failed.lastRecord, false));
            EXPECT_EQ(Tree(l.dest), l.Before());
        }
    }
    EXPECT_GT(undoFailures, 0);
}
#endif

}  // namespace
