// Reading one string value of a file's version resource, in its first translation; comparing versions.
#include "hostenv/VersionProbe.h"

#include <windows.h>

#include "common/SystemLibrary.h"
#include "common/Text.h"
#include "common/Unique.h"
#include "hostenv/HostNames.h"
#include "hostenv/Misc.h"

#include <vector>

namespace {

constexpr char kTranslationPath[] = "\\VarFileInfo\\Translation";
constexpr char kStringValuePath[] = "\\StringFileInfo\\%s\\%s";
constexpr size_t kMaxSubBlock = 255;
constexpr size_t kMostVersionInfo = 4 * 0x10000 + 8;

// version.dll is not a KnownDLL: it is loaded by full system path at run time, never imported,
// so that a copy planted beside the installer is never the one used.
class VersionLibrary {
public:
    VersionLibrary() : library_(LoadSystemLibrary("version.dll"))
    {
        getInfo = BindProc<decltype(getInfo)>(library_.get(), "GetFileVersionInfoA");
        queryValue = BindProc<decltype(queryValue)>(library_.get(), "VerQueryValueA");
    }
    bool Ready() const { return getInfo && queryValue; }

    BOOL(WINAPI* getInfo)(LPCSTR, DWORD, DWORD, void*) = nullptr;
    BOOL(WINAPI* queryValue)(const void*, LPCSTR, void**, UINT*) = nullptr;

private:
    UniqueLibrary library_;
};

struct VersionValue {
    const void* location = nullptr;  // into the version buffer; null when not found
    UINT length = 0;
};

VersionValue QueryVersionValue(const VersionLibrary& api, const std::vector<char>& buffer, const char* subBlock)
{
    void* location = nullptr;
    UINT length = 0;
    if (!api.queryValue(buffer.data(), subBlock, &location, &length)) return {};
    return {location, length};
}

}  // namespace

std::string GetFileVersionString(const std::string& fileName, const std::string& valueName)
{
    std::string result;
    VersionLibrary api;
    if (api.Ready()) {
        // GetFileVersionInfoSize would read the file a second time only to tell how much room the
        // resource needs: its length is a 16-bit count, and the room is at most four times it
        // (twice for a resource of today's executables, where the ANSI queries put their copies
        // of the strings, four times for an old 16-bit one), so this much always holds it.
        std::vector<char> buffer(kMostVersionInfo);
        if (api.getInfo(fileName.c_str(), 0, static_cast<DWORD>(buffer.size() - 1), buffer.data())) {
            VersionValue table = QueryVersionValue(api, buffer, kTranslationPath);
            // Only the first translation counts; a table too short for one entry is like none.
            if (table.location && table.length >= 2 * sizeof(WORD)) {
                const auto* words = static_cast<const WORD*>(table.location);
                const std::string key = PaddedNumber(words[0], 4, 16) + PaddedNumber(words[1], 4, 16);
                // A longer path is cut to its first 255 characters.
                const std::string path = FormatText(kStringValuePath, {key, valueName}).substr(0, kMaxSubBlock);
                VersionValue value = QueryVersionValue(api, buffer, path.c_str());
                if (value.location) result = static_cast<const char*>(value.location);
            }
        }
    }
    // Trailing zeros and dots go from a file version, character by character (4.10.0.0 -> 4.1).
    if (SameTextIgnoringCase(valueName, host::kFileVersionValue)) {
        while (!result.empty() && (result.back() == '.' || result.back() == '0')) result.pop_back();
    }
    return result;
}

bool IsVersionLower(std::string_view installed, std::string_view required)
{
    return installed.compare(required) < 0;  // char_traits<char> compares as unsigned bytes
}
