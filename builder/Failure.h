// kvpak's own failure: an English text and the system's code. Thrown only inside kvpak and caught
// once, in main, which prints the text and ends with exit code 1; the shared code's failures
// (Status values) become one where kvpak words them (Messages.h).
#pragma once

#include <exception>
#include <string>
#include <utility>

// Not a std::runtime_error: the C++ library's own exception classes keep their text in a second,
// reference-counted string type.
class Error : public std::exception {
public:
    explicit Error(std::string text, unsigned long code = 0) : text_(std::move(text)), code_(code) {}
    const char* what() const noexcept override { return text_.c_str(); }
    // The system's code for the failure (GetLastError or errno); 0 when the failure did not come
    // from a system call.
    unsigned long Code() const noexcept { return code_; }

private:
    std::string text_;
    unsigned long code_;
};
