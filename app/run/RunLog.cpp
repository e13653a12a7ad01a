// The deployment log.
#include "app/run/RunLog.h"

#include <windows.h>

#include "common/CodePage.h"
#include "common/Text.h"
#include "safefile/Walk.h"


RunLog::RunLog(const std::string& path)
{
    // Every folder from the drive down is opened without following a link, and the file is
    // judged before a byte is written; a refused log makes nothing anywhere.
    const auto split = SplitAbsolute(FullPath(WidePath(path)));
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

namespace {
// "2026-12-18 06:00:00.000 " into a buffer of at least 24 characters; the length.
size_t Stamp(char* out)
{
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    size_t at = 0;
    auto put = [&](unsigned value, int digits, char after) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
        at += static_cast<size_t>(digits);
        out[at++] = after;
    };
    put(t.wYear, 4, '-');
    put(t.wMonth, 2, '-');
    put(t.wDay, 2, ' ');
    put(t.wHour, 2, ':');
    put(t.wMinute, 2, ':');
    put(t.wSecond, 2, '.');
    put(t.wMilliseconds, 3, ' ');
    return at;
}
}  // namespace

void RunLog::LastLine(const char* text) noexcept
{
    if (!file_) return;
    char line[256];
    size_t at = Stamp(line);
    for (; *text && at < sizeof line - 2; ++text) line[at++] = *text;
    line[at++] = '\r';
    line[at++] = '\n';
    DWORD written = 0;
    ::WriteFile(file_.get(), line, static_cast<DWORD>(at), &written, nullptr);
}

void RunLog::Line(std::string_view format, std::initializer_list<std::string_view> args)
{
    if (file_) Line(FormatText(format, args));
}

void RunLog::Line(const std::string& text)
{
    if (!file_) return;
    char stampText[32];
    const std::string stamp(stampText, Stamp(stampText));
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
