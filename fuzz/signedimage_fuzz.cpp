// Fuzz target: the certificate-table and bind-slot lookups over any bytes, and the marker scan that
// applies the certificate table.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "safefile/FileIo.h"
#include "pack/PackCommon.h"
#include "pack/Package.h"
#include "pack/PayloadBinding.h"
#include "pack/SignedImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<uint64_t> inBuffer = FindCertificateTable(data, size);
    MemorySource source(data, size);
    if (FindCertificateTable(source) != inBuffer || source.Position() != 0) std::abort();
    // A slot found lies whole in the file; the digest read from it agrees.
    const std::optional<uint64_t> slot = FindDigestSlot(data, size);
    if (slot && (*slot < kBindMarkSize || *slot > size || size - *slot < kSha256Size)) std::abort();
    const std::optional<Sha256Digest> bound = ReadBoundDigest(source);
    if (source.Position() != 0 || (bound && (!slot || std::memcmp(bound->data(), data + *slot, kSha256Size) != 0)))
        std::abort();
    bool found = FindSignedPayloadMarker(source);
    uint64_t end = source.Position();
    if (!found && end != size) std::abort();
    if (found && inBuffer && end - kMarkerLength >= *inBuffer) std::abort();
    return 0;
}
