// The one failure type: the text a user is shown and the system's error code, captured at the
// failing call and carried in the object (throwing may overwrite the thread's own last error).
#pragma once

#include <exception>
#include <string>
#include <utility>

// Not a std::runtime_error: the C++ library's own exception classes keep their text in a second,
// reference-counted string type whose code (some 40 KB) the installer stub would carry for them.
class Error : public std::exception {
public:
    explicit Error(std::string text, unsigned long code = 0) : text_(std::move(text)), code_(code) {}
    const char* what() const noexcept override { return text_.c_str(); }
    // The system's code for the failure (GetLastError, a registry result or errno); 0 when the
    // failure did not come from a system call.
    unsigned long Code() const noexcept { return code_; }

private:
    std::string text_;
    unsigned long code_;
};

// The system's text for an error code, with trailing blanks, line breaks and full stops removed;
// empty when the system has none. (FormatMessageA on Windows, strerror elsewhere.)
std::string SystemErrorText(unsigned long code);
// Removes every trailing character whose code is 32 or below and every trailing full stop.
std::string TrimErrorText(std::string text);
