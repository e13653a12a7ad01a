// The one failure type: the text a user is shown and the system's error code, captured at the
// failing call and carried in the object (throwing may overwrite the thread's own last error).
#pragma once

#include <stdexcept>
#include <string>

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text, unsigned long code = 0) : std::runtime_error(text), code_(code) {}
    // The system's code for the failure (GetLastError, a registry result or errno); 0 when the
    // failure did not come from a system call.
    unsigned long Code() const noexcept { return code_; }

private:
    unsigned long code_;
};

// The system's text for an error code, with trailing blanks, line breaks and full stops removed;
// empty when the system has none. (FormatMessageA on Windows, strerror elsewhere.)
std::string SystemErrorText(unsigned long code);
// Removes every trailing character whose code is 32 or below and every trailing full stop.
std::string TrimErrorText(std::string text);
