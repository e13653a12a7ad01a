// Random bytes from the system's generator, for names nobody can guess in advance.
#pragma once

#include <cstddef>
#include <string>

#include "common/Status.h"

// Fills n bytes; fails (Fault::System) when the system's generator cannot be reached.
Status FillRandom(void* dst, size_t n);
// bytes random bytes as lower-case hexadecimal text.
Result<std::string> RandomHex(size_t bytes);
