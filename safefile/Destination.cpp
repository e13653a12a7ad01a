// The destination's transaction (see Destination.h), written once over the verbs of Node.h.
#include "safefile/Destination.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/Random.h"
#include "safefile/DestinationState.h"
#include "safefile/Node.h"
#include "safefile/Walk.h"

namespace {

// Staged files per chunk folder: a new name is then looked up in a small folder (Wine reads a whole
// folder to find out that a name is free).
constexpr size_t kChunkFiles = 256;
constexpr int kFreshNameTries = 16;

std::string ShownPath(const NativePath& path)
{
#ifdef _WIN32
    return NarrowPath(path);
#else
    return path;
#endif
}

// "-" and a random part, that makes a name taken in advance free again.
Result<NativePath> RandomSuffix()
{
    Result<std::string> random = RandomHex(4);
    if (!random) return random.Failure();
    return NativeFromAscii("-" + *random);
}

// A new file or folder inside a folder under a name nobody could have taken in advance: the name
// given, or, when something already stands there, the name with a random part. The node made, or
// the failure of the last try (Fault::FileCreate with the system's code, shown as shown).
Result<std::pair<Node, NativePath>> CreateFresh(const Node& folder, const NativePath& stem, const NativePath& extension,
                                                NodeKind kind, const std::string& shown)
{
    unsigned long code = 0;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        NativePath name = stem;
        if (attempt > 0) {
            Result<NativePath> suffix = RandomSuffix();
            if (!suffix) return suffix.Failure();
            name += *suffix;
        }
        name += extension;
        Node made = CreateBelow(folder, name, kind);
        if (made) return std::pair{std::move(made), name};
        code = made.code;
        if (!IsExistsCode(code)) break;
    }
    return Status(Fault::FileCreate, code, shown);
}

}  // namespace

void SortNames(NameNumbers& names) { std::sort(names.begin(), names.end()); }

size_t FindName(const NameNumbers& sorted, const NativePath& name)
{
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [](const auto& item, const NativePath& wanted) { return item.first < wanted; });
    return at != sorted.end() && at->first == name ? at->second : kNone;
}

void InsertName(NameNumbers& sorted, NativePath name, size_t number)
{
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                                     [](const auto& item, const NativePath& wanted) { return item.first < wanted; });
    sorted.emplace(at, std::move(name), number);
}

std::string Destination::State::Shown(const NativePath& relative) const
{
#ifdef _WIN32
    const NativePath root = WithoutLongPrefix(folders[0].node ? folders[0].node.path : folders[0].relative);
#else
    const NativePath& root = folders[0].relative;  // as given
#endif
    return ShownPath(root + (root.empty() || root.back() == kNativeSeparator ? NativePath() : NativePath(1, kNativeSeparator)) +
                     relative);
}

// ---- Undoing and finishing, the same in a run and after a kill ---------------------------------

NativePath Destination::State::RelativeOf(size_t folder, const NativePath& name) const
{
    NativePath path = name;
    for (size_t f = folder; f < folders.size() && f != 0; f = folders[f].parent)
        path = folders[f].name + (path.empty() ? NativePath() : NativePath(1, kNativeSeparator) + path);
    return path;
}

Node* Destination::State::ChunkOf(const Entry& e)
{
    if (e.staging >= stagings.size()) return nullptr;
    Staging& st = stagings[e.staging];
    if (e.chunk >= st.chunks.size() || !st.chunks[e.chunk]) return nullptr;
    return &st.chunks[e.chunk];
}

