// The builder's inputs: regular files, small texts and the tree of files below --root.
#include "InputFiles.h"

#include <algorithm>
#include <functional>

#include "Console.h"
#include "Interrupt.h"
#include "Messages.h"
#include "builder/Failure.h"
#include "common/CodePage.h"
#include "safefile/Walk.h"

namespace fs = std::filesystem;

namespace {

Error LinkRefused(const std::string& shown)
{
    return Error(shown +
                 " is a symbolic link; kvpak packs only regular files and real folders below the root "
                 "(put the file itself there)");
}

Error NotAFileOrFolder(const std::string& shown)
{
    return Error(shown + " is neither a regular file nor a folder");
}

// Used by Walker::Open, where something differs from what the walk saw, so the message speaks of a
// change and not of a bad input.
Error Changed(const std::string& shown, const std::string& why)
{
    return Error(shown + " changed while the package was being built: " + why);
}

// A path's parts joined below a base, for messages.
std::string Shown(const fs::path& base, const std::vector<fs::path>& parts)
{
    // With no parts the result is the base itself, which is how List names the root.
    fs::path path = base;
    for (const fs::path& part : parts) path /= part;
    return Utf8FromPath(path);
}

// An open failure of a file or folder given or found.
Error OpenFailure(const std::string& shown, const Node& node)
{
    if (node.kind == NodeKind::Missing) return Error(shown + ": no such file or folder", node.code);
    return Error("cannot open " + shown + ": " + SystemText(node.code), node.code);
}

// What a walk refuses to pack or to go through.
Error RefusalOf(const std::string& shown, const Node& node)
{
    switch (node.kind) {
    case NodeKind::Link: return LinkRefused(shown);
    case NodeKind::Other: return NotAFileOrFolder(shown);
    // Missing and Unknown end here, and so does a folder that was found but could not be held: all
    // are worded from the system's code.
    default: return OpenFailure(shown, node);
    }
}

}  // namespace

std::unique_ptr<InputFile> InputFile::Open(const GivenPath& path, const std::string& what)
{
    const std::string shown = what + " " + path.text;
    Node file = OpenPath(path.path.native(), Access::Read);
    // Folders and special files get their own wording first, as an open that found one may carry
    // no useful system code; whatever else is not a usable file is worded by OpenFailure.
    if (file.kind == NodeKind::Folder) throw Error(shown + " is a folder, not a file");
    if (file.kind == NodeKind::Other) throw Error(shown + " is not a regular file");
    if (file.kind != NodeKind::File || !file) throw OpenFailure(shown, file);
    return std::make_unique<InputFile>(std::move(file), path.text);
}

PathKind KindOf(const fs::path& given)
{
    // A bare name such as "a.txt" has no parent part, so it is looked up in the current folder.
    const fs::path parent = given.has_parent_path() ? given.parent_path() : fs::path(".");
    const Node folder = OpenPath(parent.native(), Access::Hold);
    // The parent is opened first and the last name examined below it, so that a link standing
    // there can be reported as Link. If the parent is missing, so is the path.
    if (folder.kind == NodeKind::Missing) return PathKind::Missing;
    if (folder.kind != NodeKind::Folder || !folder) return PathKind::Other;
    // A path ending in a separator has no last name: for "out/" the parent is "out", which was
    // just opened as a folder.
    if (!given.has_filename()) return PathKind::Folder;
    switch (OpenBelow(folder, given.filename().native(), Access::Examine).kind) {
    case NodeKind::Missing: return PathKind::Missing;
    case NodeKind::File: return PathKind::RegularFile;
    case NodeKind::Folder: return PathKind::Folder;
    case NodeKind::Link: return PathKind::Link;
    case NodeKind::Other:
    case NodeKind::Unknown: return PathKind::Other;
    }
    return PathKind::Other;
}

std::optional<ExistingFile> RegularFileAt(const fs::path& path)
{
    const Node file = OpenPath(path.native(), Access::Examine);
    // Every other outcome, a failed open included, gives nullopt; callers cannot tell a missing
    // file from a folder here.
    if (file.kind != NodeKind::File) return std::nullopt;
    return ExistingFile{file.id, file.size};
}

// The walk: folders opened from the root down, one level at a time, never through a link, and
// held while they are walked; each file opened again the same way when it is packed.
struct InputTree::Walker {
    fs::path shownRoot;
    // Held as long as the Walker lives. Both the walk and the later Open start from this handle,
    // not from the root's path.
    Node root;
    std::function<bool(const std::vector<fs::path>&)> excluded_;

