// An inflating stream over a source read in bounded pieces.
#include "pack/InflateStream.h"

#include <cstring>

#include "common/PackErrors.h"

InflateStream::InflateStream(ByteSource& source, Sha256* consumed)
    : source_(source), consumed_(consumed), in_(new unsigned char[kInputPiece]), out_(new unsigned char[kOutputPiece])
{
    zs_.next_in = in_.get();
    zs_.avail_in = 0;
    if (::inflateInit(&zs_) != Z_OK) throw DecompressionError();
}

InflateStream::~InflateStream() { ::inflateEnd(&zs_); }

void InflateStream::Refill()
{
    zs_.next_in = in_.get();
    zs_.avail_in = static_cast<uInt>(source_.Read(in_.get(), kInputPiece));  // 0 at the end of the file
    inputRead_ += zs_.avail_in;
}

bool InflateStream::FillOutput()
{
    outAt_ = outEnd_ = 0;
    if (failure_ == Z_BUF_ERROR) throw StreamReadError();  // the input ended inside the stream
    if (failure_ != Z_OK) throw DecompressionError();  // data, dictionary, memory
    while (!ended_) {
        if (zs_.avail_in == 0) Refill();
        zs_.next_out = out_.get();
        zs_.avail_out = static_cast<uInt>(kOutputPiece);
        const Bytef* const taken = zs_.next_in;
        const int rc = ::inflate(&zs_, Z_NO_FLUSH);
        if (consumed_) consumed_->Update(taken, static_cast<size_t>(zs_.next_in - taken));
        outEnd_ = kOutputPiece - zs_.avail_out;
        if (rc == Z_STREAM_END) {
            ended_ = true;
        } else if (rc != Z_OK) {
            failure_ = rc;
            return outEnd_ > 0 || FillOutput();
        }
        if (outEnd_ > 0) return true;
    }
    return false;
}

size_t InflateStream::ReadView(const unsigned char*& data, size_t n)
{
    if (n == 0) return 0;
    if (outAt_ == outEnd_) {
        if (ended_) throw StreamReadError();  // reading on after the compressed stream has ended
        if (!FillOutput()) throw StreamReadError();
    }
    const size_t got = std::min(n, outEnd_ - outAt_);
    data = out_.get() + outAt_;
    outAt_ += got;
    return got;
}

size_t InflateStream::ReadSome(void* dst, size_t n)
{
    const unsigned char* data = nullptr;
    const size_t got = ReadView(data, n);
    if (got > 0) std::memcpy(dst, data, got);
    return got;
}

void InflateStream::ReadExact(void* dst, size_t n)
{
    auto* p = static_cast<unsigned char*>(dst);
    while (n > 0) {
        size_t got = ReadSome(p, n);
        p += got;
        n -= got;
    }
}

void InflateStream::Skip(uint64_t n)
{
    ReadPieces(n, [](const unsigned char*, size_t) {});
}

bool InflateStream::ContentEnded()
{
    if (outAt_ < outEnd_) return false;
    return ended_ || !FillOutput();
}

void InflateStream::SkipToEnd()
{
    do outAt_ = outEnd_;
    while (!ContentEnded());
}

bool InflateStream::NothingFollows(const uint64_t* signatureAt)
{
    // Bytes inflate took in but did not use come first, then the rest of the source.
    uint64_t at = source_.Position() - zs_.avail_in;
    auto allowed = [&](const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i, ++at)
            if (!signatureAt || (at < *signatureAt && p[i] != 0)) return false;
        return true;
    };
    if (!allowed(zs_.next_in, zs_.avail_in)) return false;
    zs_.avail_in = 0;
    // The input buffer is free now: what follows is read through it in its large pieces.
    for (size_t got; (got = source_.Read(in_.get(), kInputPiece)) > 0;)
        if (!allowed(in_.get(), got)) return false;
    return true;
}
