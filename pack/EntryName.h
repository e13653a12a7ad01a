// Rules for entry names: which names stay inside the destination folder and which are layouts.
#pragma once

#include <string_view>

// True when the byte starts a double-byte character in the system's ANSI code page
// (always false in the native build, which treats names as single-byte text).
bool IsLeadByte(unsigned char c);

// False for a name that would lead outside the destination folder: a leading backslash or slash,
// a colon anywhere, or a ".." component (backslash and slash both separate components); also for
// a component that opens a device instead of a file (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension).
bool IsNameInsideFolder(std::string_view name);

// True when the name's extension (from its last dot, with no backslash or colon after that dot)
// is ".kbl", ASCII letters compared ignoring case.
bool IsLayoutName(std::string_view name);

// The same rules for a given code page's lead bytes (tests use a double-byte one).
using LeadBytePredicate = bool (*)(unsigned char);
bool IsNameInsideFolder(std::string_view name, LeadBytePredicate isLead);
bool IsLayoutName(std::string_view name, LeadBytePredicate isLead);