    explicit Walker(const fs::path& given) : shownRoot(given)
    {
        root = OpenPath(given.native(), Access::Hold);
        if (root.kind == NodeKind::File) throw Error("the root " + Utf8FromPath(given) + " is not a folder");
        if (root.kind != NodeKind::Folder || !root)
            throw Error("cannot open the root folder " + Utf8FromPath(given) + ": " + SystemText(root.code), root.code);
    }

    static std::vector<NativePath> Native(const std::vector<fs::path>& parts)
    {
        std::vector<NativePath> native;
        for (const fs::path& part : parts) native.push_back(part.native());
        return native;
    }

    // The folders above the parts' last one, held; refused at the first that is not a folder.
    FolderChain Above(const std::vector<fs::path>& parts)
    {
        // Needs at least one part, since the last is cut off; Visit handles the empty case before
        // calling. A single part leaves no folders to open.
        const std::vector<fs::path> above(parts.begin(), parts.end() - 1);
        FolderChain chain = OpenFolders(root, Native(above));
        if (!chain.Complete()) {
            // failedPart counts from 0: for a, b, c.txt with failedPart 1 the message names a/b,
            // the folder where the descent stopped.
            const std::vector<fs::path> upTo(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(chain.failedPart) + 1);
            const std::string shown = Shown(shownRoot, upTo);
            // Handled apart because RefusalOf would word a regular file as an open failure.
            if (chain.failed.kind == NodeKind::File) throw Error(shown + " is not a folder");
            throw RefusalOf(shown, chain.failed);
        }
        return chain;
    }

    // Every file below parts, except what excluded leaves out (an excluded folder is not walked:
    // nothing in it is looked at, links included).
    using Excluded = std::function<bool(const std::vector<fs::path>&)>;
    void Visit(const std::vector<fs::path>& parts, const std::function<void(Found)>& each, const Excluded& excluded)
    {
        // Kept in a member so that Item and List need not pass it down the recursion.
        excluded_ = excluded;
        // No parts means the root itself. It has no last name for Item to look up, so its contents
        // are listed directly.
        if (parts.empty()) return List(root, parts, each);
        // The chain must stay alive until Item returns, because the walk below opens names
        // relative to its last folder.
        const FolderChain chain = Above(parts);
        Item(chain.Last(root), parts, each);
    }

    // Whatever stands at the parts' last name in the folder: a file, a folder walked, or refused.
    void Item(const Node& folder, const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        ThrowIfInterrupted();
        // The path given to Visit is tested too, so adding an excluded path adds nothing and
        // raises no error.
        if (excluded_ && excluded_(parts)) return;
        const std::string shown = Shown(shownRoot, parts);
        const Node at = OpenBelow(folder, parts.back().native(), Access::Examine);
        if (at.kind == NodeKind::File) return each({parts, at.size, at.id});
        if (at.kind != NodeKind::Folder) throw RefusalOf(shown, at);
        const Node below = OpenBelow(folder, parts.back().native(), Access::Hold);
        // The name may have been replaced between the two opens, so the kind is checked again on
        // the handle that is going to be walked.
        if (below.kind != NodeKind::Folder || !below) throw RefusalOf(shown, below);
        List(below, parts, each);
    }

    void List(const Node& folder, const std::vector<fs::path>& parts, const std::function<void(Found)>& each)
    {
        // The names are read in full before any is visited. No order is assumed; Add sorts the
        // entries afterwards.
        const std::optional<std::vector<NativePath>> names = NamesIn(folder);
        if (!names) throw Error("cannot list " + Shown(shownRoot, parts));
        for (const NativePath& name : *names) {
            std::vector<fs::path> below = parts;
            below.emplace_back(name);
            Item(folder, below, each);
        }
    }

    // The file found, opened again from the root for packing: still the same regular file.
    std::unique_ptr<InputFile> Open(const Found& file)
    {
        const std::string shown = Shown(shownRoot, file.parts);
        FolderChain chain;
        try {
            // The folders are walked again from the root, so a folder replaced by a link since the
            // walk is refused here and reported as a change.
            chain = Above(file.parts);
        } catch (const Error& e) {
            throw Changed(shown, e.what());
        }
        Node opened = OpenBelow(chain.Last(root), file.parts.back().native(), Access::Read);
        // Unknown says nothing about a change, so the system's reason is given instead.
        if (opened.kind == NodeKind::Unknown)
            throw Error(shown + " cannot be read: " + SystemText(opened.code), opened.code);
        if (opened.kind == NodeKind::Missing || opened.kind == NodeKind::Link)
            throw Changed(shown, opened.kind == NodeKind::Link ? "it is a symbolic link now" : "it is gone");
        if (opened.kind != NodeKind::File || !opened) throw Changed(shown, "it is no longer a regular file");
        // A different file put under the same name has the right kind and path; only its identity
        // gives it away.
        if (!(opened.id == file.identity)) throw Changed(shown, "it is another file");
        return std::make_unique<InputFile>(std::move(opened), shown);
    }
};

