// Walking below a root without following a link.
#include "safefile/Walk.h"

#include <algorithm>

std::optional<std::vector<NativePath>> RelativeParts(const NativePath& relative)
{
    std::vector<NativePath> parts;
    for (size_t start = 0, end; start <= relative.size(); start = end + 1) {
        end = std::min(relative.find(kNativeSeparator, start), relative.size());
        NativePath part = relative.substr(start, end - start);
        if (part == NativeFromAscii(".")) continue;
        if (part.empty() || part == NativeFromAscii("..")) return std::nullopt;
#ifdef _WIN32
        if (part.find_first_of(L":/") != NativePath::npos) return std::nullopt;
#endif
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

FolderChain OpenFolders(const Node& root, const std::vector<NativePath>& parts)
{
    FolderChain chain;
    for (size_t i = 0; i < parts.size(); ++i) {
        Node node = OpenBelow(chain.Last(root), parts[i], Access::Hold);
        if (node.kind != NodeKind::Folder || !node) {
            chain.failedPart = i;
            chain.failed = std::move(node);
            break;
        }
        chain.folders.push_back(std::move(node));
    }
    return chain;
}

std::optional<std::pair<NativePath, std::vector<NativePath>>> SplitAbsolute(const NativePath& full)
{
    size_t rootLength = 0;
#ifdef _WIN32
    // "C:\", "\\?\C:\", "\\server\share\", "\\?\UNC\server\share\"
    auto afterParts = [&](size_t from, int count) -> size_t {
        size_t at = from;
        for (int i = 0; i < count; ++i) {
            at = full.find(L'\\', at);
            if (at == NativePath::npos) return NativePath::npos;
            ++at;
        }
        return at;
    };
    const bool longPrefix = full.rfind(L"\\\\?\\", 0) == 0;
    const size_t start = longPrefix ? 4 : 0;
    if (longPrefix && full.compare(4, 4, L"UNC\\") == 0)
        rootLength = afterParts(8, 2);
    else if (!longPrefix && full.rfind(L"\\\\", 0) == 0)
        rootLength = afterParts(2, 2);
    else if (full.size() >= start + 3 && full[start + 1] == L':' && full[start + 2] == L'\\')
        rootLength = start + 3;
    else
        return std::nullopt;
    if (rootLength == NativePath::npos) return std::nullopt;
#else
    if (full.empty() || full[0] != '/') return std::nullopt;
    rootLength = 1;
#endif
    const std::optional<std::vector<NativePath>> parts = RelativeParts(full.substr(rootLength));
    if (!parts) return std::nullopt;
    return std::make_pair(full.substr(0, rootLength), *parts);
}
