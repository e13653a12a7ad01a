// The destination's transaction (see Destination.h), written once over the verbs of Node.h.
#include "safefile/Destination.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/PackErrors.h"
#include "common/Random.h"
#include "safefile/Node.h"
#include "safefile/Walk.h"

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
// Staged files per chunk folder: a new name is then looked up in a small folder (Wine reads a whole
// folder to find out that a name is free).
constexpr size_t kChunkFiles = 256;
constexpr int kFreshNameTries = 16;
constexpr char kRecordMagic[] = "KVJ1";

std::string Shown(const NativePath& path)
{
#ifdef _WIN32
    return NarrowPath(path);
#else
    return path;
#endif
}

// "-" and a random part, that makes a name taken in advance free again.
NativePath RandomSuffix()
{
    std::string suffix = "-";
    suffix += RandomHex(4);
    return NativeFromAscii(suffix);
}

// A new file or folder inside a folder under a name nobody could have taken in advance: the name
// given, or, when something already stands there, the name with a random part.
std::pair<Node, NativePath> CreateFresh(const Node& folder, const NativePath& stem, const NativePath& extension,
                                        NodeKind kind)
{
    Node made;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        NativePath name = stem;
        if (attempt > 0) name += RandomSuffix();
        name += extension;
        made = CreateBelow(folder, name, kind);
        if (made) return {std::move(made), name};
        if (!IsExistsCode(made.code)) break;
    }
    return {std::move(made), NativePath()};
}

// The record a run keeps: fixed-width numbers in little-endian order, names as the bytes of their
// native units (UTF-16 on Windows, UTF-8 elsewhere) after their length.
class RecordWriter {
public:
    void U8(unsigned v) { bytes_ += static_cast<char>(v); }
    void U64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void Size(size_t v) { U64(v); }
    void Id(const FileId& id)
    {
        U64(id.volume);
        U64(id.index);
    }
    void Name(const NativePath& name)
    {
        Size(name.size() * sizeof(NativePath::value_type));
        bytes_.append(reinterpret_cast<const char*>(name.data()), name.size() * sizeof(NativePath::value_type));
    }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

class RecordReader {
public:
    explicit RecordReader(const std::string& bytes) : bytes_(bytes) {}
    unsigned U8()
    {
        if (pos_ + 1 > bytes_.size()) return Fail(), 0;
        return static_cast<unsigned char>(bytes_[pos_++]);
    }
    uint64_t U64()
    {
        if (pos_ + 8 > bytes_.size()) return Fail(), 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(bytes_[pos_++])} << (8 * i);
        return v;
    }
    size_t Size(size_t most)
    {
        const uint64_t v = U64();
        if (v > most) return Fail(), 0;
        return static_cast<size_t>(v);
    }
    FileId Id()
    {
        FileId id;
        id.volume = U64();
        id.index = U64();
        return id;
    }
    NativePath Name()
    {
        const size_t n = Size(Left());
        if (n % sizeof(NativePath::value_type) != 0) return Fail(), NativePath();
        NativePath name(n / sizeof(NativePath::value_type), 0);
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n),
                  reinterpret_cast<char*>(name.data()));
        pos_ += n;
        return name;
    }
    bool Ok() const { return ok_; }
    size_t Left() const { return bytes_.size() - pos_; }

private:
    void Fail() { ok_ = false; pos_ = bytes_.size(); }
    const std::string& bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

struct Destination::State {
    struct Folder {
        size_t parent = kNone;
        NativePath name;      // in the parent; empty for the root
        NativePath relative;  // below the root
        Node node;            // held for the run
        bool made = false;
        bool listed = false;
        std::optional<std::map<NativePath, NativePath>> names;  // NameKey -> name on disk, when first used
        size_t staging = kNone;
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
    };

    Options options;
    std::string token;
    std::vector<Folder> folders;  // the root first
    std::map<NativePath, size_t> byRelative;
    std::vector<Staging> stagings;
    std::vector<Entry> entries;
    Node stagedFile;  // the file being written
    std::unique_ptr<OpenFileSink> sink;
    std::vector<NativePath> notRestored;  // kept files that could not be put back: never removed
    bool committing = false;
    bool committed = false;
    bool finished = false;

