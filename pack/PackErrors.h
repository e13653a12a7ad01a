// The payload reader's failures. Their texts are the platform's own and are shown as they stand
// (ANSI code page 1252: the accented letters are written as their 1252 bytes).
#pragma once

#include <stdexcept>
#include <string>

#include "pack/FileIo.h"

// Every failure of locating or reading a package. It keeps the thread's last-error value of the
// moment it was raised, because throwing and unwinding may overwrite the thread's own copy.
class PackError : public std::runtime_error {
public:
    explicit PackError(const std::string& text) : std::runtime_error(text), code_(LastErrorCode()) {}
    unsigned long Code() const { return code_; }
    void SetCode(unsigned long code) { code_ = code; }

private:
    unsigned long code_;
};

struct StreamReadError : PackError {
    StreamReadError() : PackError("Erreur de lecture du flux") {}
};
struct DecompressionError : PackError {
    DecompressionError() : PackError("Erreur") {}
};
struct RangeCheckError : PackError {
    RangeCheckError() : PackError("Range check error") {}
};
struct InvalidStreamOperation : PackError {
    InvalidStreamOperation() : PackError("Op\xE9ration flux incorrecte") {}
};
struct StreamWriteError : PackError {
    StreamWriteError() : PackError("Erreur d'\xE9" "criture dans le flux") {}
};
struct OutOfMemoryError : PackError {
    OutOfMemoryError() : PackError("Out of memory") {}
};
// path is the expanded path; systemText is the system's text for the last error, trimmed.
struct FileOpenError : PackError {
    FileOpenError(const std::string& path, const std::string& systemText)
        : PackError("Impossible d'ouvrir le fichier \"" + path + "\". " + systemText) {}
};
struct FileCreateError : PackError {
    FileCreateError(const std::string& path, const std::string& systemText)
        : PackError("Impossible de cr\xE9" "er le fichier \"" + path + "\". " + systemText) {}
};
