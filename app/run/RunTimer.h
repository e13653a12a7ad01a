// Times the installer's own stages (locate, header, extract, register) for the deployment log.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

class RunTimer {
public:
    enum Stage { Locate, Header, Extract, Register, StageCount };

    RunTimer() { ::QueryPerformanceFrequency(&frequency_); }
    // Starts timing a stage; the previous stage, if any, ends here.
    void Start(Stage stage)
    {
        Stop();
        current_ = stage;
        ::QueryPerformanceCounter(&started_);
    }
    void Stop()
    {
        if (current_ == StageCount) return;
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        ms_[current_] += 1000.0 * static_cast<double>(now.QuadPart - started_.QuadPart) / frequency_.QuadPart;
        current_ = StageCount;
    }
    // "locate=1.000 header=... extract=... register=..." in milliseconds.
    std::string Summary()
    {
        Stop();
        char text[128];
        std::snprintf(text, sizeof text, "locate=%.3f header=%.3f extract=%.3f register=%.3f", ms_[Locate],
                      ms_[Header], ms_[Extract], ms_[Register]);
        return text;
    }

private:
    LARGE_INTEGER frequency_{};
    LARGE_INTEGER started_{};
    Stage current_ = StageCount;
    double ms_[StageCount] = {};
};
