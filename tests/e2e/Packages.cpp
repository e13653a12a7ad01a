// Packages for the cases, written with the package writer onto the stub under test.
#include "Packages.h"

#include <stdexcept>

#include "Sandbox.h"
#include "pack/FileIo.h"
#include "pack/PackCommon.h"

namespace {

const std::string& Stub()
{
    static const std::string stub = ReadFileBytes(BuildPath(KV_KVPAK_EXE));
    if (stub.empty()) throw std::runtime_error("cannot read the installer " KV_KVPAK_EXE);
    return stub;
}

}  // namespace

std::string Marker() { return PayloadMarker(); }

std::string MakePackage(const PackContent& content, const std::string& fileName)
{
    const std::string path = Sandbox::PackageFolder() + fileName;
    FileSink sink(path);
    WritePackage(sink, Stub(), content, 6);
    sink.Close();
    return path;
}

std::string MakePackage(const std::vector<PackEntry>& entries)
{
    return MakePackage(PackContent{"4", "Test package", entries});
}

std::string MakeRawPackage(const std::string& afterStub, const std::string& fileName)
{
    const std::string path = Sandbox::PackageFolder() + fileName;
    WriteFileBytes(path, Stub() + afterStub);
    return path;
}

std::string MakeUncheckedPackage(const PackContent& content)
{
    return MakeRawPackage(Marker() + CompressZlib(EncodeContent(content), 6));
}