// ---------------------------------------------------------------------------------------------

InputFile::InputFile(Node file, std::string shown)
    : source_(std::move(file.handle)), shown_(std::move(shown)), size_(file.size), identity_(file.id)
{
}

Result<size_t> InputFile::Get(void* dst, size_t n)
{
    // A file read no further than its size when opened: one that grows meanwhile still ends.
    if (position_ >= size_) return size_t{0};
    // With a size of 100 and position 90, a request for 64 bytes is cut to 10. The minimum is
    // taken in 64 bits, so a large remainder is not truncated before it is compared.
    const size_t got = source_.Read(dst, static_cast<size_t>(std::min<uint64_t>(n, size_ - position_)));
    if (!source_.Failure().Ok()) return ReadFailure();
    position_ += got;
    return got;
}

Status InputFile::MoveTo(uint64_t offset)
{
    source_.Seek(offset);
    if (!source_.Failure().Ok()) return ReadFailure();
    // Set only after the seek succeeded, because Get measures what is left from it. An offset at
    // or beyond the size makes the next Get return 0.
    position_ = offset;
    return {};
}

Status InputFile::ReadFailure() const { return Status(Fault::System, source_.Failure().Code(), "cannot read " + shown_); }

std::string ReadWhole(InputFile& file, uint64_t most, const std::string& what)
{
    // Checked before the reserve below, so the memory asked for never exceeds the caller's limit.
    if (file.Size() > most)
        throw Error(what + " " + file.Shown() + " is " + std::to_string(file.Size()) + " bytes; at most " +
                      std::to_string(most) + " are read");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(file.Size()));
    char piece[64 * 1024];
    // Bounded also if the file grows while it is read.
    while (size_t got = file.Read(piece, sizeof piece)) {
        bytes.append(piece, got);
        if (bytes.size() > most) throw Error(what + " " + file.Shown() + " grew while it was read");
    }
    // Read gives 0 at the end and on failure alike; only Failure tells a short text from a whole
    // one.
    if (!file.Failure().Ok()) throw ErrorFrom(file.Failure());
    return bytes;
}

InputTree::InputTree(const GivenPath& root, unsigned codePage, const std::vector<std::string>& excludes)
    : root_(root), codePage_(codePage), walker_(std::make_shared<Walker>(root_.path))
{
    for (const std::string& pattern : excludes) excludes_.emplace_back(pattern);
    // The path is normalised as text only, without resolving links, so links below the root are
    // still there for the walk to refuse.
    rootAbsolute_ = fs::absolute(root_.path).lexically_normal();
    // "/data/in/" keeps an empty last name after normalising; dropping it gives "/data/in", which
    // compares part by part with the paths in Add.
    if (!rootAbsolute_.has_filename()) rootAbsolute_ = rootAbsolute_.parent_path();
}

InputTree::~InputTree() = default;

void InputTree::Add(const GivenPath& path)
{
    fs::path absolute = fs::absolute(path.path).lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    // Below the root /data/in, /data/in/sub/a.txt gives sub/a.txt, while /data/x gives ../../x or
    // a similar path starting with "..", and is refused. The result is empty when the two have no
    // common base, such as different drives.
    const fs::path relative = absolute.lexically_relative(rootAbsolute_);
    if (relative.empty() || *relative.begin() == "..")
        throw Error(path.text + " is not inside the root folder " + root_.text + " (see --root)");
    std::vector<fs::path> parts;
    // The root itself comes out as ".", which leaves no parts and makes Visit list the whole root.
    for (const fs::path& part : relative)
        if (part != ".") parts.push_back(part);

    // Gathered apart from entries_, so a refusal in the middle of the walk leaves the tree as it
    // was before this call.
    std::vector<std::pair<PackEntry, Found>> batch;
    const auto excluded = [&](const std::vector<fs::path>& below) {
        const PathParts path = PartsOf(below);
        return std::any_of(excludes_.begin(), excludes_.end(), [&](const PathPattern& p) { return p.Matches(path); });
    };
    // std::move only casts here; found is moved from inside emplace_back, after EntryFor has read
    // it, whichever argument is evaluated first.
    walker_->Visit(parts, [&](Found found) { batch.emplace_back(EntryFor(found), std::move(found)); }, excluded);
    // Sorting by stored name makes the order independent of how the system lists folders. It
    // covers this call only: paths added later follow after.
    std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
    for (auto& [entry, found] : batch) {
        if (const UnwantedKind* kind = FindUnwantedKind(PartsOf(found.parts))) {
            auto seen = std::find_if(unwanted_.begin(), unwanted_.end(), [&](const Unwanted& u) { return u.kind == kind; });
            // One record is kept per kind, with the first path as its example. It starts at 0
            // because the next line counts this file too.
            if (seen == unwanted_.end()) seen = unwanted_.insert(unwanted_.end(), {kind, 0, entry.sourcePath});
            ++seen->count;
        }
        // entries_ and found_ grow together, so the same index means the same file in both. The
        // moves come last, as the code above still reads both values.
        entries_.push_back(std::move(entry));
        found_.push_back(std::move(found));
    }
}

