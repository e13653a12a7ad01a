// What the installer shares with the package builder: the payload marker, the package globals
// and the limits of the payload format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Stored in upper case so that the stub's own bytes never hold the marker that starts a payload;
// PackCommonInitialize turns it into lower case in memory.
extern std::string PackStartMarker;
extern std::string PackageWelcome;  // the package's welcome text, set when the package is opened
extern int64_t EntrySize;           // size of the entry being read

constexpr size_t kMarkerLength = 24;
constexpr size_t kMaxPackStringLength = 65535;
constexpr int64_t kMaxEntryCount = 2147483647;
constexpr int64_t kMaxSkipSize = 2147483647;

// Unit initialisation and finalisation: run once before the wizard form exists and once at the end.
void PackCommonInitialize();
void PackCommonFinalize();

// The lower-case marker, computed at run time from the stored one (for the builder and tests).
std::string PayloadMarker();
