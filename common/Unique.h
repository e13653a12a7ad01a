// Owning wrappers for handles, keys and other resources: one template, one traits struct per kind.
#pragma once

#include <utility>

template <class T, class Traits>
class Unique {
public:
    explicit Unique(T h = Traits::invalid()) noexcept : h_(h) {}
    Unique(Unique&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
    Unique& operator=(Unique&& o) noexcept
    {
        reset(std::exchange(o.h_, Traits::invalid()));
        return *this;
    }
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    ~Unique() { reset(); }

    void reset(T h = Traits::invalid()) noexcept
    {
        if (h_ != Traits::invalid()) Traits::close(h_);
        h_ = h;
    }
    T get() const noexcept { return h_; }
    T release() noexcept { return std::exchange(h_, Traits::invalid()); }
    // For out-parameters of APIs that fill a handle.
    T* put() noexcept
    {
        reset();
        return &h_;
    }
    explicit operator bool() const noexcept { return h_ != Traits::invalid(); }

private:
    T h_;
};

#ifdef _WIN32
#include <windows.h>

struct FileHandleTraits {  // CreateFile's failure value is INVALID_HANDLE_VALUE, not NULL
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct HandleTraits {  // tokens, processes, snapshots opened by calls that fail with NULL
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct FindTraits {  // a directory search: FindFirstFile fails with INVALID_HANDLE_VALUE
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::FindClose(h); }
};
struct KeyTraits {
    static HKEY invalid() { return nullptr; }
    static void close(HKEY k) { ::RegCloseKey(k); }
};
struct LibraryTraits {
    static HMODULE invalid() { return nullptr; }
    static void close(HMODULE m) { ::FreeLibrary(m); }
};
struct SidTraits {
    static PSID invalid() { return nullptr; }
    static void close(PSID s) { ::FreeSid(s); }
};
struct LocalMemoryTraits {  // what the system allocates for its caller (descriptors, strings)
    static HLOCAL invalid() { return nullptr; }
    static void close(HLOCAL p) { ::LocalFree(p); }
};
struct GdiObjectTraits {
    static HGDIOBJ invalid() { return nullptr; }
    static void close(HGDIOBJ o) { ::DeleteObject(o); }
};

using UniqueFile = Unique<HANDLE, FileHandleTraits>;
using UniqueHandle = Unique<HANDLE, HandleTraits>;
using UniqueFind = Unique<HANDLE, FindTraits>;
using UniqueKey = Unique<HKEY, KeyTraits>;
using UniqueLibrary = Unique<HMODULE, LibraryTraits>;
using UniqueSid = Unique<PSID, SidTraits>;
using UniqueGdiObject = Unique<HGDIOBJ, GdiObjectTraits>;
using UniqueLocal = Unique<HLOCAL, LocalMemoryTraits>;
#endif

#ifndef _WIN32
#include <unistd.h>

struct FdTraits {  // POSIX descriptors: -1 is none
    static int invalid() { return -1; }
    static void close(int fd) { ::close(fd); }
};
using UniqueFd = Unique<int, FdTraits>;
#endif
