// The deployment log.
#include "app/run/RunLog.h"

#include <windows.h>


#include "common/Text.h"
#include "common/CodePage.h"
#include "safefile/FileIo.h"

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
    const std::wstring full = FullPath(Wide(path));
    if (full.empty()) return;
    UniqueFile file(::CreateFileW(full.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return;
    const bool plainFile = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) &&
                           info.nNumberOfLinks == 1;
    const std::wstring final = WithoutLongPrefix(FinalPathOf(file.get()));
    const bool whereNamed = ::CompareStringOrdinal(final.data(), static_cast<int>(final.size()), full.data(),
                                                   static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
    if (plainFile && whereNamed) file_ = std::move(file);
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
