// Times the installer's own stages (locate, check: the first pass over a bound payload, header,
// extract, register) for the deployment log.
#pragma once

#include <windows.h>

#include <string>

#include "common/Text.h"

class RunTimer {
public:
    enum Stage { Locate, Check, Header, Extract, Register, StageCount };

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
    // "locate=1.000 check=... header=... extract=... register=..." in milliseconds.
    std::string Summary()
    {
        Stop();
        auto ms = [](double value) {
            const auto thousandths = static_cast<unsigned long long>(value * 1000.0 + 0.5);
            return std::to_string(thousandths / 1000) + "." + PaddedNumber(thousandths % 1000, 3);
        };
        return "locate=" + ms(ms_[Locate]) + " check=" + ms(ms_[Check]) + " header=" + ms(ms_[Header]) + " extract=" + ms(ms_[Extract]) +
               " register=" + ms(ms_[Register]);
    }

private:
    LARGE_INTEGER frequency_{};
    LARGE_INTEGER started_{};
    Stage current_ = StageCount;
    double ms_[StageCount] = {};
};
