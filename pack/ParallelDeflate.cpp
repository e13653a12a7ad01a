// Parallel block deflate into one zlib stream (see ParallelDeflate.h).
#include "pack/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <string>

#include "common/Error.h"

namespace {

// Input is cut into blocks of kParallelBlock bytes that worker threads deflate independently,
// while the calling thread fills the blocks and writes the results. Write collects bytes in
// filling_; Submit queues that block for Work and opens the next; WriteFinished takes blocks from
// the front of inFlight_, so output follows input order whichever worker ends first. mutex_ guards
// the queues, the spare blocks, stopping_ and each block's done flag. Finish must be called to get
// the last block and the trailer out, since the destructor only stops the workers.
constexpr size_t kDictBytes = 32 * 1024;
constexpr size_t kJobsPerWorker = 3;  // keeps every worker busy while the caller reads and writes

// The two-bit level hint of the zlib header, which decoding does not depend on: levels 0 and 1
// give 0, 2 to 5 give 1, 6 and the default give 2, 7 to 9 give 3.
unsigned char LevelFlags(int level)
{
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    return static_cast<unsigned char>(level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3);
}

}  // namespace

// One block: its dictionary then its data in one buffer, and what it compressed to.
struct ParallelDeflate::Job {
    std::vector<unsigned char> in;  // dictionary bytes, then the block's data
    size_t dictSize = 0;
    bool last = false;
    std::vector<unsigned char> out;
    size_t outSize = 0;
    uint32_t adler = 1;
    // Set under mutex_ after the worker has filled out, outSize, adler or failure without the
    // lock; once the caller sees it true, the worker no longer touches the block.
    bool done = false;
    std::exception_ptr failure;
};

namespace {

// One raw deflate stream per worker, reset for each block.
class BlockDeflater {
public:
    explicit BlockDeflater(int level)
    {
        // Negative window bits mean raw deflate: no header or checksum per block, so the blocks
        // can be joined behind one header.
        if (::deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("cannot start compression at level " + std::to_string(level));
    }
    ~BlockDeflater() { ::deflateEnd(&zs_); }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    void Compress(ParallelDeflate::Job& job)
    {
        ::deflateReset(&zs_);
        const unsigned char* data = job.in.data() + job.dictSize;
        const size_t size = job.in.size() - job.dictSize;
        if (job.dictSize > 0 && ::deflateSetDictionary(&zs_, job.in.data(), static_cast<uInt>(job.dictSize)) != Z_OK)
            throw Error("cannot set the compression dictionary");
        job.adler = static_cast<uint32_t>(::adler32(1, data, static_cast<uInt>(size)));
        const size_t bound = ::deflateBound(&zs_, static_cast<uLong>(size)) + 16;
        if (job.out.size() < bound) job.out.resize(bound);
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = static_cast<uInt>(size);
        size_t used = 0;
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (used == job.out.size()) job.out.resize(job.out.size() * 2);
            zs_.next_out = job.out.data() + used;
            zs_.avail_out = static_cast<uInt>(job.out.size() - used);
            const int rc = ::deflate(&zs_, flush);
            used = job.out.size() - zs_.avail_out;
            if (rc == Z_STREAM_END) break;
            // Z_BUF_ERROR only means that no progress was possible, as when the previous call
            // exactly filled the buffer and nothing was left to flush; the check below then ends a
            // block that is not the last.
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw Error("compression failed");
            // A sync flush is complete once deflate leaves output space unused.
            if (!job.last && zs_.avail_in == 0 && zs_.avail_out > 0) break;
        }
        job.outSize = used;
    }

private:
    z_stream zs_{};
};

}  // namespace

ParallelDeflate::ParallelDeflate(ByteSink& out, int level, unsigned threads) : out_(out), level_(level)
{
    if (level < Z_DEFAULT_COMPRESSION || level > 9)
        throw Error("cannot start compression at level " + std::to_string(level));
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    maxInFlight_ = kJobsPerWorker * threads;
    const unsigned char cmf = 0x78;  // deflate, 32 KiB window
    unsigned char flg = static_cast<unsigned char>(LevelFlags(level) << 6);
    // Makes the two header bytes, read as one big-endian number, a multiple of 31 as zlib demands.
    // At level 6 flg starts at 0x80, 0x7880 % 31 is 3, so 28 is added and the header is 78 9C.
    flg = static_cast<unsigned char>(flg + 31 - (cmf * 256 + flg) % 31);
    const unsigned char header[2] = {cmf, flg};
    // Written before any worker starts: if the sink throws here, no running thread is left behind
    // in a half-built object.
    out_.Write(header, sizeof header);
    filling_ = std::make_unique<Job>();
    recent_.reserve(kDictBytes);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back(&ParallelDeflate::Work, this);
}

