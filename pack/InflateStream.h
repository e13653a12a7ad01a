// An inflating stream: a zlib stream read strictly forward, its compressed input pulled from a
// source in bounded pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <zlib.h>

#include "common/Sha256.h"
#include "common/Status.h"
#include "safefile/FileIo.h"

// Sizes of the bounded pieces: compressed input pulled from the source, inflated output.
constexpr size_t kInputPiece = 256 * 1024;
constexpr size_t kOutputPiece = 256 * 1024;

// Output is inflated a piece ahead, so small reads (names, sizes) do not each run inflate; a
// failure found ahead counts only when a read needs a byte beyond the last good one. The first
// failure is kept, as z_stream keeps its own: after it every read gives nothing (zeros for
// ReadExact) and Failure() tells what happened (its source's failure, when reading the file
// failed). The source stays owned by the creator and must outlive the stream; so does consumed,
// which is given exactly the compressed bytes inflate takes in (never bytes read past the
// stream's end).
class InflateStream {
public:
    explicit InflateStream(ByteSource& source, Sha256* consumed = nullptr);
    ~InflateStream();  // inflateEnd; the source is not closed
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // The first failure: StreamRead when the content ends first (also when reading on after the
    // compressed stream ended), Decompression on invalid data; Ok while there was none.
    const Status& Failure() const { return failure_; }

    // Reads exactly n bytes; on a failure fills what is missing with zeros.
    void ReadExact(void* dst, size_t n);
    // Reads up to n bytes: at least one unless n is 0 or the stream failed.
    size_t ReadSome(void* dst, size_t n);
    // Points data at up to n bytes of content inside the stream's own buffer and consumes them;
    // they stay valid until the next read. At least one unless n is 0 or the stream failed.
    size_t ReadView(const unsigned char*& data, size_t n);
    // Hands the next n bytes to each(data, size), piece by piece straight from the buffer, while
    // each answers true and the stream has not failed. False when it stopped before n bytes.
    template <class Each>
    bool ReadPieces(uint64_t n, Each&& each)
    {
        while (n > 0) {
            const unsigned char* data = nullptr;
            const size_t got = ReadView(data, static_cast<size_t>(std::min<uint64_t>(n, kOutputPiece)));
            if (got == 0 || !each(data, got)) return false;
            n -= got;
        }
        return true;
    }
    // Decompresses and drops n bytes.
    void Skip(uint64_t n);
    // True when the compressed stream ended cleanly (trailer checked) with no content left;
    // false with content left over (it stays readable) or on a failure.
    bool ContentEnded();
    // Drops whatever content is left and reads to the end of the compressed stream, so that its
    // trailer is checked.
    void SkipToEnd();
    // After ContentEnded: true when no byte follows the stream in the source. With the offset of
    // a signature, the zero padding before it and the signature itself may follow.
    bool NothingFollows(const uint64_t* signatureAt);
    // The compressed bytes inflate has taken so far (what was read ahead is not counted): how far
    // the stream has been inflated, in the source's bytes.
    uint64_t InputTaken() const { return inputRead_ - zs_.avail_in; }
    // From here on the compressed bytes taken are no longer given to consumed.
    void HashNoMore() { consumed_ = nullptr; }

private:
    void Refill();
    bool FillOutput();  // false at the clean end of the stream or on a failure
    void Fail(Status failure);
    ByteSource& source_;
    Sha256* consumed_;
    z_stream zs_{};
    bool initialised_ = false;
    uint64_t inputRead_ = 0;  // what Refill has read from the source
    bool ended_ = false;
    int pending_ = Z_OK;  // inflate's failure, counted once the good output is read
    Status failure_;
    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<unsigned char[]> out_;
    size_t outAt_ = 0, outEnd_ = 0;  // unread output is out_[outAt_, outEnd_)
};
