// The payload marker and the package globals shared by the installer and the package builder.
#include "pack/PackCommon.h"

namespace {
// Writable so that the compiler cannot treat the text as a constant and fold the lower-casing.
char storedMarker[] = "KAVINTO_EXEPAK_STARTDATA";

void LowerAsciiInPlace(std::string& text)
{
    for (char& c : text) {
        // Opaque to the optimiser: the lower-case marker must only ever exist at run time.
        asm volatile("" : : "r"(&c) : "memory");
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}
}  // namespace

std::string PackStartMarker = storedMarker;
std::string PackageWelcome;
int64_t EntrySize = 0;

void PackCommonInitialize()
{
    PackStartMarker.assign(storedMarker, kMarkerLength);
    LowerAsciiInPlace(PackStartMarker);
}

void PackCommonFinalize()
{
    PackageWelcome = std::string();
    PackStartMarker = std::string();
}

std::string PayloadMarker()
{
    std::string marker(storedMarker, kMarkerLength);
    LowerAsciiInPlace(marker);
    return marker;
}
