// Parallel block deflate into one zlib stream (see ParallelDeflate.h).
#include "builder/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t kDictBytes = 32 * 1024;

// The trial. Pieces of about the size deflate gives one Huffman table; a piece's gain counts only
// beyond what a table and whole-bit codes cost, about 1/256 of it. A block goes to deflate once
// the gains pass 1/1024 of it.
constexpr size_t kTrialPiece = 16 * 1024;
constexpr double kPieceSlack = 1.0 / 256;
constexpr double kBlockGain = 1.0 / 1024;
constexpr size_t kMinRepeat = 8;

unsigned char LevelFlags(int level)
{
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    return static_cast<unsigned char>(level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3);
}

// Bytes that coding a piece by its own byte frequencies could save: its size less its entropy.
// The entropy of a sample comes out low by about (distinct bytes - 1) / (2 ln 2) bits in all
// (Miller-Madow); adding that back puts random bytes at no gain whatever the piece's size.
double FrequencyGain(const unsigned char* p, size_t n)
{
    uint32_t counts[4][256] = {};  // four tables, so that a run of one byte does not wait on one counter
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][p[i]];
    double sumCLogC = 0;
    unsigned seen = 0;
    for (int b = 0; b < 256; ++b) {
        const uint32_t c = counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        if (c == 0) continue;
        sumCLogC += c * std::log2(static_cast<double>(c));
        ++seen;
    }
    const double bits = n * std::log2(static_cast<double>(n)) - sumCLogC + (seen - 1) / (2 * std::log(2.0));
    return static_cast<double>(n) - bits / 8;
}

uint32_t Load32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t Load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of in[start, end) that repeat earlier bytes within deflate's reach, counted up to a bit
// past `enough`. Looked for at anchors: the positions whose 4 bytes hash to 0 in the top 4 bits
// (1 in 16). Anchors depend on the content only, so both copies of repeated data have them at the
// same places: each anchor is remembered by its hash, and one whose 8 bytes equal those of the
// remembered anchor, at most 32 KiB back, starts a repeat. Bytes before `start` are only
// remembered. A repeat costs deflate about 3 bytes.
size_t RepeatedBytes(const unsigned char* in, size_t start, size_t end, size_t enough)
{
    std::array<uint32_t, 4096> lastAt{};  // position + 1 of the last anchor with that hash
    size_t repeated = 0;
    for (size_t i = 0; i + kMinRepeat <= end;) {
        // Mixed twice: with one multiplication, counting bytes (0 1 2 3, 1 2 3 4, ...) never
        // reach the top bits' zero, and such tables would have no anchors at all.
        uint32_t h = Load32(in + i) * 0x9E3779B1u;
        h = (h ^ h >> 15) * 0x85EBCA6Bu;
        if (h >> 28 != 0) {
            ++i;
            continue;
        }
        uint32_t& slot = lastAt[(h >> 16) & 4095];
        const size_t seen = slot;  // the earlier anchor's position + 1, or 0
        slot = static_cast<uint32_t>(i + 1);
        const size_t from = seen - 1;
        if (i >= start && seen != 0 && i - from <= kDictBytes && Load64(in + from) == Load64(in + i)) {
            size_t len = kMinRepeat;
            while (i + len < end && in[from + len] == in[i + len]) ++len;
            repeated += len - 3;
            if (repeated > enough) break;
            i += len;
            continue;
        }
        ++i;
    }
    return repeated;
}

}  // namespace

bool DeflateCanShrink(const unsigned char* in, size_t before, size_t size)
{
    if (size < kTrialMinBlock) return true;
    const double enough = static_cast<double>(size) * kBlockGain;
    // Frequencies first, piece by piece: text and pictures with plain pixels decide in the first.
    double gain = 0;
    for (size_t at = 0; at < size; at += kTrialPiece) {
        const size_t n = std::min(kTrialPiece, size - at);
        gain += std::max(0.0, FrequencyGain(in + before + at, n) - static_cast<double>(n) * kPieceSlack);
        if (gain > enough) return true;
    }
    return gain + static_cast<double>(RepeatedBytes(in, before, before + size, static_cast<size_t>(enough))) > enough;
}

