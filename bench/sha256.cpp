// SHA-256's hash rate in MB/s: our two block functions and the Sha256 class (libcrypto natively,
// ours on Windows). Usage: kvsha256 [MEGABYTES] (256 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/Sha256.h"
#include "common/Sha256Compress.h"

namespace {

constexpr size_t kPiece = 256 * 1024;  // what the payload reader hands over at a time

// Feeds the buffer in pieces of kPiece bytes.
template <class Hash>
void Feed(Hash& hash, const std::vector<unsigned char>& buffer)
{
    for (size_t at = 0; at < buffer.size(); at += kPiece)
        hash.Update(buffer.data() + at, std::min(kPiece, buffer.size() - at));
}

// The best of three passes over the buffer.
template <class Hash>
double MegabytesPerSecond(const std::vector<unsigned char>& buffer, Hash hash)
{
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        hash(buffer);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(buffer.size()) / 1e6 / took.count());
    }
    return best;
}

volatile unsigned char sink;  // keeps the digests from being optimised away

void Engine(Sha256Compress compress, const std::vector<unsigned char>& buffer)
{
    Sha256Engine engine(compress);
    Feed(engine, buffer);
    unsigned char digest[32];
    engine.Finish(digest);
    sink = digest[0];
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<unsigned char> buffer(megabytes << 20);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 2654435761u >> 13);

    std::printf("portable block function:  %8.1f MB/s\n",
                MegabytesPerSecond(buffer, [](const auto& b) { Engine(Sha256CompressPortable, b); }));
    if (ProcessorHasShaInstructions())
        std::printf("SHA instructions:         %8.1f MB/s\n",
                    MegabytesPerSecond(buffer, [](const auto& b) { Engine(Sha256CompressShaInstructions, b); }));
    else
        std::printf("SHA instructions:         not on this processor\n");
    std::printf("Sha256 class (%s): %8.1f MB/s\n",
#ifdef _WIN32
                "ours     ",
#else
                "libcrypto",
#endif
                MegabytesPerSecond(buffer, [](const std::vector<unsigned char>& b) {
                    Sha256 hash;
                    Feed(hash, b);
                    sink = hash.Finish()[0];
                }));
    return 0;
}
