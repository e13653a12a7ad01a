// The installer's own bind slot: the SHA-256 of the payload this program was built with.
#pragma once

#include <optional>

#include "common/Sha256.h"

// Read from the program's mapped image (never from its file, which another file may have
// replaced at its name); empty when the slot is empty (a package made by another tool).
std::optional<Sha256Digest> BoundPayloadDigest();
