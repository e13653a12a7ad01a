// Rules for entry names: which names the installer writes (or registers), the file each one
// writes, and which are layouts. Names are judged as the system will see them: decoded from the
// package's code page first, so that the second byte of a double-byte character is never taken
// for a separator, dot or colon; then mended as Win32 mends a relative path it is handed (empty
// and "." parts dropped, the dot that ends a folder's name, the dots and blanks that end the
// file's), so that the installer writes the very file CreateFileA makes of the name.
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
    Empty,          // an empty name, one that ends in a separator, or one of "." parts only
    TooLong,        // more than kMaxEntryNameLength characters
    PartTooLong,    // a part of more than kMaxEntryPartLength characters, as written
    NotText,        // bytes that are no text in the code page (or stand for a C1 control), or a
                    // NUL byte
    LeavesFolder,   // a leading backslash or slash, a colon, or a ".." part
    BadCharacter,   // a control character or one of < > " | ? *, which no Windows file name holds
    Device,         // a part that names a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, ...)
    DotsAndBlanks,  // a part of dots and blanks only (but "." and ".."): it names the folder it
                    // stands in, or a folder Windows cannot make
};

// What is wrong with an entry name in the given code page (kAnsiCodePage: the system's).
// Backslash and slash both separate parts.
NameProblem CheckEntryName(std::string_view name, unsigned codePage = kAnsiCodePage);
// The rule a problem breaks, in words (for the package builder).
const char* Describe(NameProblem problem);

// True when the installer may write or register the name (CheckEntryName finds nothing).
bool IsNameInsideFolder(std::string_view name, unsigned codePage = kAnsiCodePage);

// True when the extension of the name as written (NormalisedName) is ".kbl", ASCII letters
// compared ignoring case: "a.kbl." is a layout, since Windows writes "a.kbl" for it and the host
// opens that file by either name.
bool IsLayoutName(std::string_view name, unsigned codePage = kAnsiCodePage);

// The name as UTF-16 (empty when it is not text in the code page or holds a NUL byte), as stored.
std::u16string DecodedName(std::string_view name, unsigned codePage = kAnsiCodePage);
// The name as Win32 writes it, parts separated by backslashes: empty and "." parts dropped, one
// dot off the end of each folder's name, every dot and blank off the end of the file's name
// ("d.\\a.kbl. " is "d\a.kbl"). Empty when CheckEntryName finds a problem.
std::u16string NormalisedName(std::string_view name, unsigned codePage = kAnsiCodePage);
// The normalised name as a path below the destination, for the platform's file calls: the one file
// the installer writes for the entry (empty for a refused name). The installer and kvpak extract
// write by this rule; the registry keeps the name as stored.
NativePath EntryPath(std::string_view name, unsigned codePage = kAnsiCodePage);
