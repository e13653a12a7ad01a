// Times the installer's own work (locate, header, extract, register) for the benchmarks: when
// KVPAK_TIMING_FILE names a file, one line of milliseconds is appended to it at the end of a run.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

class RunTimer {
public:
    enum Stage { Locate, Header, Extract, Register, StageCount };

    RunTimer()
    {
        char path[MAX_PATH] = {};
        if (::GetEnvironmentVariableA("KVPAK_TIMING_FILE", path, sizeof path) - 1 < sizeof path - 1) file_ = path;
        ::QueryPerformanceFrequency(&frequency_);
    }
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
    void Report()
    {
        Stop();
        if (file_.empty()) return;
        if (FILE* f = std::fopen(file_.c_str(), "a")) {
            std::fprintf(f, "locate=%.3f header=%.3f extract=%.3f register=%.3f\n", ms_[Locate], ms_[Header],
                         ms_[Extract], ms_[Register]);
            std::fclose(f);
        }
    }

private:
    std::string file_;
    LARGE_INTEGER frequency_{};
    LARGE_INTEGER started_{};
    Stage current_ = StageCount;
    double ms_[StageCount] = {};
};
