// Finds the payload in a package file and reads it strictly forward through an inflating stream.
#include "pack/PackReader.h"

#include <algorithm>
#include <cstring>

#include "pack/PackCommon.h"
#include "pack/PackErrors.h"
#include "pack/SignedImage.h"

InflateStream::InflateStream(ByteSource& source)
    : source_(source), in_(new unsigned char[kInputPiece]), out_(new unsigned char[kOutputPiece])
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
}

bool InflateStream::FillOutput()
{
    outAt_ = outEnd_ = 0;
    if (failure_ != Z_OK) {
        // Truncated input reads as a read failure; anything else is invalid data.
        if (failure_ == Z_BUF_ERROR) {
            StreamReadError error;
            error.SetCode(failureCode_);
            throw error;
        }
        DecompressionError error;
        error.SetCode(failureCode_);
        throw error;
    }
    while (!ended_) {
        if (zs_.avail_in == 0) Refill();
        zs_.next_out = out_.get();
        zs_.avail_out = static_cast<uInt>(kOutputPiece);
        const int rc = ::inflate(&zs_, Z_NO_FLUSH);
        outEnd_ = kOutputPiece - zs_.avail_out;
        if (rc == Z_STREAM_END) {
            ended_ = true;
        } else if (rc != Z_OK) {
            // Z_BUF_ERROR: no input left. Otherwise data, dictionary or memory.
            failure_ = rc;
            failureCode_ = LastErrorCode();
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
    unsigned char piece[4096];
    for (size_t got; (got = source_.Read(piece, sizeof piece)) > 0;)
        if (!allowed(piece, got)) return false;
    return true;
}

bool FindPayloadMarker(ByteSource& source)
{
    const std::string& marker = PackStartMarker;
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kScanPiece]);
    uint64_t pieceStart = source.Position();
    size_t matched = 0;
    for (;;) {
        size_t got = source.Read(piece.get(), kScanPiece);
        if (got == 0) return false;  // the source is left at its end
        for (size_t k = 0; k < got; ++k) {
            // No backtracking: a mismatching byte is not tested again as a new start.
            if (static_cast<char>(piece[k]) != marker[matched]) {
                matched = 0;
            } else if (++matched == marker.size()) {
                source.Seek(pieceStart + k + 1);
                return true;
            }
        }
        pieceStart += got;
    }
}

void LocatePayload(PackStreams& streams, const std::string& packagePath)
{
    ClosePackage(streams);
    streams.SelfStream = std::make_unique<FileSource>(packagePath);
    FindSignedPayloadMarker(*streams.SelfStream);  // a marker after a signature does not count
    streams.PackStream = std::make_unique<InflateStream>(*streams.SelfStream);
}

std::string ReadPackString(InflateStream& stream)
{
    unsigned char length[2];
    stream.ReadExact(length, sizeof length);
    std::string text(length[0] | (length[1] << 8), '\0');
    stream.ReadExact(text.data(), text.size());
    return text;
}

int64_t ReadPackInt64(InflateStream& stream)
{
    unsigned char bytes[8];
    stream.ReadExact(bytes, sizeof bytes);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<int64_t>(value);
}

void CopyEntryTo(InflateStream& stream, const std::string& path, int64_t size, const EntryProgress& progress)
{
    if (size < 0) throw InvalidStreamOperation();
    FileSink file(path);
    // Writes straight from the stream's buffer: one write per inflated piece.
    stream.ReadPieces(static_cast<uint64_t>(size), [&](const unsigned char* data, size_t got) {
        file.Write(data, got);
        if (progress) progress();
    });
    file.Close();
}

void SkipEntry(InflateStream& stream, int64_t size, const EntryProgress& progress)
{
    if (size > kMaxSkipSize || size < -kMaxSkipSize - 1) throw RangeCheckError();
    if (size < 0) throw InvalidStreamOperation();
    stream.ReadPieces(static_cast<uint64_t>(size), [&](const unsigned char*, size_t) {
        if (progress) progress();
    });
}

void ClosePackage(PackStreams& streams)
{
    streams.PackStream.reset();  // reads from SelfStream, so it goes first
    streams.SelfStream.reset();
}
