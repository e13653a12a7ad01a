// What a destination's transaction holds while it runs, and what its record keeps of it: the
// folders it holds, its staging folders and the entries it stages and puts in place. Shared by
// the transaction (Destination.cpp) and its record (DestinationRecord.cpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "safefile/Destination.h"
#include "safefile/Node.h"

inline constexpr size_t kNone = static_cast<size_t>(-1);

// Names with numbers, sorted by name (then number): what the destination looks names up in (a
// std::map would cost the installer several KB more).
using NameNumbers = std::vector<std::pair<NativePath, size_t>>;
void SortNames(NameNumbers& names);
size_t FindName(const NameNumbers& sorted, const NativePath& name);  // its number, or kNone
void InsertName(NameNumbers& sorted, NativePath name, size_t number);

struct Destination::State {
    struct Folder {
        size_t parent = kNone;
        NativePath name;      // in the parent; empty for the root
        NativePath relative;  // below the root
        Node node;            // held for the run
        bool made = false;
        bool listed = false;
        std::optional<std::vector<NativePath>> names;  // as on disk, when first used
        NameNumbers byKey;                              // NameKey of each of names -> its place
        std::vector<bool> taken;                        // per name: an entry of the run had it
        size_t staging = kNone;
        HandedDownRights handedDown;  // to the files placed here
    };
    struct Staging {
        size_t folder = kNone;
        NativePath name;
        std::optional<FileId> id;  // known once made: only that folder is ever emptied
        Node node;
        std::vector<NativePath> chunkNames;
        std::vector<Node> chunks;
        size_t inLastChunk = 0;
    };
    struct Entry {
        size_t folder = kNone;
        NativePath name;    // the final name, spelt as the entry spells it
        NativePath onDisk;  // the name of the file expected there, spelt as on disk
        std::string shown;
        size_t staging = kNone;
        size_t chunk = kNone;
        NativePath staged;
        FileId stagedId;
        std::optional<FileId> old;  // the file expected at the final name at the commit
        NativePath kept;            // where the replaced file is kept, in the staged file's chunk
        bool placed = false;
        bool repeated = false;  // an earlier entry of the run had the name (not recorded)
        bool removal = false;   // the file at the name goes (nothing staged): kept aside at the commit
        Node held;              // a removal's file, held from its comparison to the commit
        uint64_t oldSize = 0;
        uint32_t oldLinks = 0;
    };
    class Comparison;
    State();
    State(State&&) noexcept;
    State& operator=(State&&) noexcept;
    ~State();

    Options options;
    std::string token;
    std::vector<Folder> folders;  // the root first
    NameNumbers byRelative;  // NameKey of a folder's path below the root -> its place in folders
    std::vector<Staging> stagings;
    std::vector<Entry> entries;
    Node stagedFile;  // the file being written
    std::unique_ptr<OpenFileSink> sink;
    std::unique_ptr<Comparison> comparison;  // the entry being compared (StageUnlessEqual)
    size_t leftAlone = 0;
    std::vector<NativePath> notRestored;  // kept files that could not be put back: never removed
    Status blocked;                       // the first thing an undo (or a later run) could not do
    bool committing = false;
    bool committed = false;
    bool finished = false;

    // The record (DestinationRecord.cpp): what a later run needs to undo or finish this one.
    std::string Record() const;
    // A killed run's state, every folder found again from the root without following a link and
    // checked to be the very folder the run used. A folder that is gone or replaced is left
    // alone, with what was in it. nullopt when the record cannot be read.
    static std::optional<State> FromRecord(const std::string& record);
    Status Keep() const
    {
        return options.journal ? options.journal->Keep(Record()) : Status();
    }

    // The transaction (Destination.cpp).
    std::string Shown(const NativePath& relative) const;
    Node* ChunkOf(const Entry& e);
    // Notes what stopped an undo or a recovery from finishing (the first one counts).
    void Block(unsigned long code, const NativePath& relative)
    {
        if (blocked) blocked = Status(Fault::FileCreate, code, Shown(relative));
    }
    // Where a folder or an entry lies below the destination.
    NativePath RelativeOf(size_t folder, const NativePath& name = {}) const;
    bool Undo();
    void RemoveStagings();
    void RemoveMadeFolders();
    [[nodiscard]] Status CloseStaged();
    Result<size_t> FolderFor(const std::vector<NativePath>& parts, const std::string& shown);
    Status JudgeFinalName(Folder& folder, Entry& e);
    // The name as it stands in the folder (listed on first use), nullopt when it was not there
    // when listed; e.repeated when an earlier entry of the run had the name.
    std::optional<NativePath> NameOnDisk(Folder& folder, Entry& e);
    // The entry at a path, judged: its folder opened (or made) and what stands at its name looked
    // at; the entry before it settled and closed first.
    Result<Entry> Judge(const NativePath& relative);
    // Stages a judged entry: its staging folder, chunk and file; the sink then takes its bytes.
    Result<OpenFileSink*> StageJudged(Entry e);
    // Plans the removal of a judged entry's file: a chunk to keep it in at the commit.
    Status PlanRemoval(Entry e, Node held);
    // Ends the comparison of the entry before: left alone when it was equal, else staged.
    [[nodiscard]] Status SettleComparison();
    Result<size_t> StagingFor(size_t folderIndex, const std::string& shown);
    Result<size_t> ChunkFor(Staging& st, const std::string& shown);
    void PlanCommit();
    NativePath KeptName(size_t index, const NativePath& suffix = {}) const;
    Status KeepAside(Entry& e, const Node& old, const Node& folder, const Node& chunk, bool link);
    Status PutInPlace(Entry& e);
};
