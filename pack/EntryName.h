// Rules for entry names: which names the installer writes (or registers) and which are layouts.
// Names are judged as the system will see them: decoded from the package's code page first, so
// that the second byte of a double-byte character is never taken for a separator, dot or colon.
#pragma once

#include <string>
#include <string_view>

#include "common/CodePage.h"
#include "safefile/NativePath.h"

// The longest name: the classic path limit, past which the host could not open the file.
constexpr size_t kMaxEntryNameLength = 259;  // UTF-16 units
// The longest part between separators: what a file system holds for one name.
constexpr size_t kMaxEntryPartLength = 255;  // UTF-16 units

enum class NameProblem {
    None,
    Empty,          // an empty name, or an empty part between separators or at the end
    TooLong,        // more than kMaxEntryNameLength characters
    PartTooLong,    // a part of more than kMaxEntryPartLength characters
    NotText,        // bytes that are no text in the code page (or stand for a C1 control or a
                    // private-use character), or a NUL byte
    LeavesFolder,   // a leading backslash or slash, a colon, or a ".." part
    BadCharacter,   // a control character or one of < > " | ? *, which no Windows file name holds
    Device,         // a part that names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, ...)
    EndsInDotOrBlank,  // a part ending in "." or " ": Windows drops them from a name it is given,
                       // so a file written under the exact name could not be opened or deleted
};

// What is wrong with an entry name in the given code page (kAnsiCodePage: the system's).
// Backslash and slash both separate parts.
NameProblem CheckEntryName(std::string_view name, unsigned codePage = kAnsiCodePage);
// The rule a problem breaks, in words (for the package builder).
const char* Describe(NameProblem problem);

// True when the installer may write or register the name (CheckEntryName finds nothing).
bool IsNameInsideFolder(std::string_view name, unsigned codePage = kAnsiCodePage);

// True when the name's extension (from its last dot, with no backslash or colon after that dot)
// is ".kbl", ASCII letters compared ignoring case.
bool IsLayoutName(std::string_view name, unsigned codePage = kAnsiCodePage);

// The name's parts as UTF-16 (empty when it is not text in the code page), for writing it.
std::u16string DecodedName(std::string_view name, unsigned codePage = kAnsiCodePage);
// The name as a path below the destination, for the platform's file calls: decoded as the system
// decodes it, both separators the platform's. The installer and kvpak extract write by this rule.
NativePath EntryPath(std::string_view name, unsigned codePage = kAnsiCodePage);