// Takes back what the placed entries put at their final names, newest first, and puts the files
// they replaced back. Every step looks at what really stands there: a file is deleted only when it
// is the staged one, and the kept file goes back only when it is the one judged. False when
// something could not be put back.
bool Destination::State::Undo()
{
    bool complete = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Entry& e = *it;
        if (!e.placed) continue;
        e.placed = false;
        if (e.folder >= folders.size() || !folders[e.folder].node) continue;  // gone: nothing to take back
        const Node& folder = folders[e.folder].node;
        Node* chunk = ChunkOf(e);
        Node atName = OpenBelow(folder, e.name, Access::Move);
        if (!e.kept.empty() && chunk && e.old) {
            Node kept = OpenBelow(*chunk, e.kept, Access::Move);
            if (kept.kind == NodeKind::File && kept.id == *e.old) {
                if (atName.kind == NodeKind::File && atName.id == kept.id) continue;  // never replaced
                atName = Node();  // a file held open cannot be replaced
                if (const unsigned long code = RenameBelow(kept, *chunk, e.kept, folder, e.onDisk, true)) {
                    complete = false;
                    notRestored.push_back(e.kept);
                    Block(code, RelativeOf(e.folder, e.onDisk));
                }
                continue;
            }
        }
        if (atName.kind == NodeKind::File && atName.id == e.stagedId) {
            if (const unsigned long code = DeleteBelow(atName, folder, e.name)) {
                complete = false;
                Block(code, RelativeOf(e.folder, e.name));
            }
        } else if (atName.kind == NodeKind::Unknown) {
            // What stands there cannot be looked at (held open, access denied): it may be the
            // staged file, which must not stay.
            complete = false;
            Block(atName.code, RelativeOf(e.folder, e.name));
        }
    }
    return complete;
}

// Removes the staging folders with what is left in them: the files the run made (staged, kept ones
// no longer needed), found by their identity, then whatever else is there and is a plain file (a
// killed run's files whose identities were not recorded yet). A file that could not be put back
// stays, and so does its folder.
void Destination::State::RemoveStagings()
{
    (void)CloseStaged();
    auto keptForLater = [&](const NativePath& name) {
        return std::any_of(notRestored.begin(), notRestored.end(), [&](const NativePath& k) { return SameName(k, name); });
    };
    for (const Entry& e : entries) {
        Node* chunk = ChunkOf(e);
        if (!chunk) continue;
        if (e.staged.empty() || e.placed) {
            // a removal (only its kept file), or a file put in place: no longer staged
        } else if (const Node staged = OpenKnownBelow(*chunk, e.staged, e.stagedId, Access::Move))
            (void)DeleteBelow(staged, *chunk, e.staged);  // whatever stays goes with its folder, or stays for the next run
        if (e.kept.empty() || !e.old || keptForLater(e.kept)) continue;
        if (const Node kept = OpenKnownBelow(*chunk, e.kept, *e.old, Access::Move)) (void)DeleteBelow(kept, *chunk, e.kept);
    }
    for (auto it = stagings.rbegin(); it != stagings.rend(); ++it) {
        Staging& st = *it;
        if (!st.node) continue;
        for (size_t c = 0; c < st.chunks.size(); ++c) {
            Node& chunk = st.chunks[c];
            if (!chunk) continue;
            for (const NativePath& name : NamesIn(chunk).value_or(std::vector<NativePath>{})) {
                if (keptForLater(name)) continue;
                const Node file = OpenBelow(chunk, name, Access::Move);
                if (file.kind == NodeKind::File) (void)DeleteBelow(file, chunk, name);
            }
            (void)DeleteBelow(chunk, st.node, st.chunkNames[c]);  // only when empty
            chunk = Node();
        }
        if (st.folder < folders.size() && folders[st.folder].node) (void)DeleteBelow(st.node, folders[st.folder].node, st.name);
        st.node = Node();
    }
}

void Destination::State::RemoveMadeFolders()
{
    for (size_t i = folders.size(); i-- > 1;) {
        Folder& f = folders[i];
        if (f.made && f.node && folders[f.parent].node) (void)DeleteBelow(f.node, folders[f.parent].node, f.name);  // when empty
        f.node = Node();
    }
}

// ---- Staging -----------------------------------------------------------------------------------

// The entry written last gets its usual rights now: until here only this process could reach it.
Status Destination::State::CloseStaged()
{
    sink.reset();
    unsigned long code = 0;
    if (stagedFile) code = Publish(stagedFile);
    stagedFile = Node();
    return code == 0 || entries.empty() ? Status() : Status(Fault::FileCreate, code, entries.back().shown);
}

