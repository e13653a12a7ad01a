// The stub's handler for a failure that nothing catches (std::terminate): end at once.
#include <cstdlib>

// Replaces the C++ library's default handler, which prints the exception's type to the standard
// error stream (a windowed program has none) and brings a C++ name demangler of some 45 KB into
// the stub. Both end the same way, by abort().
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
}  // namespace __gnu_cxx
