// Failures as values: their texts and the system's texts for codes.
#include "common/Status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

#include "common/Text.h"

// Out of line: a failure is made at many places, and taken seldom.
Status::Status(Fault kind, unsigned long code, std::string subject) : kind_(kind), code_(code), subject_(std::move(subject)) {}

// The code is derived from the kind, which is how IsDamage later tells a StreamRead made here from
// one that carries a system code.
Status Status::Data(Fault kind) { return Status(kind, DataFailureCode(kind)); }

std::string Status::Text() const
{
    switch (kind_) {
    case Fault::None: return {};
    case Fault::StreamRead: return "Erreur de lecture du flux";
    case Fault::Decompression: return "Erreur";  // zlib's own texts are never shown
    case Fault::RangeCheck: return "Range check error";
    case Fault::InvalidStreamOperation: return "Op\xE9ration flux incorrecte";
    // The literal is split because a hex escape swallows every hex digit after it: unsplit, the
    // 'c' of "criture" would join \xE9. "ration" above needs no split, as 'r' is no hex digit.
    case Fault::StreamWrite: return "Erreur d'\xE9" "criture dans le flux";
    case Fault::OutOfMemory: return "Out of memory";
    case Fault::FileOpen: return "Impossible d'ouvrir le fichier \"" + subject_ + "\". " + SystemErrorText(code_);
    case Fault::FileCreate: return "Impossible de cr\xE9" "er le fichier \"" + subject_ + "\". " + SystemErrorText(code_);
    case Fault::RegistryRead: return FormatText("Impossible d'obtenir les donn\xE9" "es pour '%s'", {subject_});
    case Fault::RegistryType: return FormatText("Type de donn\xE9" "es incorrect pour '%s'", {subject_});
    case Fault::Registry:
    // Code 0 means the system gave no reason, so the subject stands alone.
    case Fault::System: return code_ == 0 ? subject_ : subject_ + ": " + SystemErrorText(code_);
    case Fault::OperatingSystem:
        // The cast to int shows large codes as negative numbers: 0x80004005 prints as -2147467259.
        return FormatText("Erreur syst\xE8me. Code : %d.\r\n%s",
                          {std::to_string(static_cast<int>(code_)), SystemErrorText(code_)});
    }
    return "Erreur";
}

bool Status::IsDamage() const
{
    switch (kind_) {
    // On Windows a StreamRead with ERROR_HANDLE_EOF is damage; one with ERROR_ACCESS_DENIED is
    // not.
    case Fault::StreamRead: return code_ == DataFailureCode(kind_);  // not a failed read of the file
    case Fault::Decompression:
    case Fault::RangeCheck:
    case Fault::InvalidStreamOperation: return true;
    default: return false;
    }
}

unsigned long DataFailureCode(Fault kind)
{
#ifdef _WIN32
    switch (kind) {
    case Fault::StreamRead: return ERROR_HANDLE_EOF;
    case Fault::OutOfMemory: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_DATA;
    }
#else
    switch (kind) {
    case Fault::StreamRead: return ENODATA;
    case Fault::OutOfMemory: return ENOMEM;
    default: return EBADMSG;
    }
#endif
}

// "Denied.\r\n" becomes "Denied". The comparison is made unsigned because, where char is signed,
// an accented byte such as 0xE9 is negative and would be cut as if it were a blank.
std::string TrimErrorText(std::string text)
{
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) text.pop_back();
    return text;
}

std::string SystemErrorText(unsigned long code)
{
#ifdef _WIN32
    char text[256];  // a longer text is no text at all
    // Inserts are ignored because no arguments are passed for placeholders such as %1. On failure
    // the length is 0, so the unfilled buffer is not read and the result is empty.
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    return TrimErrorText(std::string(text, length));
#else
    return TrimErrorText(std::strerror(static_cast<int>(code)));
#endif
}
