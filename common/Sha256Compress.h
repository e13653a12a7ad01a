// Our own SHA-256: the block function, with the processor's SHA instructions or in plain C++, and
// the buffering and padding around it. Sha256 is built on it on Windows; the native tests hold it
// against libcrypto with each block function in turn.
#pragma once

#include <cstddef>
#include <cstdint>

// Folds count 64-byte blocks into the eight state words.
using Sha256Compress = void (*)(uint32_t* state, const unsigned char* blocks, size_t count);

void Sha256CompressPortable(uint32_t* state, const unsigned char* blocks, size_t count);
// Only where ProcessorHasShaInstructions().
void Sha256CompressShaInstructions(uint32_t* state, const unsigned char* blocks, size_t count);
// Whether the processor runs the SHA, SSSE3 and SSE4.1 instructions (asked once, with cpuid);
// false on processors other than x86.
bool ProcessorHasShaInstructions();

class Sha256Engine {
public:
    Sha256Engine();  // the faster block function this processor runs
    explicit Sha256Engine(Sha256Compress compress);

    void Update(const void* data, size_t n);
    // Writes the 32 bytes of the digest. Called once.
    void Finish(unsigned char* digest);

private:
    Sha256Compress compress_;
    uint32_t state_[8];
    uint64_t length_ = 0;      // bytes given so far
    unsigned char block_[64];  // the last length_ % 64 of them, waiting for a whole block
};
