// Just enough of <windows.h> for the command-line code in the native fuzz build. The system code
// page (CP_ACP) and 932 have Shift-JIS lead bytes, so that the fuzzer reaches the character
// stepping; every other code page is single-byte.
#pragma once

#include <cstdint>

using BYTE = unsigned char;
using UINT = unsigned int;
using DWORD = unsigned long;
using BOOL = int;
using HWND = struct HWND__*;

constexpr UINT CP_ACP = 0;

inline BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c)
{
    return (codePage == CP_ACP || codePage == 932) && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}
