// The bind slot: zero as built; the package builder writes the payload's SHA-256 into its copy.
#include "app/PayloadSlot.h"

#include "pack/PayloadBinding.h"

// In a read-only section of its own (named as kBindSectionName says), which the loader maps with
// the program and where the builder finds it by name.
extern const BindSlot kPayloadSlot;
__attribute__((section(".kvbind"), used)) const BindSlot kPayloadSlot = EmptyBindSlot();

std::optional<Sha256Digest> BoundPayloadDigest()
{
    // Read as the image holds it: the compiler must not fold in the zeros it was built with.
    const volatile unsigned char* slot = kPayloadSlot.digest;
    Sha256Digest digest{};
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = slot[i];
    if (IsEmptyDigest(digest)) return std::nullopt;
    return digest;
}
