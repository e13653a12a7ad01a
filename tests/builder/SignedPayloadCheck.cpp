// Test helper: tells where a package file's certificate table is and whether its payload marker
// counts under the signed-file rule (the installer stub itself cannot run natively).
#include <cstdio>

#include "pack/Package.h"
#include "pack/SignedImage.h"
#include "safefile/FileIo.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: signed_payload_check PACKAGE\n");
        return 2;
    }
    Result<FileSource> file = FileSource::Open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "signed_payload_check: %s\n", file.Failure().Text().c_str());
        return 1;
    }
    const std::optional<uint64_t> table = FindCertificateTable(*file);
    if (table) std::printf("certificate table at %llu\n", static_cast<unsigned long long>(*table));
    else std::printf("no certificate table\n");
    const bool found = FindSignedPayloadMarker(*file);
    if (!file->Failure().Ok()) {
        std::fprintf(stderr, "signed_payload_check: %s\n", file->Failure().Text().c_str());
        return 1;
    }
    if (found) std::printf("payload at %llu\n", static_cast<unsigned long long>(file->Position()));
    else std::printf("no payload\n");
    return 0;
}
