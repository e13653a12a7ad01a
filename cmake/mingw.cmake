# Cross toolchain for Windows with mingw-w64 (posix threads), static runtime and static zlib; the
# tests run under Wine. KV_ARCH picks the build: i686 (the shipped 32-bit stub) or x86_64 (the
# test build where the kernel runs no 32-bit code), e.g. -DKV_ARCH=i686.
if(NOT KV_ARCH)
  set(KV_ARCH i686)
endif()
# try_compile projects read this file again: hand them the architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_ARCH)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KV_ARCH})
set(kv_triplet ${KV_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${kv_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kv_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${kv_triplet}-windres)
# The installer stub starts no thread: it is linked by the driver of the win32 thread model, whose
# C++ runtime needs no POSIX threads library (about 27 KB of the stub). The two runtimes differ
# only in their threading parts, which the stub's code does not use (app/CMakeLists.txt).
set(KV_STUB_LINKER ${kv_triplet}-g++-win32)
set(CMAKE_FIND_ROOT_PATH /usr/${kv_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static zlib: the import library would make the stub depend on a zlib DLL.
set(ZLIB_LIBRARY /usr/${kv_triplet}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${kv_triplet}/include CACHE PATH "")
# Without -static a test exits with code 53 under Wine and prints nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
if(KV_ARCH STREQUAL x86_64)
  set(kv_wine /usr/lib/wine/wine64)
else()
  set(kv_wine wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../script/wine-run ${kv_wine})