    std::string Shown(const NativePath& relative) const
    {
#ifdef _WIN32
        const NativePath root = WithoutLongPrefix(folders[0].node.path);
#else
        const NativePath& root = folders[0].relative;  // as given
#endif
        return ::Shown(root + (root.empty() || root.back() == kNativeSeparator ? NativePath() : NativePath(1, kNativeSeparator)) +
                       relative);
    }

    // ---- The record -----------------------------------------------------------------------

    std::string Record() const
    {
        RecordWriter w;
        w.Bytes() = kRecordMagic;
        w.U8(committing ? 1 : 0);
        w.Name(folders[0].node.path);
        w.Size(folders.size());
        for (const Folder& f : folders) {
            w.Size(f.parent == kNone ? 0 : f.parent);
            w.Name(f.name);
            w.Id(f.node.id);
        }
        w.Size(stagings.size());
        for (const Staging& s : stagings) {
            w.Size(s.folder);
            w.Name(s.name);
            w.U8(s.id ? 1 : 0);
            w.Id(s.id.value_or(FileId{}));
            w.Size(s.chunkNames.size());
            for (const NativePath& chunk : s.chunkNames) w.Name(chunk);
        }
        w.Size(committing ? entries.size() : 0);
        if (committing) {
            for (const Entry& e : entries) {
                w.Size(e.folder);
                w.Name(e.name);
                w.Name(e.onDisk);
                w.Size(e.staging);
                w.Size(e.chunk);
                w.Name(e.staged);
                w.Id(e.stagedId);
                w.U8(e.old ? 1 : 0);
                w.Id(e.old.value_or(FileId{}));
                w.Name(e.kept);
            }
        }
        return std::move(w.Bytes());
    }

    void Keep() const
    {
        if (options.journal) options.journal->Keep(Record());
    }

    // A killed run's state, every folder found again from the root without following a link and
    // checked to be the very folder the run used. A folder that is gone or replaced is left
    // alone, with what was in it.
    static std::optional<State> FromRecord(const std::string& record)
    {
        RecordReader r(record);
        if (record.compare(0, 4, kRecordMagic) != 0) return std::nullopt;
        for (int i = 0; i < 4; ++i) r.U8();
        State s;
        s.committing = r.U8() == 1;
        const NativePath rootPath = r.Name();
        const size_t folderCount = r.Size(r.Left());
        for (size_t i = 0; i < folderCount && r.Ok(); ++i) {
            Folder f;
            const size_t parent = r.Size(i);
            f.parent = i == 0 ? kNone : parent;
            f.name = r.Name();
            const FileId id = r.Id();
            Node node = i == 0 ? OpenPath(rootPath, Access::Hold)
                        : s.folders[f.parent].node ? OpenBelow(s.folders[f.parent].node, f.name, Access::Hold)
                                                   : Node();
            if (node.kind == NodeKind::Folder && node.id == id) f.node = std::move(node);
            s.folders.push_back(std::move(f));
        }
        const size_t stagingCount = r.Size(r.Left());
        for (size_t i = 0; i < stagingCount && r.Ok(); ++i) {
            Staging st;
            st.folder = r.Size(folderCount);
            st.name = r.Name();
            const bool known = r.U8() == 1;
            const FileId id = r.Id();
            if (known) st.id = id;
            const size_t chunkCount = r.Size(r.Left());
            for (size_t c = 0; c < chunkCount && r.Ok(); ++c) st.chunkNames.push_back(r.Name());
            if (r.Ok() && st.folder < s.folders.size() && s.folders[st.folder].node) {
                Node node = OpenBelow(s.folders[st.folder].node, st.name, Access::Own);
                if (node.kind == NodeKind::Folder) st.node = std::move(node);
            }
            // Killed while it was being made, the name may be somebody else's folder: only an empty
            // one is removed.
            if (st.node && !(st.id && st.node.id == *st.id)) st.chunkNames.clear();
            else if (st.node) {
                // Chunks made after the record was kept are found by listing.
                for (const NativePath& name : NamesIn(st.node).value_or(std::vector<NativePath>{}))
                    if (std::none_of(st.chunkNames.begin(), st.chunkNames.end(),
                                     [&](const NativePath& known) { return SameName(known, name); }))
                        st.chunkNames.push_back(name);
                for (const NativePath& name : st.chunkNames) {
                    Node chunk = OpenBelow(st.node, name, Access::Own);
                    st.chunks.push_back(chunk.kind == NodeKind::Folder ? std::move(chunk) : Node());
                }
            }
            s.stagings.push_back(std::move(st));
        }
        const size_t entryCount = r.Size(r.Left());
        for (size_t i = 0; i < entryCount && r.Ok(); ++i) {
            Entry e;
            e.folder = r.Size(folderCount);
            e.name = r.Name();
            e.onDisk = r.Name();
            e.staging = r.Size(s.stagings.size());
            e.chunk = r.Size(r.Left());
            e.staged = r.Name();
            e.stagedId = r.Id();
            const bool hasOld = r.U8() == 1;
            const FileId old = r.Id();
            if (hasOld) e.old = old;
            e.kept = r.Name();
            e.placed = true;  // perhaps: every check below is made on what really stands there
            s.entries.push_back(std::move(e));
        }
        if (!r.Ok() || s.folders.empty()) return std::nullopt;
        return s;
    }

