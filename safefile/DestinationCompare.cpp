// Entries compared with the file already at their name as their bytes come: left alone when
// equal (StageUnlessEqual), or taken off when equal (RemoveIfEqual).
#include <algorithm>
#include <utility>
#include <vector>

#include "safefile/Destination.h"
#include "safefile/DestinationState.h"
#include "safefile/Node.h"

// The entry that StageUnlessEqual compares with the file at its name: read through a handle that
// lets nobody write the file meanwhile, and staged only at the first byte that differs.
class Destination::State::Comparison : public EntrySink {
public:
    // removal: the file goes when equal, and nothing is staged when not.
    Comparison(State& state, Entry entry, Node old, uint64_t size, bool removal)
        : state_(state), entry_(std::move(entry)), old_(std::move(old.handle)), oldNode_(std::move(old)), size_(size),
          removal_(removal)
    {
    }
    // An entry staged at once, with nothing to compare: the bytes go straight to its file.
    Comparison(State& state, OpenFileSink* staged)
        : state_(state), old_(UniqueNode()), size_(0), staged_(staged), difference_("it is written anew")
    {
    }
    // A removal with nothing to compare: the bytes are only read.
    explicit Comparison(State& state, const char* difference)
        : state_(state), old_(UniqueNode()), size_(0), removal_(true), difference_(difference)
    {
    }
    bool Unchanged() const override { return !difference_ && matched_ == size_; }
    const char* Difference() const override { return difference_; }

    // Equal to the end: nothing to stage (a removal: the file goes). Otherwise (a difference, or
    // fewer bytes than the size) the entry is staged with what came so far (a removal: nothing).
    Status Settle()
    {
        if (removal_) {
            if (!Unchanged()) return {};
            oldNode_.handle = old_.TakeHandle();
            return state_.PlanRemoval(std::move(entry_), std::move(oldNode_));
        }
        if (staged_ || matched_ == size_) return {};
        return Diverge(nullptr, 0);
    }

protected:
    Status Put(const void* src, size_t n) override
    {
        if (staged_) {
            staged_->Write(src, n);
            return staged_->Failure();
        }
        if (difference_) return {};  // a removal that found other bytes: the rest is only read
        if (n <= size_ - matched_) {
            buffer_.resize(n);
            size_t got = 0;
            while (got < n) {
                const size_t read = old_.Read(buffer_.data() + got, n - got);
                if (read == 0) break;
                got += read;
            }
            if (!old_.Failure()) return old_.Failure();
            if (got == n && std::equal(buffer_.begin(), buffer_.end(), static_cast<const unsigned char*>(src))) {
                matched_ += n;
                return {};
            }
        }
        return Diverge(src, n);
    }

private:
    // Stages the entry now: the bytes that were equal come from the old file, then these. A
    // removal only notes the difference and lets the file go.
    Status Diverge(const void* src, size_t n)
    {
        difference_ = "its bytes differ";
        if (removal_) {
            old_ = FileSource(UniqueNode());
            return {};
        }
        Result<OpenFileSink*> file = state_.StageJudged(std::move(entry_));
        if (!file) return file.Failure();
        staged_ = *file;
        old_.Seek(0);
        buffer_.resize(kCopyBuffer);
        for (uint64_t left = matched_; left > 0 && staged_->Failure().Ok();) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
            const size_t got = old_.Read(buffer_.data(), want);
            if (got == 0) return old_.Failure() ? Status(Fault::FileCreate, LeadsElsewhere(), state_.entries.back().shown) : old_.Failure();
            staged_->Write(buffer_.data(), got);
            left -= got;
        }
        old_ = FileSource(UniqueNode());
        buffer_ = {};
        staged_->Write(src, n);
        return staged_->Failure();
    }

    static constexpr size_t kCopyBuffer = 64 * 1024;
    State& state_;
    Entry entry_;
    FileSource old_;
    Node oldNode_;  // what old_ reads, its handle lent to old_
    uint64_t size_;
    uint64_t matched_ = 0;
    OpenFileSink* staged_ = nullptr;
    bool removal_ = false;
    const char* difference_ = nullptr;
    std::vector<unsigned char> buffer_;
};

Destination::State::State() = default;
Destination::State::State(State&&) noexcept = default;
Destination::State& Destination::State::operator=(State&&) noexcept = default;
Destination::State::~State() = default;