// The folder of an entry: every folder on the way opened from the one above it, made when missing
// and allowed, held for the run.
Result<size_t> Destination::State::FolderFor(const std::vector<NativePath>& parts, const std::string& shown)
{
    size_t index = 0;
    NativePath relative;
    for (const NativePath& part : parts) {
        relative += (relative.empty() ? NativePath() : NativePath(1, kNativeSeparator)) + part;
        const NativePath key = NameKey(relative);
        if (const size_t known = FindName(byRelative, key); known != kNone) {
            index = known;
            continue;
        }
        const Node& parent = folders[index].node;
        Node node = OpenBelow(parent, part, Access::Hold);
        bool made = false;
        if (node.kind == NodeKind::Missing && options.createFolders) {
            node = CreateBelow(parent, part, NodeKind::Folder);
            made = static_cast<bool>(node);
            if (made)
                if (const unsigned long code = Publish(node)) return Status(Fault::FileCreate, code, shown);
            if (!node && IsExistsCode(node.code)) node = OpenBelow(parent, part, Access::Hold);  // made meanwhile
        }
        if (node.kind == NodeKind::Missing) return Status(Fault::FileCreate, NotFoundCode(), shown);
        if (node.kind == NodeKind::File) return Status(Fault::FileCreate, NotAFolderCode(), shown);
        if (node.kind != NodeKind::Folder || !node)
            return Status(Fault::FileCreate, node.code ? node.code : RefusalCode(node.kind), shown);
        Folder folder;
        folder.parent = index;
        folder.name = part;
        folder.relative = relative;
        folder.node = std::move(node);
        folder.made = made;
        folders.push_back(std::move(folder));
        index = folders.size() - 1;
        InsertName(byRelative, key, index);
    }
    return index;
}

// What stands at the final name now, judged before anything is written: nothing, or a file that a
// rename may replace (its identity is what the commit will expect there, under the name as it
// stands on disk).
std::optional<NativePath> Destination::State::NameOnDisk(Folder& folder, Entry& e)
{
    if (!folder.listed) {
        folder.listed = true;
        folder.names = NamesIn(folder.node);
        if (folder.names) {
            folder.byKey.reserve(folder.names->size());
            for (size_t i = 0; i < folder.names->size(); ++i) folder.byKey.emplace_back(NameKey((*folder.names)[i]), i);
            SortNames(folder.byKey);
        }
    }
    if (!folder.names) {
        e.repeated = true;  // unknown: never compared
        return e.name;
    }
    const size_t found = FindName(folder.byKey, NameKey(e.name));
    if (found == kNone) return std::nullopt;
    folder.taken.resize(folder.names->size());
    e.repeated = folder.taken[found];
    folder.taken[found] = true;
    return (*folder.names)[found];
}

Status Destination::State::JudgeFinalName(Folder& folder, Entry& e)
{
    const std::optional<NativePath> name = NameOnDisk(folder, e);
    if (!name) return {};  // not there when the folder was listed
    const NativePath& onDisk = *name;
    const Node at = OpenBelow(folder.node, onDisk, Access::Examine);
    switch (at.kind) {
    case NodeKind::Missing: return {};
    case NodeKind::File:
        if (at.readOnly) return Status(Fault::FileCreate, AccessDeniedCode(), e.shown);
        if (options.keepFiles) return Status(Fault::FileCreate, ExistsCode(), e.shown);
        e.old = at.id;
        e.onDisk = onDisk;
        e.oldSize = at.size;
        e.oldLinks = at.links;
        return {};
    case NodeKind::Folder: return Status(Fault::FileCreate, RefusalCode(NodeKind::Folder), e.shown);
    default: return Status(Fault::FileCreate, at.code ? at.code : RefusalCode(at.kind), e.shown);
    }
}