    // ---- Undoing and finishing, the same in a run and after a kill ---------------------------

    Node* ChunkOf(const Entry& e)
    {
        if (e.staging >= stagings.size()) return nullptr;
        Staging& st = stagings[e.staging];
        if (e.chunk >= st.chunks.size() || !st.chunks[e.chunk]) return nullptr;
        return &st.chunks[e.chunk];
    }

    // Takes back what the placed entries put at their final names, newest first, and puts the
    // files they replaced back. Every step looks at what really stands there: a file is deleted
    // only when it is the staged one, and the kept file goes back only when it is the one judged.
    bool Undo()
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
                    if (RenameBelow(kept, *chunk, e.kept, folder, e.onDisk, true) != 0) {
                        complete = false;
                        notRestored.push_back(e.kept);
                    }
                    continue;
                }
            }
            if (atName.kind == NodeKind::File && atName.id == e.stagedId && DeleteBelow(atName, folder, e.name) != 0)
                complete = false;
        }
        return complete;
    }

    // Removes the staging folders with what is left in them: the files the run made (staged, kept
    // ones no longer needed), found by their identity, then whatever else is there and is a plain
    // file (a killed run's files whose identities were not recorded yet). A file that could not be
    // put back stays, and so does its folder.
    void RemoveStagings()
    {
        sink.reset();
        stagedFile = Node();
        for (const Entry& e : entries) {
            Node* chunk = ChunkOf(e);
            if (!chunk) continue;
            if (const Node staged = OpenKnownBelow(*chunk, e.staged, e.stagedId, Access::Move))
                DeleteBelow(staged, *chunk, e.staged);
            if (e.kept.empty() || !e.old ||
                std::any_of(notRestored.begin(), notRestored.end(), [&](const NativePath& k) { return SameName(k, e.kept); }))
                continue;
            if (const Node kept = OpenKnownBelow(*chunk, e.kept, *e.old, Access::Move)) DeleteBelow(kept, *chunk, e.kept);
        }
        for (auto it = stagings.rbegin(); it != stagings.rend(); ++it) {
            Staging& st = *it;
            if (!st.node) continue;
            for (size_t c = 0; c < st.chunks.size(); ++c) {
                Node& chunk = st.chunks[c];
                if (!chunk) continue;
                for (const NativePath& name : NamesIn(chunk).value_or(std::vector<NativePath>{})) {
                    if (std::any_of(notRestored.begin(), notRestored.end(),
                                    [&](const NativePath& keep) { return SameName(keep, name); }))
                        continue;
                    const Node file = OpenBelow(chunk, name, Access::Move);
                    if (file.kind == NodeKind::File) DeleteBelow(file, chunk, name);
                }
                DeleteBelow(chunk, st.node, st.chunkNames[c]);  // only when empty
                chunk = Node();
            }
            if (st.folder < folders.size() && folders[st.folder].node)
                DeleteBelow(st.node, folders[st.folder].node, st.name);
            st.node = Node();
        }
    }

    void RemoveMadeFolders()
    {
        for (size_t i = folders.size(); i-- > 1;) {
            Folder& f = folders[i];
            if (f.made && f.node && folders[f.parent].node) DeleteBelow(f.node, folders[f.parent].node, f.name);
            f.node = Node();
        }
    }

    // ---- Staging -----------------------------------------------------------------------------

    // Closes the file being written; a failure to close is a failure to write it.
    void CloseStaged()
    {
        sink.reset();
        stagedFile = Node();
    }

    // The folder of an entry: every folder on the way opened from the one above it, made when
    // missing and allowed, held for the run.
    size_t FolderFor(const std::vector<NativePath>& parts, const std::string& shown)
    {
        size_t index = 0;
        NativePath relative;
        for (const NativePath& part : parts) {
            relative += (relative.empty() ? NativePath() : NativePath(1, kNativeSeparator)) + part;
            const NativePath key = NameKey(relative);
            if (auto known = byRelative.find(key); known != byRelative.end()) {
                index = known->second;
                continue;
            }
            const Node& parent = folders[index].node;
            Node node = OpenBelow(parent, part, Access::Hold);
            bool made = false;
            if (node.kind == NodeKind::Missing && options.createFolders) {
                node = CreateBelow(parent, part, NodeKind::Folder);
                made = static_cast<bool>(node);
                if (!node && IsExistsCode(node.code)) node = OpenBelow(parent, part, Access::Hold);  // made meanwhile
            }
            if (node.kind == NodeKind::Missing) throw FileCreateError(shown, NotFoundCode());
            if (node.kind == NodeKind::File) throw FileCreateError(shown, NotAFolderCode());
            if (node.kind != NodeKind::Folder || !node) throw FileCreateError(shown, node.code ? node.code : RefusalCode(node.kind));
            Folder folder;
            folder.parent = index;
            folder.name = part;
            folder.relative = relative;
            folder.node = std::move(node);
            folder.made = made;
            folders.push_back(std::move(folder));
            index = folders.size() - 1;
            byRelative.emplace(key, index);
        }
        return index;
    }

    // What stands at the final name now, judged before anything is written: nothing, or a file
    // that a rename may replace (its identity is what the commit will expect there, under the name
    // as it stands on disk).
    void JudgeFinalName(Folder& folder, Entry& e)
    {
        const NativePath& name = e.name;
        const std::string& shown = e.shown;
        if (!folder.listed) {
            folder.listed = true;
            if (auto listed = NamesIn(folder.node)) {
                folder.names.emplace();
                for (NativePath& onDisk : *listed) folder.names->emplace(NameKey(onDisk), std::move(onDisk));
            }
        }
        NativePath onDisk = name;
        if (folder.names) {
            const auto found = folder.names->find(NameKey(name));
            if (found == folder.names->end()) return;  // not there when the folder was listed
            onDisk = found->second;
        }
        const Node at = OpenBelow(folder.node, onDisk, Access::Examine);
        switch (at.kind) {
        case NodeKind::Missing: return;
        case NodeKind::File:
            if (at.readOnly) throw FileCreateError(shown, AccessDeniedCode());
            e.old = at.id;
            e.onDisk = onDisk;
            return;
        case NodeKind::Folder: throw FileCreateError(shown, RefusalCode(NodeKind::Folder));
        default: throw FileCreateError(shown, at.code ? at.code : RefusalCode(at.kind));
        }
    }

    // The staging folder of a folder, made on first use. Its name is in the record before it is
    // made, and its identity right after.
    size_t StagingFor(size_t folderIndex, const std::string& shown)
    {
        if (folders[folderIndex].staging != kNone) return folders[folderIndex].staging;
        stagings.emplace_back();
        Staging& st = stagings.back();
        st.folder = folderIndex;
        for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
            st.name = NativeFromAscii("~kvpak-" + token);
            if (attempt > 0) st.name += RandomSuffix();
            Keep();
            st.node = CreateBelow(folders[folderIndex].node, st.name, NodeKind::Folder);
            if (st.node || !IsExistsCode(st.node.code)) break;
        }
        if (!st.node) {
            const unsigned long code = st.node.code;
            stagings.pop_back();
            Keep();
            throw FileCreateError(shown, code);
        }
        st.id = st.node.id;
        Keep();
        folders[folderIndex].staging = stagings.size() - 1;
        return stagings.size() - 1;
    }

    // A chunk with room for one more staged file.
    size_t ChunkFor(Staging& st, const std::string& shown)
    {
        if (!st.chunks.empty() && st.inLastChunk < kChunkFiles) {
            ++st.inLastChunk;
            return st.chunks.size() - 1;
        }
        auto [chunk, name] = CreateFresh(st.node, WithNumber(NativePath(), st.chunks.size()), NativePath(), NodeKind::Folder);
        if (!chunk) throw FileCreateError(shown, chunk.code);
        st.chunks.push_back(std::move(chunk));
        st.chunkNames.push_back(name);
        st.inLastChunk = 1;
        return st.chunks.size() - 1;
    }

    // ---- Putting in place --------------------------------------------------------------------

    // The expected old file of each entry: the one judged when it was staged, or the file of an
    // earlier entry of the same name (it replaces that one, as the package's order says); and
    // where it will be kept.
    void PlanCommit()
    {
        std::map<std::pair<size_t, NativePath>, size_t> lastStaged;
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[i];
            const auto key = std::make_pair(e.folder, NameKey(e.name));
            if (auto earlier = lastStaged.find(key); earlier != lastStaged.end()) {
                e.old = entries[earlier->second].stagedId;
                e.onDisk = entries[earlier->second].name;
            }
            lastStaged[key] = i;
            if (e.old) e.kept = KeptName(i, false);
        }
    }

    NativePath KeptName(size_t index, bool fresh) const
    {
        NativePath name = WithNumber(NativePath(), index);
        if (fresh) name += RandomSuffix();
        return name + NativeFromAscii(".old");
    }

    // Gives the file judged at an entry's final name another name in the chunk, as a second link
    // or by moving it there; a name taken in advance is replaced by a fresh one, in the record
    // first.
    unsigned long KeepAside(Entry& e, const Node& old, const Node& folder, const Node& chunk, bool link)
    {
        const size_t index = static_cast<size_t>(&e - entries.data());
        unsigned long code = 0;
        for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
            if (attempt > 0) {
                e.kept = KeptName(index, true);
                Keep();
            }
            code = link ? LinkBelow(old, folder, e.onDisk, chunk, e.kept)
                        : RenameBelow(old, folder, e.onDisk, chunk, e.kept, false);
            if (!IsExistsCode(code)) break;
        }
        return code;
    }

    // Puts one staged file in place; 0 or the system's code of the failing step.
    unsigned long PutInPlace(Entry& e)
    {
        const Node& folder = folders[e.folder].node;
        const Node& chunk = stagings[e.staging].chunks[e.chunk];
        const Node staged = OpenKnownBelow(chunk, e.staged, e.stagedId, Access::Move);
        if (!staged) return LeadsElsewhere();  // changed since it was written
        e.placed = true;  // from here on, undoing looks at this entry
        if (!e.old) {
            // A free name is taken by a rename that never replaces.
            const unsigned long code = RenameBelow(staged, chunk, e.staged, folder, e.name, false);
            if (!IsExistsCode(code)) return code;
            // Something came to the name since the entry was staged: judged now, through its handle.
            const Node at = OpenBelow(folder, e.name, Access::Move);
            if (at.kind != NodeKind::File) return at.code ? at.code : RefusalCode(at.kind);
            e.old = at.id;
            e.onDisk = at.path.empty() ? e.name : at.path.substr(at.path.find_last_of(kNativeSeparator) + 1);
            e.kept = KeptName(static_cast<size_t>(&e - entries.data()), false);
            Keep();
        }
        Node old = OpenKnownBelow(folder, e.onDisk, *e.old, Access::Move);
        if (old.kind == NodeKind::Missing) return RenameBelow(staged, chunk, e.staged, folder, e.name, false);  // gone meanwhile
        if (!old) return old.code;  // not the file judged: it changed since the entry was staged
        if (old.readOnly) return AccessDeniedCode();
        // Kept as a second link first, so that the final name never goes missing. Where the volume
        // has no hard links, or the name's spelling changes, it is moved aside instead.
        if (e.onDisk == e.name) {
            const unsigned long code = KeepAside(e, old, folder, chunk, true);
            if (code == 0) {
                old = Node();  // a file held open cannot be replaced
                return RenameBelow(staged, chunk, e.staged, folder, e.name, true);
            }
            if (!IsLinkUnsupportedCode(code)) return code;
        }
        if (const unsigned long code = KeepAside(e, old, folder, chunk, false); code != 0) return code;
        old = Node();
        return RenameBelow(staged, chunk, e.staged, folder, e.name, false);
    }
};

