// English texts for the payload code's failures.
#include "Messages.h"

#include "Console.h"
#include "common/CodePage.h"

#ifndef _WIN32
#include <cerrno>
#endif

namespace {
// The system's reason, with a plainer word for the refusals of the destination.
std::string Reason(unsigned long code)
{
#ifndef _WIN32
    if (code == ELOOP) return "a symbolic link is in the way (kvpak never writes through links)";
    if (code == EPERM) return "something that is not a regular file stands there";
#endif
    return SystemText(code);
}
}  // namespace

std::string ShownPath(const std::string& path)
{
#ifdef _WIN32
    return Utf8FromUtf16(DecodeCodePage(path, kAnsiCodePage).value_or(u"?"));
#else
    return path;
#endif
}

std::string Explain(const PackError& failure)
{
    const bool fromData = failure.Code() == DataFailureCode(failure.Kind());
    switch (failure.Kind()) {
    case PackFailure::StreamRead:
        return fromData ? "the payload ends too early (the package is cut or damaged)"
                        : "reading failed: " + SystemText(failure.Code());
    case PackFailure::Decompression:
        return "the compressed payload is damaged (invalid data or a wrong checksum)";
    case PackFailure::RangeCheck: return "a count or a size is out of range";
    case PackFailure::InvalidStreamOperation: return "an entry has a negative size";
    case PackFailure::StreamWrite: return "writing failed: " + SystemText(failure.Code());
    case PackFailure::OutOfMemory: return "out of memory";
    case PackFailure::FileOpen: return "cannot open " + ShownPath(failure.Path()) + ": " + SystemText(failure.Code());
    case PackFailure::FileCreate: return "cannot write " + ShownPath(failure.Path()) + ": " + Reason(failure.Code());
    case PackFailure::ExtraData: return "data follows the last counted entry";
    case PackFailure::BytesAfterStream: return "bytes other than a signature follow the compressed stream";
    }
    return "failed";
}

std::string WriteFailure(const PackError& failure, const std::string& path)
{
    // The folder it goes in cannot be opened, the file cannot be made, or takes fewer bytes.
    if (failure.Kind() == PackFailure::FileOpen || failure.Kind() == PackFailure::FileCreate ||
        failure.Kind() == PackFailure::StreamWrite)
        return "cannot write " + path + ": " + Reason(failure.Code());
    return Explain(failure);
}
