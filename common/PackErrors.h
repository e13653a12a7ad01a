// The payload code's failures. what() is the installer's own text for each (the platform's texts,
// partly French, in code page 1252); the kind and the path let other programs word them their way.
#pragma once

#include <string>

#include "common/Error.h"

enum class PackFailure {
    StreamRead,              // the content or the file ended before a field was complete
    Decompression,           // invalid compressed data, a wrong checksum
    RangeCheck,              // a size or count outside what the reader takes
    InvalidStreamOperation,  // a negative size
    StreamWrite,             // a file took fewer bytes than given (a full disk) or refused them
    OutOfMemory,
    FileOpen,                // a file to read cannot be opened
    FileCreate,              // a file to write cannot be created
    ExtraData,               // content follows the last counted entry
    BytesAfterStream,        // bytes other than a signature follow the compressed stream
};

class PackError : public Error {
public:
    // code: the system's code of the failing call, or the code that stands for a failure in the
    // data (see DataFailureCode).
    PackError(PackFailure kind, unsigned long code, const std::string& path = {});
    PackFailure Kind() const { return kind_; }
    const std::string& Path() const { return path_; }  // the expanded path of a file failure

private:
    PackFailure kind_;
    std::string path_;
};

// The code that stands for a failure found in the payload's data rather than in a system call
// (on Windows "the end of the file" for a cut payload and "the data is invalid" for damage), so
// that a message showing a code never shows a meaningless one.
unsigned long DataFailureCode(PackFailure kind);

struct StreamReadError : PackError {
    explicit StreamReadError(unsigned long code = DataFailureCode(PackFailure::StreamRead))
        : PackError(PackFailure::StreamRead, code) {}
};
struct DecompressionError : PackError {
    DecompressionError() : PackError(PackFailure::Decompression, DataFailureCode(PackFailure::Decompression)) {}
};
struct RangeCheckError : PackError {
    RangeCheckError() : PackError(PackFailure::RangeCheck, DataFailureCode(PackFailure::RangeCheck)) {}
};
struct InvalidStreamOperation : PackError {
    InvalidStreamOperation()
        : PackError(PackFailure::InvalidStreamOperation, DataFailureCode(PackFailure::InvalidStreamOperation)) {}
};
struct StreamWriteError : PackError {
    explicit StreamWriteError(unsigned long code) : PackError(PackFailure::StreamWrite, code) {}
};
struct ExtraDataError : PackError {
    ExtraDataError() : PackError(PackFailure::ExtraData, DataFailureCode(PackFailure::ExtraData)) {}
};
struct BytesAfterStreamError : PackError {
    BytesAfterStreamError() : PackError(PackFailure::BytesAfterStream, DataFailureCode(PackFailure::BytesAfterStream)) {}
};
struct OutOfMemoryError : PackError {
    OutOfMemoryError() : PackError(PackFailure::OutOfMemory, DataFailureCode(PackFailure::OutOfMemory)) {}
};
// path: the expanded path, shown in the text with the system's text for the code.
struct FileOpenError : PackError {
    FileOpenError(const std::string& path, unsigned long code) : PackError(PackFailure::FileOpen, code, path) {}
};
struct FileCreateError : PackError {
    FileCreateError(const std::string& path, unsigned long code) : PackError(PackFailure::FileCreate, code, path) {}
};