// The staging folder of a folder, made on first use. Its name is in the record before it is made,
// and its identity right after.
Result<size_t> Destination::State::StagingFor(size_t folderIndex, const std::string& shown)
{
    if (folders[folderIndex].staging != kNone) return folders[folderIndex].staging;
    stagings.emplace_back();
    auto forget = [&](Status failure) -> Status {
        stagings.pop_back();
        (void)Keep();  // the folder was not made: a record that still names it only costs a look
        return failure;
    };
    Node made;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        NativePath name = NativeFromAscii("~kvpak-" + token);
        if (attempt > 0) {
            Result<NativePath> suffix = RandomSuffix();
            if (!suffix) return forget(suffix.Failure());
            name += *suffix;
        }
        stagings.back().name = name;
        stagings.back().folder = folderIndex;
        if (Status kept = Keep(); !kept) return forget(kept);
        made = CreateBelow(folders[folderIndex].node, name, NodeKind::Folder, Access::Own,
                           options.elevated ? FolderRights::AdministratorsOnly : FolderRights::Inherited);
        if (made || !IsExistsCode(made.code)) break;
    }
    if (!made) return forget(Status(Fault::FileCreate, made.code, shown));
    Staging& st = stagings.back();
    st.id = made.id;
    st.node = std::move(made);
    // Made: from here on the run removes it whatever happens, so a failure to record its identity
    // only leaves it to the next run's look at what stands there.
    if (Status kept = Keep(); !kept) return kept;
    folders[folderIndex].staging = stagings.size() - 1;
    return stagings.size() - 1;
}

// A chunk with room for one more staged file.
Result<size_t> Destination::State::ChunkFor(Staging& st, const std::string& shown)
{
    if (!st.chunks.empty() && st.inLastChunk < kChunkFiles) {
        ++st.inLastChunk;
        return st.chunks.size() - 1;
    }
    auto made = CreateFresh(st.node, WithNumber(NativePath(), st.chunks.size()), NativePath(), NodeKind::Folder, shown);
    if (!made) return made.Failure();
    st.chunks.push_back(std::move(made->first));
    st.chunkNames.push_back(made->second);
    st.inLastChunk = 1;
    return st.chunks.size() - 1;
}

// ---- Putting in place --------------------------------------------------------------------------

// The expected old file of each entry: the one judged when it was staged, or the file of an earlier
// entry of the same name (it replaces that one, as the package's order says); and where it will be
// kept.
void Destination::State::PlanCommit()
{
    // The entries by folder and name, each after the one of the same name before it.
    NameNumbers byName;
    byName.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        byName.emplace_back(WithNumber(NativePath(), entries[i].folder) + kNativeSeparator + NameKey(entries[i].name), i);
    SortNames(byName);
    for (size_t k = 1; k < byName.size(); ++k) {
        if (byName[k].first != byName[k - 1].first) continue;
        const Entry& earlier = entries[byName[k - 1].second];
        Entry& e = entries[byName[k].second];
        e.old = earlier.stagedId;
        e.onDisk = earlier.name;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].old) entries[i].kept = KeptName(i);
}

NativePath Destination::State::KeptName(size_t index, const NativePath& suffix) const
{
    return WithNumber(NativePath(), index) + suffix + NativeFromAscii(".old");
}

// Gives the file judged at an entry's final name another name in the chunk, as a second link or by
// moving it there; a name taken in advance is replaced by a fresh one, in the record first.
Status Destination::State::KeepAside(Entry& e, const Node& old, const Node& folder, const Node& chunk, bool link)
{
    const size_t index = static_cast<size_t>(&e - entries.data());
    unsigned long code = 0;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        if (attempt > 0) {
            Result<NativePath> suffix = RandomSuffix();
            if (!suffix) return suffix.Failure();
            e.kept = KeptName(index, *suffix);
            if (Status kept = Keep(); !kept) return kept;
        }
        code = link ? LinkBelow(old, folder, e.onDisk, chunk, e.kept) : RenameBelow(old, folder, e.onDisk, chunk, e.kept, false);
        if (!IsExistsCode(code)) break;
    }
    return code == 0 ? Status() : Status(Fault::FileCreate, code, e.shown);
}

