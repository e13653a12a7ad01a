// Binding a payload to the stub it was built on. The stub carries a slot in a section of its own,
// which the system loader maps with the program: a mark, then room for a SHA-256, all zero in
// the stub as built. The package builder writes the payload's SHA-256 (every byte from the start
// marker through the end of the compressed stream) into its copy of the slot; the installer
// reads the slot from its own mapped image, so that the payload it reads from the file must be
// the one the running program was built with, whatever file now stands at the program's name.
#pragma once

#include <cstddef>

#include "common/Sha256.h"

inline constexpr char kBindSectionName[] = ".kvbind";  // at most 8 characters: the section table's field
inline constexpr size_t kBindMarkSize = 16;
inline constexpr char kBindMark[kBindMarkSize + 1] = "KVPAK PAYLOAD ID";

// The slot as the stub holds it. An all-zero digest is an empty slot: a package made by a tool
// that does not bind (or a bare stub).
struct BindSlot {
    char mark[kBindMarkSize];
    unsigned char digest[kSha256Size];
};
static_assert(sizeof(BindSlot) == kBindMarkSize + kSha256Size);

constexpr BindSlot EmptyBindSlot()
{
    BindSlot slot{};
    for (size_t i = 0; i < kBindMarkSize; ++i) slot.mark[i] = kBindMark[i];
    return slot;
}

constexpr bool IsEmptyDigest(const Sha256Digest& digest)
{
    for (const unsigned char byte : digest)
        if (byte != 0) return false;
    return true;
}
