// The installer stub: where kvpak's own lies, and whether a file is the installer.
#include "Stub.h"

#include <cstdint>
#include <filesystem>

#include "Console.h"
#include "pack/PackCommon.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {
// PE header fields (offsets in bytes).
constexpr size_t kLfanewOffset = 0x3C;
constexpr size_t kOptionalHeaderAt = 4 + 20;  // after "PE\0\0" and the file header
// PE32 has a 4-byte BaseOfData and a 4-byte ImageBase where PE32+ has one 8-byte ImageBase, so the
// fields after them line up.
constexpr size_t kSubsystemOffset = 68;       // in the optional header, PE32 and PE32+ alike
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kSubsystemWindowsGui = 2;
constexpr uint16_t kSubsystemWindowsConsole = 3;

// Reads n bytes, at most 4, lowest first: 0B 02 gives 0x20B. The caller must have checked that at
// + n lies within the bytes.
uint32_t Le(const std::string& bytes, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::filesystem::path OwnPath()
{
#ifdef _WIN32
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n is a
        // whole path; otherwise the buffer doubles.
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
#else
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts a long path silently, so a full buffer counts as a
    // failure and gives an empty path.
    return (n > 0 && static_cast<size_t>(n) < sizeof path) ? std::filesystem::path(std::string(path, static_cast<size_t>(n)))
                                                           : std::filesystem::path();
#endif
}
}  // namespace

GivenPath DefaultStubPath()
{
    const std::filesystem::path folder = OwnPath().parent_path();
#ifdef _WIN32
    return GivenPath(folder / "stub" / "KVPak.exe");
#else
    return GivenPath(folder / "KVPak.exe");
#endif
}

std::string NotTheInstaller(const std::string& stub)
{
    const std::string notWindows = "is not a Windows program, so it cannot be the installer (KVPak.exe)";
    if (stub.size() < kLfanewOffset + 4 || stub.compare(0, 2, "MZ") != 0) return notWindows;
    const size_t pe = Le(stub, kLfanewOffset, 4);
    // The first test keeps the subtraction from wrapping. 24 + 68 + 2 = 94 bytes must follow pe,
    // which covers each field read below. The signature is built with its length because a plain
    // literal would end at its first NUL.
    if (pe > stub.size() || stub.size() - pe < kOptionalHeaderAt + kSubsystemOffset + 2 ||
        stub.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return notWindows;
    const size_t optional = pe + kOptionalHeaderAt;
    const uint32_t magic = Le(stub, optional, 2);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus) return notWindows;
    const uint32_t subsystem = Le(stub, optional + kSubsystemOffset, 2);
    // Asked before the marker, so that a console program gets the message that tells it from the
    // installer.
    if (subsystem == kSubsystemWindowsConsole)
        return "is a console program (kvpak.exe, say), not the installer (KVPak.exe), which shows a window";
    if (subsystem != kSubsystemWindowsGui || stub.find(StoredPackStartMarker()) == std::string::npos)
        return "is a Windows program but not the Kavinto installer (KVPak.exe): it does not hold the "
               "installer's payload marker";
    return "";
}
