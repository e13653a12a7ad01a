// Walking below a root without ever following a link: each folder opened from the one above it
// and held while the walk goes on. The destination, the package builder's inputs and the
// installer's log all reach their files this way.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "safefile/NativePath.h"
#include "safefile/Node.h"

// The folders of parts, opened one by one below root and held. When a part is not a folder
// (missing, a link, a file, anything else) the walk stops there: failedPart tells which part and
// failed what stands there.
struct FolderChain {
    std::vector<Node> folders;
    size_t failedPart = static_cast<size_t>(-1);
    Node failed;
    bool Complete() const { return failedPart == static_cast<size_t>(-1); }
    const Node& Last(const Node& root) const { return folders.empty() ? root : folders.back(); }
};
FolderChain OpenFolders(const Node& root, const std::vector<NativePath>& parts);
