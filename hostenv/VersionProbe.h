// The host's installed version: one string value of a file's version resource, and the byte-wise
// rule that compares it with the version a package requires.
#pragma once

#include <string>
#include <string_view>

#include "common/Unique.h"

// The value of the file's version resource in its first translation; a "FileVersion" (any case)
// loses its trailing zeros and dots (4.1.0.0 reads 4.1). Empty when anything is missing.
std::string GetFileVersionString(const std::string& fileName, const std::string& valueName);

// GetFileVersionString's answer, asked on a thread of its own from the moment this is made: reading
// the version resource maps the file twice (GetFileVersionInfoSize, then GetFileVersionInfo), the
// slowest of a run's start-up checks, and the checks that come before the answer is needed go on
// meanwhile. Where no thread can be started, Get() asks itself.
class VersionAhead {
public:
    VersionAhead(std::string fileName, std::string valueName);
    ~VersionAhead();  // waits for the thread
    VersionAhead(const VersionAhead&) = delete;
    VersionAhead& operator=(const VersionAhead&) = delete;
    // Waits for the answer.
    const std::string& Get();

private:
    static DWORD WINAPI Ask(void* self);
    std::string fileName_;
    std::string valueName_;
    std::string value_;
    UniqueHandle thread_;
    bool answered_ = false;
};

// True when installed is lower than required, the strings compared as unsigned bytes: a prefix is
// lower, an empty string is lower than any other.
bool IsVersionLower(std::string_view installed, std::string_view required);
