// Opening the running program's own file.
#include "app/run/StartedPackage.h"

#include <windows.h>

#include "pack/Package.h"
#include "pack/SignedImage.h"

namespace {
std::wstring OwnPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path cut short returns the full buffer size, so only a smaller count is a whole path;
        // otherwise the buffer doubles, 260 to 520 characters, and the call is repeated.
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}
}  // namespace

Result<StartedPackage> OpenStartedPackageFile()
{
    const std::wstring path = OwnPath();
    Result<FileSource> file = FileSource::OpenShareRead(path);
    if (!file) return file.Failure();
    // A failed read keeps its own error code; headers that were read but differ report
    // ERROR_FILE_INVALID.
    if (!HeadersMatchImage(*file, reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr))))
        return Status(Fault::FileOpen, file->Failure().Ok() ? ERROR_FILE_INVALID : file->Failure().Code(), NarrowPath(path));
    const Result<uint64_t> size = file->Size();
    if (!size) return size.Failure();
    if (!PackageSizeInRange(*size)) return Status::Data(Fault::RangeCheck);
    // The open file itself is handed on, not reopened by path, so later reads use the file checked
    // here.
    return StartedPackage{std::move(*file), path};
}
