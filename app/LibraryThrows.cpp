// The stub's versions of the functions through which the C++ library's containers and strings
// raise their failures (an impossible length, a position out of range, no memory).
//
// The library's own versions construct std::logic_error and its kin, whose text lives in a
// reference-counted string type of its own: linking them brings that whole string type and the
// exception classes around it (some 70 KB with their unwind tables) into the stub. These raise
// the same failures as the installer's Error with the same text (and std::bad_alloc, as the
// library does), which main() catches and shows like any other. Every function of the library's
// set is defined here, so that its version is never linked beside these.
#include <cstdarg>
#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "common/Error.h"

namespace {

[[noreturn]] void Raise(const char* text)
{
    throw Error(text ? text : "");
}

}  // namespace

namespace std {

void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_logic_error(const char* text) { Raise(text); }
void __throw_domain_error(const char* text) { Raise(text); }
void __throw_invalid_argument(const char* text) { Raise(text); }
void __throw_length_error(const char* text) { Raise(text); }
void __throw_out_of_range(const char* text) { Raise(text); }
void __throw_runtime_error(const char* text) { Raise(text); }
void __throw_range_error(const char* text) { Raise(text); }
void __throw_overflow_error(const char* text) { Raise(text); }
void __throw_underflow_error(const char* text) { Raise(text); }

// The library formats these with %s, %zu and %% only.
void __throw_out_of_range_fmt(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    for (const char* c = format; *c; ++c) {
        if (c[0] == '%' && c[1] == 's') {
            text += va_arg(args, const char*);
            ++c;
        } else if (c[0] == '%' && c[1] == 'z' && c[2] == 'u') {
            text += std::to_string(va_arg(args, size_t));
            c += 2;
        } else if (c[0] == '%' && c[1] == '%') {
            text += '%';
            ++c;
        } else {
            text += *c;
        }
    }
    va_end(args);
    Raise(text.c_str());
}

}  // namespace std