// Puts one staged file in place.
Status Destination::State::PutInPlace(Entry& e)
{
    auto fileFailure = [&](unsigned long code) { return code == 0 ? Status() : Status(Fault::FileCreate, code, e.shown); };
    const Node& folder = folders[e.folder].node;
    HandedDownRights& rights = folders[e.folder].handedDown;
    const Node& chunk = stagings[e.staging].chunks[e.chunk];
    if (e.removal) {
        // Moved aside through the handle it was compared through; released then, so that an
        // undo can move it back.
        e.placed = true;
        Status kept = KeepAside(e, e.held, folder, chunk, false);
        e.held = Node();
        return kept;
    }
    const Node staged = OpenKnownBelow(chunk, e.staged, e.stagedId, Access::Place);
    if (!staged) return fileFailure(LeadsElsewhere());  // changed since it was written
    e.placed = true;  // from here on, undoing looks at this entry
    // Renamed into its folder, the file then takes the rights that folder hands down.
    auto place = [&](bool replace) {
        const unsigned long code = RenameBelow(staged, chunk, e.staged, folder, e.name, replace);
        return fileFailure(code ? code : TakeFolderRights(staged, rights));
    };
    if (!e.old) {
        // A free name is taken by a rename that never replaces.
        const unsigned long code = RenameBelow(staged, chunk, e.staged, folder, e.name, false);
        if (code == 0) return fileFailure(TakeFolderRights(staged, rights));
        if (!IsExistsCode(code) || options.keepFiles) return fileFailure(code);
        // Something came to the name since the entry was staged: judged now, through its handle.
        const Node at = OpenBelow(folder, e.name, Access::Move);
        if (at.kind != NodeKind::File) return fileFailure(at.code ? at.code : RefusalCode(at.kind));
        e.old = at.id;
        e.onDisk = at.path.empty() ? e.name : at.path.substr(at.path.find_last_of(kNativeSeparator) + 1);
        e.kept = KeptName(static_cast<size_t>(&e - entries.data()));
        if (Status kept = Keep(); !kept) return kept;
    }
    Node old = OpenKnownBelow(folder, e.onDisk, *e.old, Access::Move);
    if (old.kind == NodeKind::Missing) return place(false);  // gone meanwhile
    if (!old) return fileFailure(old.code);  // not the file judged: it changed since the entry was staged
    if (old.readOnly) return fileFailure(AccessDeniedCode());
    // Kept as a second link first, so that the final name never goes missing. Where the volume has
    // no hard links, or the name's spelling changes, it is moved aside instead.
    if (e.onDisk == e.name) {
        const Status linked = KeepAside(e, old, folder, chunk, true);
        if (linked) {
            old = Node();  // a file held open cannot be replaced
            return place(true);
        }
        if (linked.Kind() != Fault::FileCreate || !IsLinkUnsupportedCode(linked.Code())) return linked;
    }
    if (Status moved = KeepAside(e, old, folder, chunk, false); !moved) return moved;
    old = Node();
    return place(false);
}

// ---- The face ----------------------------------------------------------------------------------

