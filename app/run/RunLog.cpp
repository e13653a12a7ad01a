// The deployment log.
#include "app/run/RunLog.h"

#include <windows.h>

#include "common/CodePage.h"
#include "common/Text.h"
#include "safefile/Walk.h"

namespace {
std::wstring Wide(const std::string& text)
{
    const std::u16string wide = DecodeCodePage(text, kAnsiCodePage).value_or(u"?");
    return std::wstring(wide.begin(), wide.end());
}

std::wstring FullPath(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    }
    full.resize(n < full.size() ? n : 0);
    return full;
}

}  // namespace

RunLog::RunLog(const std::string& path)
{
    // Every folder from the drive down is opened without following a link, and the file is
    // judged before a byte is written; a refused log makes nothing anywhere.
    const auto split = SplitAbsolute(FullPath(Wide(path)));
    if (!split) return;
    const auto& [rootPath, parts] = *split;
    const Node root = OpenPath(rootPath, Access::Hold);
    if (root.kind != NodeKind::Folder || !root) return;
    const FolderChain chain = OpenFolders(root, std::vector<NativePath>(parts.begin(), parts.end() - 1));
    if (!chain.Complete()) return;
    const Node& folder = chain.Last(root);
    Node file = OpenBelow(folder, parts.back(), Access::Append);
    if (file.kind == NodeKind::Missing) file = CreateBelow(folder, parts.back(), NodeKind::File, Access::Append);
    // A file of its own: not a hard link to a file elsewhere.
    if (file.kind != NodeKind::File || !file || file.links != 1) return;
    file_ = std::move(file.handle);  // opened for appending only: every line goes to the end
}

void RunLog::Line(const std::string& text)
{
    if (!file_) return;
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    const std::string stamp = PaddedNumber(t.wYear, 4) + "-" + PaddedNumber(t.wMonth, 2) + "-" + PaddedNumber(t.wDay, 2) +
                              " " + PaddedNumber(t.wHour, 2) + ":" + PaddedNumber(t.wMinute, 2) + ":" +
                              PaddedNumber(t.wSecond, 2) + "." + PaddedNumber(t.wMilliseconds, 3) + " ";
    // Line breaks inside a text (messages break at a lone CR) would split the line.
    std::string flat;
    for (char c : text) flat += (c == '\r' || c == '\n') ? ' ' : c;
    const std::u16string wide = DecodeCodePage(flat, kAnsiCodePage).value_or(u"(text not in the code page)");
    const std::string line = stamp + Utf8FromUtf16(wide) + "\r\n";
    DWORD written = 0;
    if (!::WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size())
        file_.reset();  // a log that fails once is not written again
}
