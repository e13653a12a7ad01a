// The record a destination's run keeps in its journal, and the state a later run rebuilds from it.
#include <algorithm>

#include "common/Record.h"
#include "safefile/DestinationState.h"

namespace {

constexpr char kRecordMagic[] = "KVJ1";

void PutId(RecordWriter& w, const FileId& id)
{
    w.U64(id.volume);
    w.U64(id.index);
}

FileId GetId(RecordReader& r)
{
    FileId id;
    id.volume = r.U64();
    id.index = r.U64();
    return id;
}

}  // namespace

std::string Destination::State::Record() const
{
    RecordWriter w;
    for (const char* c = kRecordMagic; *c; ++c) w.U8(static_cast<unsigned char>(*c));
    w.U8(committing ? 1 : 0);
    w.Text(folders[0].node.path);
    w.U64(folders.size());
    for (const Folder& f : folders) {
        w.U64(f.parent == kNone ? 0 : f.parent);
        w.Text(f.name);
        PutId(w, f.node.id);
    }
    w.U64(stagings.size());
    for (const Staging& s : stagings) {
        w.U64(s.folder);
        w.Text(s.name);
        w.U8(s.id ? 1 : 0);
        PutId(w, s.id.value_or(FileId{}));
        w.U64(s.chunkNames.size());
        for (const NativePath& chunk : s.chunkNames) w.Text(chunk);
    }
    w.U64(committing ? entries.size() : 0);
    if (committing) {
        for (const Entry& e : entries) {
            w.U64(e.folder);
            w.Text(e.name);
            w.Text(e.onDisk);
            w.U64(e.staging);
            w.U64(e.chunk);
            w.Text(e.staged);
            PutId(w, e.stagedId);
            w.U8(e.old ? 1 : 0);
            PutId(w, e.old.value_or(FileId{}));
            w.Text(e.kept);
        }
    }
    return w.Take();
}

std::optional<Destination::State> Destination::State::FromRecord(const std::string& record)
{
    RecordReader r(record);
    for (const char* c = kRecordMagic; *c; ++c)
        if (r.U8() != static_cast<unsigned char>(*c)) return std::nullopt;
    State s;
    s.committing = r.U8() == 1;
    const NativePath rootPath = r.Text<NativePath::value_type>();
    // Every count is bounded by the bytes left (each item takes at least one), every index by what
    // was read before it: a forged record can name nothing outside itself.
    const size_t folderCount = r.Below(r.Left() + 1);
    for (size_t i = 0; i < folderCount && r.Ok(); ++i) {
        Folder f;
        const size_t parent = r.Below(std::max<size_t>(i, 1));  // a folder's parent comes before it
        f.parent = i == 0 ? kNone : parent;
        f.name = r.Text<NativePath::value_type>();
        const FileId id = GetId(r);
        if (!r.Ok()) break;
        if (i == 0) f.relative = rootPath;  // shown in what a recovery reports
        Node node = i == 0 ? OpenPath(rootPath, Access::Hold)
                    : s.folders[f.parent].node ? OpenBelow(s.folders[f.parent].node, f.name, Access::Hold)
                                               : Node();
        const bool blocked = node.kind == NodeKind::Unknown;  // there, but it cannot be opened: not gone
        if (node.kind == NodeKind::Folder && node.id == id) f.node = std::move(node);
        s.folders.push_back(std::move(f));
        if (blocked) s.Block(node.code, s.RelativeOf(i));
    }
    const size_t stagingCount = r.Below(r.Left() + 1);
    for (size_t i = 0; i < stagingCount && r.Ok(); ++i) {
        Staging st;
        st.folder = r.Below(s.folders.size());
        st.name = r.Text<NativePath::value_type>();
        const bool known = r.U8() == 1;
        const FileId id = GetId(r);
        if (known) st.id = id;
        const size_t chunkCount = r.Below(r.Left() + 1);
        for (size_t c = 0; c < chunkCount && r.Ok(); ++c) st.chunkNames.push_back(r.Text<NativePath::value_type>());
        if (!r.Ok()) break;
        if (s.folders[st.folder].node) {
            Node node = OpenBelow(s.folders[st.folder].node, st.name, Access::Own);
            if (node.kind == NodeKind::Unknown) s.Block(node.code, s.RelativeOf(st.folder, st.name));
            if (node.kind == NodeKind::Folder) st.node = std::move(node);
        }
        // Killed while it was being made, the name may be somebody else's folder: only an empty one
        // is removed.
        if (st.node && !(st.id && st.node.id == *st.id)) {
            st.chunkNames.clear();
        } else if (st.node) {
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
    const size_t entryCount = r.Below(r.Left() + 1);
    for (size_t i = 0; i < entryCount && r.Ok(); ++i) {
        Entry e;
        e.folder = r.Below(s.folders.size());
        e.name = r.Text<NativePath::value_type>();
        e.onDisk = r.Text<NativePath::value_type>();
        e.staging = r.Below(s.stagings.size());
        e.chunk = r.Below(kNone);  // ChunkOf checks it against the chunks found
        e.staged = r.Text<NativePath::value_type>();
        e.stagedId = GetId(r);
        const bool hasOld = r.U8() == 1;
        const FileId old = GetId(r);
        if (hasOld) e.old = old;
        e.kept = r.Text<NativePath::value_type>();
        e.placed = true;  // perhaps: every check below is made on what really stands there
        s.entries.push_back(std::move(e));
    }
    if (!r.AtEnd() || s.folders.empty()) return std::nullopt;
    return s;
}