PathParts InputTree::PartsOf(const std::vector<fs::path>& path)
{
    PathParts parts;
    for (const fs::path& part : path) {
#ifdef _WIN32
        parts.emplace_back(part.native().begin(), part.native().end());
#else
        parts.push_back(Utf16FromUtf8(part.native()).value_or(u""));  // a name that is not UTF-8 is refused later
#endif
    }
    return parts;
}

std::vector<std::string> InputTree::Warnings() const
{
    std::vector<std::string> lines;
    // With a count of 3 the line shows the first path "and 2 more"; a single file is shown by its
    // path alone.
    for (const Unwanted& u : unwanted_)
        lines.push_back(u.first + (u.count > 1 ? " and " + std::to_string(u.count - 1) + " more" : "") + " (" +
                        u.kind->what + ") will be installed too; --exclude '" + u.kind->pattern + "' leaves " +
                        (u.count > 1 ? "them" : "it") + " out");
    return lines;
}

void InputTree::CheckReadable() const
{
    char piece[4096];
    for (const PackEntry& entry : entries_) {
        // Opening goes through the same checks as packing, so a file that is gone or replaced
        // throws here. The bytes read are thrown away; an empty file passes, since only Failure
        // counts.
        const std::unique_ptr<ByteSource> file = entry.open();
        file->Read(piece, sizeof piece);
        if (!file->Failure().Ok()) throw ErrorFrom(file->Failure());
    }
}

PackEntry InputTree::EntryFor(const Found& found) const
{
    const std::string shown = Shown(root_.path, found.parts);
    std::string name;
    for (const fs::path& part : found.parts) {
#ifdef _WIN32
        const std::wstring& native = part.native();
        const std::u16string wide(native.begin(), native.end());
#else
        const std::optional<std::u16string> decoded = Utf16FromUtf8(part.native());
        if (!decoded) throw Error(shown + ": the name is not UTF-8 text, the encoding kvpak reads file names in");
        const std::u16string& wide = *decoded;
        // Parts are joined with a backslash below, so a single file named a\b would turn into b
        // inside a folder a.
        if (wide.find(u'\\') != std::u16string::npos)
            throw Error(shown + ": the name holds a backslash, which Windows takes for a folder separator");
#endif
        const std::optional<std::string> stored = EncodeCodePage(wide, codePage_);
        if (!stored)
            throw Error(shown + ": the name holds \"" + Utf8FromUtf16(FirstCharacterNotIn(wide, codePage_)) +
                          "\", which code page " + std::to_string(codePage_) +
                          " cannot hold, the code page the installer reads names in (rename the file, or build "
                          "with the --codepage of the machines the package is for)");
        // The parts docs and a.txt become docs\a.txt, each already encoded in the installer's code
        // page.
        name += (name.empty() ? "" : "\\") + *stored;
    }
    if (const std::string problem = EntryNameProblem(name, codePage_); !problem.empty())
        throw Error(shown + ": " + problem);
    PackEntry entry;
    entry.name = name;
    entry.sourcePath = shown;
    entry.size = found.size;
    // The function holds its own share of the walker and a copy of found, so it works even after
    // the InputTree is gone. No file stays open between the walk and its packing, however many
    // there are.
    entry.open = [walker = walker_, found]() -> std::unique_ptr<ByteSource> { return walker->Open(found); };
    return entry;
}

bool InputTree::Holds(const FileId& file) const
{
    // Compared by identity, not by path, so a file is recognised however its path is spelled.
    return std::any_of(found_.begin(), found_.end(), [&](const Found& found) { return found.identity == file; });
}
