// An inflating stream over a source read in bounded pieces.
#include "pack/InflateStream.h"

#include <cstring>

InflateStream::InflateStream(ByteSource& source, Sha256* consumed)
    : source_(source), consumed_(consumed), in_(new unsigned char[kInputPiece]), out_(new unsigned char[kOutputPiece])
{
    zs_.next_in = in_.get();
    zs_.avail_in = 0;
    const int rc = ::inflateInit(&zs_);
    initialised_ = rc == Z_OK;
    if (!initialised_) Fail(Status::Data(rc == Z_MEM_ERROR ? Fault::OutOfMemory : Fault::Decompression));
}

InflateStream::~InflateStream()
{
    if (initialised_) ::inflateEnd(&zs_);
}

void InflateStream::Fail(Status failure)
{
    if (failure_.Ok()) failure_ = std::move(failure);
    outAt_ = outEnd_ = 0;
}

void InflateStream::Refill()
{
    zs_.next_in = in_.get();
    zs_.avail_in = static_cast<uInt>(source_.Read(in_.get(), kInputPiece));  // 0 at the end of the file
    inputRead_ += zs_.avail_in;
}

bool InflateStream::FillOutput()
{
    outAt_ = outEnd_ = 0;
    if (!failure_.Ok()) return false;
    if (pending_ != Z_OK) {
        // The good output is read: the failure found ahead counts now. Input that ended inside the
        // stream is the file's own failure when reading it failed.
        if (pending_ != Z_BUF_ERROR)
            Fail(Status::Data(Fault::Decompression));  // data, dictionary, memory
        else if (!source_.Failure().Ok())
            Fail(source_.Failure());
        else
            Fail(Status::Data(Fault::StreamRead));
        return false;
    }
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
            pending_ = rc;
            return outEnd_ > 0 || FillOutput();
        }
        if (outEnd_ > 0) return true;
    }
    return false;
}

size_t InflateStream::ReadView(const unsigned char*& data, size_t n)
{
    if (n == 0 || !failure_.Ok()) return 0;
    if (outAt_ == outEnd_ && !FillOutput()) {
        Fail(Status::Data(Fault::StreamRead));  // the content ended (also: reading on after the stream ended)
        return 0;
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
        const size_t got = ReadSome(p, n);
        if (got == 0) {
            std::memset(p, 0, n);  // never a partial or earlier value
            return;
        }
        p += got;
        n -= got;
    }
}

void InflateStream::Skip(uint64_t n)
{
    ReadPieces(n, [](const unsigned char*, size_t) { return true; });
}

bool InflateStream::ContentEnded()
{
    if (!failure_.Ok() || outAt_ < outEnd_) return false;
    return ended_ || (!FillOutput() && failure_.Ok());
}

void InflateStream::SkipToEnd()
{
    do outAt_ = outEnd_;
    while (failure_.Ok() && !ContentEnded());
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
    return source_.Failure().Ok();
}