ParallelDeflate::~ParallelDeflate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ParallelDeflate::Work()
{
    std::unique_ptr<BlockDeflater> deflater;
    std::exception_ptr startFailure;
    try {
        deflater = std::make_unique<BlockDeflater>(level_);
    } catch (...) {
        // Kept instead of thrown, since an exception leaving a thread ends the program; each block
        // this worker takes then carries it to the caller.
        startFailure = std::current_exception();
    }
    for (;;) {
        Job* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            // Tested before the queue is used, so blocks still waiting are dropped on destruction;
            // a block already being compressed is finished first.
            if (stopping_) return;
            job = waiting_.front();
            waiting_.pop_front();
        }
        try {
            if (startFailure) std::rethrow_exception(startFailure);
            deflater->Compress(*job);
        } catch (...) {
            job->failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        jobDone_.notify_all();
    }
}

void ParallelDeflate::Write(const void* src, size_t n)
{
    auto p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        const size_t held = filling_->in.size() - filling_->dictSize;
        // A full block is handed on only once a byte after it arrives: the stream's last block
        // must be the one that ends it.
        if (held == kParallelBlock) {
            Submit(false);
            continue;
        }
        // The dictionary goes in just before a block's first byte; recent_ is still empty for the
        // first block, which thus has none.
        if (filling_->in.empty()) {
            filling_->in.assign(recent_.begin(), recent_.end());
            filling_->dictSize = recent_.size();
        }
        const size_t take = std::min(kParallelBlock - held, n);
        filling_->in.insert(filling_->in.end(), p, p + take);
        p += take;
        n -= take;
    }
}

void ParallelDeflate::Finish()
{
    if (finished_) return;
    finished_ = true;
    if (filling_->in.empty()) filling_->dictSize = 0;  // no content at all: one empty last block
    Submit(true);
    WriteFinished(0);
    const unsigned char trailer[4] = {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
                                      static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    out_.Write(trailer, sizeof trailer);
}

void ParallelDeflate::Submit(bool last)
{
    std::unique_ptr<Job> job = std::move(filling_);
    job->last = last;
    // The next block's dictionary: the last 32 KiB of input, reaching back into earlier blocks.
    const size_t fresh = job->in.size() - job->dictSize;
    // A block of 32 KiB or more supplies the whole dictionary; a shorter one is topped up: 10000
    // fresh bytes take up to 22768 from recent_.
    const size_t fromBefore = kDictBytes - std::min(kDictBytes, fresh);
    std::vector<unsigned char> recent(recent_.end() - static_cast<ptrdiff_t>(std::min(fromBefore, recent_.size())),
                                      recent_.end());
    recent.insert(recent.end(), job->in.end() - static_cast<ptrdiff_t>(std::min(kDictBytes, fresh)), job->in.end());
    recent_.swap(recent);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // waiting_ borrows the block and inFlight_ owns it; moving the unique_ptr does not move
        // the Job, so the raw pointer stays valid.
        waiting_.push_back(job.get());
        inFlight_.push_back(std::move(job));
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    workReady_.notify_one();
    if (!filling_) filling_ = std::make_unique<Job>();
    filling_->in.clear();
    filling_->dictSize = 0;
    filling_->last = false;
    filling_->done = false;
    filling_->failure = nullptr;
    WriteFinished(maxInFlight_);
}

void ParallelDeflate::WriteFinished(size_t mostInFlight)
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (inFlight_.empty()) return;
            Job* front = inFlight_.front().get();
            // Write whatever is done at the front; wait only while too many are unwritten.
            if (!front->done) {
                // With two threads Submit passes 6, so a seventh unwritten block makes the caller
                // wait for the front one; Finish passes 0, which drains everything.
                if (inFlight_.size() <= mostInFlight) return;
                jobDone_.wait(lock, [front] { return front->done; });
            }
            job = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        // A worker's failure surfaces here on the calling thread, before any byte of that block is
        // written.
        if (job->failure) std::rethrow_exception(job->failure);
        out_.Write(job->out.data(), job->outSize);
        // Combining needs stream order and the length of the block's own data, without its
        // dictionary bytes.
        adler_ = static_cast<uint32_t>(
            ::adler32_combine(adler_, job->adler, static_cast<z_off_t>(job->in.size() - job->dictSize)));
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(job));
    }
}
