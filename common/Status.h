// A failure as a value: what failed (its kind), the system's code captured on the line after the
// failing call, and the path or name it concerns. Every function of the installer that can fail
// returns a Status, or a Result<T> that holds a T or the failure; the caller checks it.
//
//     Result<Node> folder = OpenFolder(root, name);
//     if (!folder) return folder.Failure();
//     Use(*folder);
#pragma once

#include <optional>
#include <string>
#include <utility>

enum class Fault : unsigned char {
    None,
    // The payload code's failures, worded as the platform worded them (partly French).
    StreamRead,              // the content or the file ended before a field was complete
    Decompression,           // invalid compressed data, a wrong checksum
    RangeCheck,              // a size or count outside what the reader takes
    InvalidStreamOperation,  // a negative size
    StreamWrite,             // a file took fewer bytes than given (a full disk) or refused them
    OutOfMemory,
    FileOpen,                // a file to read cannot be opened (subject: its path)
    FileCreate,              // a file to write cannot be created (subject: its path)
    // The registry's string values (subject: the value's name).
    RegistryRead,            // the data cannot be read
    RegistryType,            // the data is not a string
    Registry,                // a key or value that cannot be opened or written (subject: its name)
    // Any other failed call; subject: what was being done or the object it was done to ("the
    // journal's security", a key's name).
    System,
    OperatingSystem,         // a call of the window toolkit's start-up ("Erreur système")
};

class [[nodiscard]] Status {
public:
    Status() = default;  // success
    Status(Fault kind, unsigned long code, std::string subject = {});
    // A failure found in the payload's data rather than in a system call (DataFailureCode).
    static Status Data(Fault kind);

    bool Ok() const { return kind_ == Fault::None; }
    explicit operator bool() const { return Ok(); }
    Fault Kind() const { return kind_; }
    // The system's code (GetLastError, a registry result, errno), or DataFailureCode(kind).
    unsigned long Code() const { return code_; }
    const std::string& Subject() const { return subject_; }
    // The installer's text for the failure (code page 1252 on Windows).
    std::string Text() const;
    // True for failures that come from the payload's bytes, not from the system.
    bool IsDamage() const;

private:
    Fault kind_ = Fault::None;
    unsigned long code_ = 0;
    std::string subject_;
};

// A value or the failure that stopped it from being made.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status failure) : failure_(std::move(failure)) {}

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }
    const Status& Failure() const { return failure_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Status failure_;
};

// The code that stands for a failure found in the payload's data rather than in a system call
// (on Windows "the end of the file" for a cut payload and "the data is invalid" for damage), so
// that a message showing a code never shows a meaningless one.
unsigned long DataFailureCode(Fault kind);

// The system's text for an error code, with trailing blanks, line breaks and full stops removed;
// empty when the system has none. (FormatMessageA on Windows, strerror elsewhere.)
std::string SystemErrorText(unsigned long code);
// Removes every trailing character whose code is 32 or below and every trailing full stop.
std::string TrimErrorText(std::string text);
