// Walking below a root without following a link.
#include "safefile/Walk.h"

#include <algorithm>

// Each part is opened relative to the last folder held, or to root for the first; with no parts
// the chain is complete and Last gives root.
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