// One block: its dictionary then its data in one buffer, and what it compressed to.
struct ParallelDeflate::Job {
    std::vector<unsigned char> in;  // dictionary bytes, then the block's data
    size_t dictSize = 0;
    bool last = false;
    std::vector<unsigned char> out;
    size_t outSize = 0;
    uint32_t adler = 1;
    bool done = false;
    Status failure;
};

namespace {

// Raw deflate streams of one worker, reset for each block: one at the stream's level, and one
// that stores for the blocks the trial finds deflate could not shrink.
class BlockDeflater {
public:
    explicit BlockDeflater(int level) : level_(level) {}
    ~BlockDeflater()
    {
        ::deflateEnd(&deflater_);  // a stream never started is refused, harmlessly
        ::deflateEnd(&storer_);
    }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Starts the streams: the failure when zlib cannot.
    Status Start()
    {
        if (Status started = Start(deflater_, level_); !started) return started;
        return level_ == 0 ? Status() : Start(storer_, 0);
    }

    Status Compress(ParallelDeflate::Job& job)
    {
        const size_t size = job.in.size() - job.dictSize;
        job.adler = static_cast<uint32_t>(::adler32(1, job.in.data() + job.dictSize, static_cast<uInt>(size)));
        if (level_ == 0) return Run(deflater_, job, false);
        if (DeflateCanShrink(job.in.data(), job.dictSize, size)) {
            if (Status deflated = Run(deflater_, job, true); !deflated) return deflated;
            // Deflate can still lose, at level 1 (fixed codes, never stored blocks) on data the
            // trial found only a little to gain in; storing is then the smaller of the two.
            if (job.outSize <= size + 5 * (size / 65535 + 2)) return {};
        }
        return Run(storer_, job, false);
    }

private:
    static Status Start(z_stream& zs, int level)
    {
        if (::deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return Status(Fault::System, 0, "cannot start compression at level " + std::to_string(level));
        return {};
    }

    // Compresses the job's data into job.out with zs, ended by a sync flush (or the stream's end),
    // and sets job.outSize to the bytes written. Stored data never refers back: only deflating
    // uses the dictionary.
    static Status Run(z_stream& zs, ParallelDeflate::Job& job, bool withDictionary)
    {
        ::deflateReset(&zs);
        if (withDictionary && job.dictSize > 0 &&
            ::deflateSetDictionary(&zs, job.in.data(), static_cast<uInt>(job.dictSize)) != Z_OK)
            return Status(Fault::System, 0, "cannot set the compression dictionary");
        const size_t size = job.in.size() - job.dictSize;
        const size_t bound = ::deflateBound(&zs, static_cast<uLong>(size)) + 16;
        if (job.out.size() < bound) job.out.resize(bound);
        zs.next_in = job.in.data() + job.dictSize;
        zs.avail_in = static_cast<uInt>(size);
        size_t used = 0;
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (used == job.out.size()) job.out.resize(job.out.size() * 2);
            zs.next_out = job.out.data() + used;
            zs.avail_out = static_cast<uInt>(job.out.size() - used);
            const int rc = ::deflate(&zs, flush);
            used = job.out.size() - zs.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return Status(Fault::System, 0, "compression failed");
            // A sync flush is complete once deflate leaves output space unused.
            if (!job.last && zs.avail_in == 0 && zs.avail_out > 0) break;
        }
        job.outSize = used;
        return {};
    }

    int level_;
    z_stream deflater_{};
    z_stream storer_{};  // unused at level 0, where the deflater stores
};

}  // namespace

