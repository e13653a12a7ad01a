// A progress line on standard error for work that takes a while: shown only on a terminal, only
// once the work has lasted about a second, and never with --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // what: the work, as the line names it ("building Layouts.exe").
    Progress(std::string what, bool quiet);
    ~Progress();  // ends a line that was shown, so that what follows starts on its own line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Cheap enough to call for every piece of data: the clock is read, the line redrawn at most
    // ten times a second.
    void Update(uint64_t done, uint64_t total);
    // True when an update now would be drawn (callers can skip working out where they are).
    bool Due();
    // Draws the finished line when one was shown.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string what_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point next_;
    uint64_t lastTotal_ = 0;
};
