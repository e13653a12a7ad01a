// The payload code's failures and their texts.
#include "common/PackErrors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {
// Builds the exception for a payload failure: its kind selects a fixed text, and the two file
// failures add the path and the system's text for the code. DataFailureCode supplies a platform
// error code for failures that no system call reported.
std::string TextOf(PackFailure kind, unsigned long code, const std::string& path)
{
    switch (kind) {
    case PackFailure::StreamRead: return "Erreur de lecture du flux";
    case PackFailure::Decompression:
    case PackFailure::ExtraData:
    case PackFailure::BytesAfterStream: return "Erreur";  // zlib's own texts are never shown
    case PackFailure::RangeCheck: return "Range check error";
    case PackFailure::InvalidStreamOperation: return "Op\xE9ration flux incorrecte";
    // The literal is split because a hex escape takes every hex digit after it, and the "c" would
    // be read as part of it.
    case PackFailure::StreamWrite: return "Erreur d'\xE9" "criture dans le flux";
    case PackFailure::OutOfMemory: return "Out of memory";
    case PackFailure::FileOpen: return "Impossible d'ouvrir le fichier \"" + path + "\". " + SystemErrorText(code);
    case PackFailure::FileCreate: return "Impossible de cr\xE9" "er le fichier \"" + path + "\". " + SystemErrorText(code);
    }
    // Reached only by a value outside the enumeration.
    return "Erreur";
}
}  // namespace

PackError::PackError(PackFailure kind, unsigned long code, const std::string& path)
    : Error(TextOf(kind, code, path), code), kind_(kind), path_(path)
{
}

unsigned long DataFailureCode(PackFailure kind)
{
#ifdef _WIN32
    switch (kind) {
    case PackFailure::StreamRead: return ERROR_HANDLE_EOF;
    case PackFailure::OutOfMemory: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_DATA;
    }
#else
    switch (kind) {
    case PackFailure::StreamRead: return ENODATA;
    case PackFailure::OutOfMemory: return ENOMEM;
    default: return EBADMSG;
    }
#endif
}
