// Ctrl-C, a terminal closed or a termination request while kvpak works: the work stops at its
// next step, unwinding removes everything it made (the output's staging, the folders extract
// made), and kvpak then ends as the signal would have ended it, so that a script sees the truth.
#pragma once

#include <stdexcept>

struct Interruption : std::runtime_error {
    Interruption() : std::runtime_error("interrupted; nothing was written") {}
};

// Catches SIGINT, SIGTERM and SIGHUP (on Windows the console's Ctrl-C, Ctrl-Break and close
// events) from here on.
void CatchInterrupts();
// True once one came (a sink's check: it then fails and the caller throws).
bool Interrupted();
// Throws Interruption once one came.
void ThrowIfInterrupted();
// After the unwinding: ends the process as the interruption would have ended it.
[[noreturn]] void EndAsInterrupted();
