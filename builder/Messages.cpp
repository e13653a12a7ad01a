// English texts for the shared code's failures.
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

std::string Explain(const Status& failure)
{
    const bool fromData = failure.Code() == DataFailureCode(failure.Kind());
    switch (failure.Kind()) {
    case Fault::None: return "no failure";
    case Fault::StreamRead:
        return fromData ? "the payload ends too early (the package is cut or damaged)"
                        : "reading failed: " + SystemText(failure.Code());
    case Fault::Decompression: return "the compressed payload is damaged (invalid data or a wrong checksum)";
    case Fault::RangeCheck: return "a count or a size is out of range";
    case Fault::InvalidStreamOperation: return "an entry has a negative size";
    case Fault::StreamWrite: return "writing failed: " + SystemText(failure.Code());
    case Fault::OutOfMemory: return "out of memory";
    case Fault::FileOpen: return "cannot open " + ShownPath(failure.Subject()) + ": " + SystemText(failure.Code());
    case Fault::FileCreate: return "cannot write " + ShownPath(failure.Subject()) + ": " + Reason(failure.Code());
    // What was being done, in kvpak's words or the shared code's, and the system's reason if any.
    case Fault::RegistryRead:
    case Fault::RegistryType:
    case Fault::Registry:
    case Fault::System:
    case Fault::OperatingSystem:
        if (failure.Code() == 0) return failure.Subject();
        return failure.Subject().empty() ? SystemText(failure.Code()) : failure.Subject() + ": " + SystemText(failure.Code());
    }
    return "failed";
}

std::string WriteFailure(const Status& failure, const std::string& path)
{
    // The folder it goes in cannot be opened, the file cannot be made, or takes fewer bytes.
    if (failure.Kind() == Fault::FileOpen || failure.Kind() == Fault::FileCreate || failure.Kind() == Fault::StreamWrite)
        return "cannot write " + path + ": " + Reason(failure.Code());
    return Explain(failure);
}

Error ErrorFrom(const Status& failure) { return Error(Explain(failure), failure.Code()); }