ParallelDeflate::ParallelDeflate(ByteSink& out, int level, unsigned threads) : out_(out), level_(level)
{
    if (level < Z_DEFAULT_COMPRESSION || level > 9) {
        Fail(Status(Fault::System, 0, "cannot start compression at level " + std::to_string(level)));
        return;
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    maxInFlight_ = kBlocksPerWorker * threads;
    const unsigned char cmf = 0x78;  // deflate, 32 KiB window
    unsigned char flg = static_cast<unsigned char>(LevelFlags(level) << 6);
    flg = static_cast<unsigned char>(flg + 31 - (cmf * 256 + flg) % 31);
    const unsigned char header[2] = {cmf, flg};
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
    BlockDeflater deflater(level_);
    const Status started = deflater.Start();
    for (;;) {
        Job* job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            job = waiting_.front();
            waiting_.pop_front();
        }
        try {
            job->failure = started.Ok() ? deflater.Compress(*job) : started;
        } catch (const std::bad_alloc&) {
            job->failure = Status::Data(Fault::OutOfMemory);  // a buffer for the block
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        jobDone_.notify_all();
    }
}

Status ParallelDeflate::Put(const void* src, size_t n)
{
    // The sink written to fails the stream at once: the caller's next piece stops the work.
    if (!out_.Failure().Ok()) return out_.Failure();
    auto p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        const size_t held = filling_->in.size() - filling_->dictSize;
        // A full block is handed on only once a byte after it arrives: the stream's last block
        // must be the one that ends it.
        if (held == kParallelBlock) {
            if (Status submitted = Submit(false); !submitted) return submitted;
            continue;
        }
        if (filling_->in.empty()) {
            filling_->in.assign(recent_.begin(), recent_.end());
            filling_->dictSize = recent_.size();
        }
        const size_t take = std::min(kParallelBlock - held, n);
        filling_->in.insert(filling_->in.end(), p, p + take);
        p += take;
        n -= take;
    }
    return {};
}

Status ParallelDeflate::Finish()
{
    if (finished_ || !Failure().Ok()) return Failure();
    finished_ = true;
    if (filling_->in.empty()) filling_->dictSize = 0;  // no content at all: one empty last block
    Status written = Submit(true);
    if (written) written = WriteFinished(0);
    if (written) {
        const unsigned char trailer[4] = {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
                                          static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
        out_.Write(trailer, sizeof trailer);
        written = out_.Failure();
    }
    Fail(std::move(written));
    return Failure();
}

Status ParallelDeflate::Submit(bool last)
{
    std::unique_ptr<Job> job = std::move(filling_);
    job->last = last;
    // The next block's dictionary: the last 32 KiB of input, reaching back into earlier blocks.
    const size_t fresh = job->in.size() - job->dictSize;
    const size_t fromBefore = kDictBytes - std::min(kDictBytes, fresh);
    std::vector<unsigned char> recent(recent_.end() - static_cast<ptrdiff_t>(std::min(fromBefore, recent_.size())),
                                      recent_.end());
    recent.insert(recent.end(), job->in.end() - static_cast<ptrdiff_t>(std::min(kDictBytes, fresh)), job->in.end());
    recent_.swap(recent);
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    filling_->failure = {};
    return WriteFinished(maxInFlight_);
}

Status ParallelDeflate::WriteFinished(size_t mostInFlight)
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (inFlight_.empty()) return {};
            Job* front = inFlight_.front().get();
            // Write whatever is done at the front; wait only while too many are unwritten.
            if (!front->done) {
                if (inFlight_.size() <= mostInFlight) return {};
                jobDone_.wait(lock, [front] { return front->done; });
            }
            job = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        if (!job->failure.Ok()) return job->failure;
        out_.Write(job->out.data(), job->outSize);
        if (!out_.Failure().Ok()) return out_.Failure();
        adler_ = static_cast<uint32_t>(
            ::adler32_combine(adler_, job->adler, static_cast<z_off_t>(job->in.size() - job->dictSize)));
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(job));
    }
}