Destination::Destination(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<Destination>> Destination::Open(const NativePath& folder, Options options)
{
    auto s = std::make_unique<State>();
    s->options = options;
    // The destination itself may be a link: it is followed, and judged by where it really is. An
    // elevated run follows no link a user may have made (it could lead anywhere).
    if (options.elevated)
        if (const std::optional<NativePath> link = UntrustedLinkOnTheWay(folder))
            return Status(Fault::FileOpen, LeadsElsewhere(), ShownPath(*link));
    Node root = OpenPath(folder, Access::Hold);
    if (root.kind != NodeKind::Folder || !root)
        return Status(Fault::FileOpen, root.kind == NodeKind::File ? NotAFolderCode() : root.code, ShownPath(folder));
    Result<std::string> token = RandomHex(8);
    if (!token) return token.Failure();
    State::Folder top;
    top.node = std::move(root);
    top.relative = folder;  // (POSIX: the root as given, for messages and the record)
    s->folders.push_back(std::move(top));
    s->token = *token;
    return std::unique_ptr<Destination>(new Destination(std::move(s)));
}

NativePath Destination::FinalPath() const { return state_->folders[0].node.path; }

Destination::~Destination()
{
    State& s = *state_;
    (void)s.CloseStaged();
    if (s.committed && !s.finished && !s.Undo()) putBack_ = false;
    s.RemoveStagings();
    s.RemoveMadeFolders();
}

Result<OpenFileSink*> Destination::State::StageJudged(Entry e)
{
    const std::string& shown = e.shown;
    const Result<size_t> staging = StagingFor(e.folder, shown);
    if (!staging) return staging.Failure();
    e.staging = *staging;
    Staging& st = stagings[e.staging];
    const Result<size_t> chunk = ChunkFor(st, shown);
    if (!chunk) return chunk.Failure();
    e.chunk = *chunk;
    auto file = CreateFresh(st.chunks[e.chunk], WithNumber(NativePath(), entries.size()), NativeFromAscii(".tmp"),
                            NodeKind::File, shown);
    if (!file) return file.Failure();
    e.staged = file->second;
    e.stagedId = file->first.id;
    entries.push_back(std::move(e));
    stagedFile = std::move(file->first);
    sink = std::make_unique<OpenFileSink>(stagedFile.handle);
    return sink.get();
}

Result<Destination::State::Entry> Destination::State::Judge(const NativePath& relative)
{
    if (Status settled = SettleComparison(); !settled) return settled;
    if (Status closed = CloseStaged(); !closed) return closed;
    const std::string shown = Shown(relative);
    const std::optional<std::vector<NativePath>> parts = RelativeParts(relative);
    if (!parts) return Status(Fault::FileCreate, InvalidNameCode(), shown);
    const std::vector<NativePath> above(parts->begin(), parts->end() - 1);
    const Result<size_t> folderIndex = FolderFor(above, shown);
    if (!folderIndex) return folderIndex.Failure();
    Entry e;
    e.folder = *folderIndex;
    e.shown = shown;
    e.name = parts->back();
    if (Status judged = JudgeFinalName(folders[*folderIndex], e); !judged) return judged;
    return e;
}

Result<OpenFileSink*> Destination::Stage(const NativePath& relative)
{
    Result<State::Entry> e = state_->Judge(relative);
    if (!e) return e.Failure();
    return state_->StageJudged(std::move(*e));
}


Status Destination::Commit()
{
    State& s = *state_;
    Status closed = s.SettleComparison();
    if (closed) closed = s.CloseStaged();
    if (!closed) {
        failedEntry_ = s.entries.empty() ? 0 : s.entries.size() - 1;  // nothing placed yet
        return closed;
    }
    s.PlanCommit();
    s.committing = true;
    Status status = s.Keep();
    for (size_t i = 0; i < s.entries.size() && status; ++i) {
        status = s.PutInPlace(s.entries[i]);
        if (!status) failedEntry_ = i;
    }
    if (status) {
        s.committed = true;
        return status;
    }
    // Whatever failed (a file, or the journal), what was placed so far is taken back now.
    if (!s.Undo()) putBack_ = false;
    return status;
}

bool Destination::Rollback()
{
    State& s = *state_;
    if (!s.Undo()) putBack_ = false;
    s.finished = true;  // undone: the destructor has nothing more to take back
    s.RemoveStagings();
    s.RemoveMadeFolders();
    return putBack_;
}

void Destination::Finish()
{
    State& s = *state_;
    s.finished = true;
    s.notRestored.clear();
    s.RemoveStagings();
    s.entries.clear();
    for (State::Folder& f : s.folders) f.made = false;  // they hold the entries now
}

Status Destination::Recover(const std::string& record, bool finish)
{
    std::optional<State> s = State::FromRecord(record);
    if (!s) return {};  // nothing that can be read, nothing that can be done
    // A folder that could not be opened is not gone: nothing is done, and the record stays.
    if (!s->blocked) return s->blocked;
    if (!finish && s->committing && !s->Undo()) return s->blocked;
    s->RemoveStagings();
    return {};
}
