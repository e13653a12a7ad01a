// A zlib-stream compressor that deflates fixed-size blocks on several threads, like pigz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/FileIo.h"

// Blocks of kParallelBlock bytes are compressed on their own, each primed with the 32 KiB before
// it as dictionary and ended with a sync flush (the last one with the stream's end), then joined
// behind one zlib header with their Adler-32 values combined. Block borders and dictionaries
// depend only on the input, so the output is byte-identical whatever the number of threads.
// Memory stays bounded: at most one batch of blocks is held between writes.
class ParallelDeflate : public ByteSink {
public:
    static constexpr size_t kParallelBlock = 128 * 1024;
    // threads 0: one per processor.
    ParallelDeflate(ByteSink& out, int level, unsigned threads = 0);
    void Write(const void* src, size_t n) override;
    // Compresses what is left, ends the stream and writes the Adler-32 trailer.
    void Finish();

private:
    void CompressBlocks(size_t count, bool last);

    ByteSink& out_;
    int level_;
    unsigned threads_;
    size_t batchBytes_;
    std::vector<unsigned char> window_;  // dictionary bytes, then the blocks not yet compressed
    size_t dictBytes_ = 0;               // how many of window_'s first bytes are dictionary
    uint32_t adler_ = 1;
    bool finished_ = false;
};
