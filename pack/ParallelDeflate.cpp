// Parallel block deflate into one zlib stream (see ParallelDeflate.h).
#include "pack/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr size_t kDictBytes = 32 * 1024;
constexpr size_t kBlocksPerThread = 8;  // enough work per batch that starting threads costs little

struct Block {
    const unsigned char* dict;
    size_t dictSize;
    const unsigned char* data;
    size_t size;
    bool last;
    std::vector<unsigned char> out;
    uint32_t adler;
};

// One raw deflate stream per worker, reset for each block.
class BlockDeflater {
public:
    explicit BlockDeflater(int level)
    {
        if (::deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("cannot start compression at level " + std::to_string(level));
    }
    ~BlockDeflater() { ::deflateEnd(&zs_); }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    void Compress(Block& b)
    {
        ::deflateReset(&zs_);
        if (b.dictSize > 0 && ::deflateSetDictionary(&zs_, b.dict, static_cast<uInt>(b.dictSize)) != Z_OK)
            throw std::runtime_error("cannot set the compression dictionary");
        b.adler = static_cast<uint32_t>(::adler32(1, b.data, static_cast<uInt>(b.size)));
        b.out.resize(::deflateBound(&zs_, static_cast<uLong>(b.size)) + 16);
        zs_.next_in = const_cast<Bytef*>(b.data);
        zs_.avail_in = static_cast<uInt>(b.size);
        size_t used = 0;
        int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (used == b.out.size()) b.out.resize(b.out.size() * 2);
            zs_.next_out = b.out.data() + used;
            zs_.avail_out = static_cast<uInt>(b.out.size() - used);
            int rc = ::deflate(&zs_, flush);
            used = b.out.size() - zs_.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("compression failed");
            // A sync flush is complete once deflate leaves output space unused.
            if (!b.last && zs_.avail_in == 0 && zs_.avail_out > 0) break;
        }
        b.out.resize(used);
    }

private:
    z_stream zs_{};
};

unsigned char LevelFlags(int level)
{
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    return static_cast<unsigned char>(level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3);
}

}  // namespace

ParallelDeflate::ParallelDeflate(ByteSink& out, int level, unsigned threads)
    : out_(out), level_(level), threads_(threads ? threads : std::max(1u, std::thread::hardware_concurrency()))
{
    if (level < Z_DEFAULT_COMPRESSION || level > 9)
        throw std::runtime_error("cannot start compression at level " + std::to_string(level));
    batchBytes_ = kParallelBlock * kBlocksPerThread * threads_;
    window_.reserve(kDictBytes + batchBytes_ + kParallelBlock);
    const unsigned char cmf = 0x78;  // deflate, 32 KiB window
    unsigned char flg = static_cast<unsigned char>(LevelFlags(level) << 6);
    flg = static_cast<unsigned char>(flg + 31 - (cmf * 256 + flg) % 31);
    const unsigned char header[2] = {cmf, flg};
    out_.Write(header, sizeof header);
}

void ParallelDeflate::Write(const void* src, size_t n)
{
    auto p = static_cast<const unsigned char*>(src);
    while (n > 0) {
        size_t room = dictBytes_ + batchBytes_ - window_.size();
        // A full batch is compressed only once a byte after it arrives: the stream's last block
        // must be the one that ends it.
        if (room == 0) {
            CompressBlocks(batchBytes_ / kParallelBlock, false);
            continue;
        }
        size_t take = std::min(room, n);
        window_.insert(window_.end(), p, p + take);
        p += take;
        n -= take;
    }
}

void ParallelDeflate::Finish()
{
    if (finished_) return;
    finished_ = true;
    size_t pending = window_.size() - dictBytes_;
    CompressBlocks(std::max<size_t>(1, (pending + kParallelBlock - 1) / kParallelBlock), true);
    const unsigned char trailer[4] = {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
                                      static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    out_.Write(trailer, sizeof trailer);
}

// Compresses the first count blocks after the dictionary; with last, they end the stream.
void ParallelDeflate::CompressBlocks(size_t count, bool last)
{
    std::vector<Block> blocks(count);
    size_t at = dictBytes_;
    for (size_t i = 0; i < count; ++i) {
        size_t size = std::min(kParallelBlock, window_.size() - at);
        size_t dict = std::min(kDictBytes, at);
        blocks[i] = Block{window_.data() + at - dict, dict, window_.data() + at, size, last && i + 1 == count, {}, 1};
        at += size;
    }

    std::atomic<size_t> next{0};
    auto work = [&](std::exception_ptr& failure) {
        try {
            BlockDeflater deflater(level_);
            for (size_t i; (i = next++) < count;) deflater.Compress(blocks[i]);
        } catch (...) {
            failure = std::current_exception();
            next = count;  // the others stop too
        }
    };
    size_t workers = std::min<size_t>(threads_, count);
    std::vector<std::exception_ptr> failures(workers);
    std::vector<std::thread> pool;
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(work, std::ref(failures[w]));
    work(failures[0]);
    for (auto& t : pool) t.join();
    for (auto& f : failures)
        if (f) std::rethrow_exception(f);

    for (const Block& b : blocks) {
        out_.Write(b.out.data(), b.out.size());
        adler_ = static_cast<uint32_t>(::adler32_combine(adler_, b.adler, static_cast<z_off_t>(b.size)));
    }
    // Keep the last 32 KiB as the next block's dictionary.
    size_t keep = std::min(kDictBytes, at);
    window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(at - keep));
    dictBytes_ = keep;
}