Status Destination::State::SettleComparison()
{
    if (!comparison) return {};
    Status settled = comparison->Settle();
    if (settled && comparison->Unchanged()) ++leftAlone;
    comparison.reset();
    return settled;
}

Result<EntrySink*> Destination::StageUnlessEqual(const NativePath& relative, uint64_t size)
{
    State& s = *state_;
    Result<State::Entry> e = s.Judge(relative);
    if (!e) return e.Failure();
    // Only a plain file with this one name and the entry's size can hold its bytes: a file with
    // other names is replaced (they keep the old content), never left shared with the package.
    Node old;
    if (e->old && !e->repeated && e->oldLinks == 1 && e->oldSize == size)
        old = OpenKnownBelow(s.folders[e->folder].node, e->onDisk, *e->old, Access::Read);
    if (!old) {
        // Nothing to compare with: staged at once.
        Result<OpenFileSink*> staged = s.StageJudged(std::move(*e));
        if (!staged) return staged.Failure();
        s.comparison = std::make_unique<State::Comparison>(s, *staged);
        return s.comparison.get();
    }
    s.comparison = std::make_unique<State::Comparison>(s, std::move(*e), std::move(old), size, false);
    return s.comparison.get();
}

Status Destination::State::PlanRemoval(Entry e, Node held)
{
    const Result<size_t> staging = StagingFor(e.folder, e.shown);
    if (!staging) return staging.Failure();
    e.staging = *staging;
    const Result<size_t> chunk = ChunkFor(stagings[e.staging], e.shown);
    if (!chunk) return chunk.Failure();
    e.chunk = *chunk;
    e.removal = true;
    e.held = std::move(held);
    entries.push_back(std::move(e));
    return {};
}

Result<EntrySink*> Destination::RemoveIfEqual(const NativePath& relative, uint64_t size)
{
    State& s = *state_;
    if (Status settled = s.SettleComparison(); !settled) return settled;
    auto left = [&](const char* why) -> Result<EntrySink*> {
        s.comparison = std::make_unique<State::Comparison>(s, why);
        return s.comparison.get();
    };
    const std::string shown = s.Shown(relative);
    const std::optional<std::vector<NativePath>> parts = RelativeParts(relative);
    if (!parts) return Status(Fault::FileCreate, InvalidNameCode(), shown);
    size_t folderIndex = 0;
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
        // Folder by folder, so that a missing one or one that is no folder only means that the
        // file is not there.
        const Result<size_t> folder = s.FolderFor(std::vector<NativePath>(parts->begin(), parts->begin() + i + 1), shown);
        if (folder) {
            folderIndex = *folder;
            continue;
        }
        const Node at = OpenBelow(s.folders[folderIndex].node, (*parts)[i], Access::Examine);
        if (at.kind == NodeKind::Missing || at.kind == NodeKind::File) return left("nothing stands there");
        if (at.kind == NodeKind::Link || at.kind == NodeKind::Other) return left("a link or a device is on the way");
        return folder.Failure();
    }
    State::Entry e;
    e.folder = folderIndex;
    e.shown = shown;
    e.name = parts->back();
    State::Folder& folder = s.folders[folderIndex];
    const std::optional<NativePath> onDisk = s.NameOnDisk(folder, e);
    if (!onDisk) return left("nothing stands there");
    if (e.repeated) return left("an earlier entry of the package has the name");
    e.onDisk = *onDisk;
    const Node at = OpenBelow(folder.node, e.onDisk, Access::Examine);
    switch (at.kind) {
    case NodeKind::Missing: return left("nothing stands there");
    case NodeKind::Folder: return left("a folder stands there");
    case NodeKind::Link:
    case NodeKind::Other: return left("it is not a plain file");
    case NodeKind::Unknown: return Status(Fault::FileOpen, at.code, shown);
    case NodeKind::File: break;
    }
    if (at.links != 1) return left("it has other names too");
    if (at.size != size) return left("its size differs");
    if (at.readOnly) return left("it is read-only");
    Node held = OpenKnownBelow(folder.node, e.onDisk, at.id, Access::ReadMove);
    if (held.kind == NodeKind::Missing) return left("nothing stands there");
    if (!held) return Status(Fault::FileOpen, held.code ? held.code : LeadsElsewhere(), shown);
    e.old = at.id;
    s.comparison = std::make_unique<State::Comparison>(s, std::move(e), std::move(held), size, true);
    return s.comparison.get();
}

size_t Destination::LeftAlone() const { return state_->leftAlone; }
