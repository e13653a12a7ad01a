// Random bytes from the system's generator, for names nobody can guess in advance.
#pragma once

#include <cstddef>
#include <string>

// Fills n bytes; throws Error when the system's generator cannot be reached.
void FillRandom(void* dst, size_t n);
// bytes random bytes as lower-case hexadecimal text.
std::string RandomHex(size_t bytes);
