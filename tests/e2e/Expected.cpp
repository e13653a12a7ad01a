// Builders of the expected texts that depend on arguments or on the system's message table.
#include "Expected.h"

#include <cstdint>

namespace expect {

std::string FolderMissing(const std::string& folder)
{
    return "The folder " + folder + " does not exists." + kAborted;
}

std::string VersionTooLow(const std::string& required, const std::string& installed)
{
    // Only two carriage returns precede the closing sentence here, so kAborted, which has three,
    // cannot replace it.
    return "This package requires Kavinto version " + required + " of above.\rVersion " + installed +
           " is actually installed.\r\rPlease visite https://www.kavinto.com to get the latest "
           "release and retry." + "\r\rInstallation aborted.";
}

std::string WriteFailurePrefix(const std::string& name)
{
    return "An error occured while attempting to write " + name + " to the disk.\r\rError ";
}

std::string WriteFailure(const std::string& name, DWORD code)
{
    // The signed cast prints codes with the top bit set as negative: 0x80004005 gives -2147467259.
    return WriteFailurePrefix(name) + std::to_string(static_cast<int32_t>(code)) + " : " +
           SystemText(code) + kAborted;
}

std::string SystemText(DWORD code)
{
    char buf[256];
    // No arguments are passed, so inserts such as %1 must stay unexpanded.
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buf, sizeof buf, nullptr);
    // On failure n is 0, which gives an empty text without reading the unfilled buffer.
    std::string text(buf, n);
    // Without the unsigned cast, bytes above 127 could compare as negative and accented endings be
    // trimmed.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace expect
