// The payload's start marker and its search, and the codecs of the payload's fields.
#include "pack/PackCommon.h"

#include <memory>

#include "common/Text.h"

namespace {
// Writable, and lowered behind an optimisation barrier, so that the compiler cannot fold the
// lower-casing: the lower-case marker must only ever exist at run time.
char storedMarker[] = "KAVINTO_EXEPAK_STARTDATA";

std::string LowerAscii(const char* text, size_t n)
{
    std::string out(text, n);
    for (char& c : out) {
        asm volatile("" : : "r"(&c) : "memory");
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The unit's initialisation lowers the marker, once, before the program's own code runs.
const std::string lowerMarker = LowerAscii(storedMarker, kMarkerLength);
}  // namespace

const std::string& PackStartMarker() { return lowerMarker; }

std::string_view StoredPackStartMarker() { return std::string_view(storedMarker, kMarkerLength); }

bool FindPayloadMarker(ByteSource& source)
{
    const std::string& marker = PackStartMarker();
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kScanPiece]);
    uint64_t pieceStart = source.Position();
    size_t matched = 0;
    for (;;) {
        size_t got = source.Read(piece.get(), kScanPiece);
        if (got == 0) return false;  // the source is left at its end
        for (size_t k = 0; k < got; ++k) {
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

Status WritePackString(ByteSink& sink, std::string_view text, std::string_view what)
{
    if (text.size() > kMaxPackStringLength)
        return Status(Fault::System, 0,
                      FormatText("%s is %s bytes long; at most %s fit",
                                 {what, std::to_string(text.size()), std::to_string(kMaxPackStringLength)}));
    const unsigned char length[2] = {static_cast<unsigned char>(text.size()), static_cast<unsigned char>(text.size() >> 8)};
    sink.Write(length, sizeof length);
    sink.Write(text.data(), text.size());
    return {};
}

void WritePackInt64(ByteSink& sink, int64_t value)
{
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
    sink.Write(bytes, sizeof bytes);
}