Destination::Destination(const NativePath& folder, Options options) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.options = options;
    // The destination itself may be a link: it is followed, and judged by where it really is.
    Node root = OpenPath(folder, Access::Hold);
    if (root.kind != NodeKind::Folder || !root)
        throw FileOpenError(Shown(folder), root.kind == NodeKind::File ? NotAFolderCode() : root.code);
    State::Folder top;
    top.node = std::move(root);
    top.relative = folder;  // (POSIX: the root as given, for messages and the record)
    s.folders.push_back(std::move(top));
    s.token = RandomHex(8);
}

Destination::~Destination()
{
    State& s = *state_;
    s.CloseStaged();
    if (s.committed && !s.finished) s.Undo();
    s.RemoveStagings();
    s.RemoveMadeFolders();
}

OpenFileSink& Destination::Stage(const NativePath& relative)
{
    State& s = *state_;
    s.CloseStaged();
    const std::string shown = s.Shown(relative);
    const std::optional<std::vector<NativePath>> parts = RelativeParts(relative);
    if (!parts) throw FileCreateError(shown, InvalidNameCode());
    const std::vector<NativePath> above(parts->begin(), parts->end() - 1);
    const size_t folderIndex = s.FolderFor(above, shown);

    State::Entry e;
    e.folder = folderIndex;
    e.shown = shown;
    e.name = parts->back();
    s.JudgeFinalName(s.folders[folderIndex], e);
    e.staging = s.StagingFor(folderIndex, shown);
    State::Staging& st = s.stagings[e.staging];
    e.chunk = s.ChunkFor(st, shown);
    auto [file, name] = CreateFresh(st.chunks[e.chunk], WithNumber(NativePath(), s.entries.size()), NativeFromAscii(".tmp"),
                                    NodeKind::File);
    if (!file) throw FileCreateError(shown, file.code);
    e.staged = name;
    e.stagedId = file.id;
    s.entries.push_back(std::move(e));
    s.stagedFile = std::move(file);
    s.sink = std::make_unique<OpenFileSink>(s.stagedFile.handle);
    return *s.sink;
}

void Destination::Commit()
{
    State& s = *state_;
    s.CloseStaged();
    s.PlanCommit();
    s.committing = true;
    s.Keep();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        State::Entry& e = s.entries[i];
        const unsigned long code = s.PutInPlace(e);
        if (code != 0) {
            failedEntry_ = i;
            s.Undo();
            throw FileCreateError(e.shown, code);
        }
    }
    s.committed = true;
}

bool Destination::Rollback()
{
    State& s = *state_;
    const bool complete = s.Undo();
    s.finished = true;  // undone: the destructor has nothing more to take back
    s.RemoveStagings();
    s.RemoveMadeFolders();
    return complete;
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

bool Destination::Recover(const std::string& record, bool finish)
{
    std::optional<State> s = State::FromRecord(record);
    if (!s) return true;  // nothing that can be read, nothing that can be done
    const bool complete = (finish || !s->committing) ? true : s->Undo();
    s->RemoveStagings();
    return complete;
}
