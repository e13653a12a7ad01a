// Fuzz target: the certificate-table lookup over any bytes, and the marker scan that applies it.
#include <cstdint>
#include <cstdlib>

#include "safefile/FileIo.h"
#include "pack/PackCommon.h"
#include "common/PackErrors.h"
#include "pack/Package.h"
#include "pack/SignedImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<uint64_t> inBuffer = FindCertificateTable(data, size);
    MemorySource source(data, size);
    if (FindCertificateTable(source) != inBuffer || source.Position() != 0) std::abort();
    bool found = FindSignedPayloadMarker(source);
    uint64_t end = source.Position();
    if (!found && end != size) std::abort();
    if (found && inBuffer && end - kMarkerLength >= *inBuffer) std::abort();
    return 0;
}
