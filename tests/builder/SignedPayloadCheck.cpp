// Test helper: tells where a package file's certificate table is and whether its payload marker
// counts under the signed-file rule (the installer stub itself cannot run natively).
#include <cstdio>
#include <exception>

#include "safefile/FileIo.h"
#include "pack/Package.h"
#include "pack/SignedImage.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: signed_payload_check PACKAGE\n");
        return 2;
    }
    try {
        FileSource file(argv[1]);
        std::optional<uint64_t> table = FindCertificateTable(file);
        if (table) std::printf("certificate table at %llu\n", static_cast<unsigned long long>(*table));
        else std::printf("no certificate table\n");
        if (FindSignedPayloadMarker(file))
            std::printf("payload at %llu\n", static_cast<unsigned long long>(file.Position()));
        else
            std::printf("no payload\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "signed_payload_check: %s\n", e.what());
        return 1;
    }
    return 0;
}
