// A zlib-stream compressor that deflates fixed-size blocks on worker threads, like pigz.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Status.h"
#include "safefile/FileIo.h"

// Blocks of kParallelBlock bytes are compressed on their own, each primed with the 32 KiB before
// it as dictionary and ended with a sync flush (the last one with the stream's end), then joined
// behind one zlib header with their Adler-32 values combined. Block borders and dictionaries
// depend only on the input, so the output is byte-identical whatever the number of threads.
//
// A block that deflate could not shrink (random data, already-compressed pictures) is written as
// stored blocks straight away: DeflateCanShrink decides in one pass that costs a fraction of
// deflate. Level 0 stores every block.
//
// The caller's thread gathers blocks and writes finished ones in order while the workers
// compress, so reading, compressing and writing overlap. Memory stays bounded: a few blocks per
// worker are in flight at most.
//
// Like every sink it keeps its first failure: its own (compression could not start or failed) or
// the one of the sink it writes to, which it checks after each block written there.
class ParallelDeflate : public ByteSink {
public:
    static constexpr size_t kParallelBlock = 256 * 1024;
    // Blocks in flight per worker at most: enough to keep every worker busy while the caller reads
    // and writes.
    static constexpr size_t kBlocksPerWorker = 3;
    // threads 0: one per processor. A level outside -1 to 9 is its failure from the start.
    ParallelDeflate(ByteSink& out, int level, unsigned threads = 0);
    ~ParallelDeflate() override;  // stops the workers; an unfinished stream is dropped
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Compresses what is left, ends the stream and writes the Adler-32 trailer; the first failure.
    Status Finish();

    struct Job;

protected:
    Status Put(const void* src, size_t n) override;

private:
    Status Submit(bool last);
    Status WriteFinished(size_t mostInFlight);  // waits until at most that many blocks are unwritten
    void Work();

    ByteSink& out_;
    int level_;
    size_t maxInFlight_ = 0;
    std::unique_ptr<Job> filling_;       // the block being gathered, after its dictionary
    std::vector<unsigned char> recent_;  // the last 32 KiB of input: the next block's dictionary
    uint32_t adler_ = 1;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable workReady_, jobDone_;
    std::deque<std::unique_ptr<Job>> inFlight_;  // in stream order, compressed or not
    std::deque<Job*> waiting_;                   // not yet taken by a worker
    std::vector<std::unique_ptr<Job>> spare_;    // written jobs whose buffers are reused
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Whether deflate could make the `size` bytes at in + before noticeably smaller (by more than
// about 1/1024 of them), where the `before` bytes ahead of them are the data it may refer back to.
// Judged from each 16 KiB piece's byte frequencies (what Huffman codes gain) and from repeats of
// at least 8 bytes within deflate's 32 KiB reach (what matches gain), found at content-defined
// places. Decides only on the bytes given, so the same data always gets the same answer. Blocks
// under kTrialMinBlock bytes are too few to judge: the answer is yes, and deflate decides.
constexpr size_t kTrialMinBlock = 4 * 1024;
bool DeflateCanShrink(const unsigned char* in, size_t before, size_t size);
