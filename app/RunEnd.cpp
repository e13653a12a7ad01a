// The one place where a run ends without a value: allocation failures, the C++ library's failures
// and std::terminate all come here.
#include "app/RunEnd.h"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "app/run/RunLog.h"
#include "app/run/RunOptions.h"

namespace {
RunLog* endLog = nullptr;

void* Allocate(std::size_t size)
{
    if (void* p = std::malloc(size ? size : 1)) return p;
    EndRun("Out of memory: the run ends (exit code 1603); the next run of a package puts back what it changed");
}
}  // namespace

void SetRunEndLog(RunLog* log) { endLog = log; }

void EndRun(const char* why) noexcept
{
    if (endLog) endLog->LastLine(why);
    ::ExitProcess(static_cast<UINT>(ExitCode::InstallFailure));
}

// The program's own allocation functions: a failure ends the run here instead of raising
// std::bad_alloc (the stub has no exceptions).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// The functions through which the C++ library's containers and strings report their failures.
// The library's own versions raise exceptions whose types bring their own string type and
// unwinding into the stub; every one of the set is defined here, so that none of the library's is
// linked beside these.
namespace std {
void __throw_bad_exception() { EndRun("Failed: bad exception (exit code 1603)"); }
void __throw_bad_alloc() { EndRun("Out of memory: the run ends (exit code 1603)"); }
void __throw_bad_array_new_length() { EndRun("Out of memory: the run ends (exit code 1603)"); }
void __throw_bad_cast() { EndRun("Failed: bad cast (exit code 1603)"); }
void __throw_bad_typeid() { EndRun("Failed: bad typeid (exit code 1603)"); }
void __throw_logic_error(const char*) { EndRun("Failed: logic error (exit code 1603)"); }
void __throw_domain_error(const char*) { EndRun("Failed: domain error (exit code 1603)"); }
void __throw_invalid_argument(const char*) { EndRun("Failed: invalid argument (exit code 1603)"); }
void __throw_length_error(const char*) { EndRun("Failed: length error (exit code 1603)"); }
void __throw_out_of_range(const char*) { EndRun("Failed: out of range (exit code 1603)"); }
void __throw_out_of_range_fmt(const char*, ...) { EndRun("Failed: out of range (exit code 1603)"); }
void __throw_runtime_error(const char*) { EndRun("Failed: runtime error (exit code 1603)"); }
void __throw_range_error(const char*) { EndRun("Failed: range error (exit code 1603)"); }
void __throw_overflow_error(const char*) { EndRun("Failed: overflow error (exit code 1603)"); }
void __throw_underflow_error(const char*) { EndRun("Failed: underflow error (exit code 1603)"); }
void __throw_bad_function_call() { EndRun("Failed: bad function call (exit code 1603)"); }
}  // namespace std

// std::terminate's handler: the library's default prints the failure's type to a standard error
// stream a windowed program does not have, with a demangler of some 45 KB.
namespace __gnu_cxx {
void __verbose_terminate_handler() { EndRun("Failed: terminated (exit code 1603)"); }
}  // namespace __gnu_cxx
