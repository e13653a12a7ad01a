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

// version.dll is not a KnownDLL: it is loaded by full system path at run time, never imported,
// so that a copy planted beside the installer is never the one used.
class VersionLibrary {
public:
    VersionLibrary() : library_(LoadSystemLibrary("version.dll"))
    {
        getSize = BindProc<decltype(getSize)>(library_.get(), "GetFileVersionInfoSizeA");
        getInfo = BindProc<decltype(getInfo)>(library_.get(), "GetFileVersionInfoA");
        queryValue = BindProc<decltype(queryValue)>(library_.get(), "VerQueryValueA");
    }
    bool Ready() const { return getSize && getInfo && queryValue; }

    DWORD(WINAPI* getSize)(LPCSTR, DWORD*) = nullptr;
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
        DWORD unused = 0;
        DWORD size = api.getSize(fileName.c_str(), &unused);
        std::vector<char> buffer(size + 1);
        if (size != 0 && api.getInfo(fileName.c_str(), 0, size, buffer.data())) {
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
