// The progress line on standard error.
#include "Progress.h"

#include "Console.h"

namespace {
constexpr std::chrono::milliseconds kQuietStart(1000);  // short work shows nothing
constexpr std::chrono::milliseconds kRedraw(100);

// Whole MiB, rounded down.
std::string MiB(uint64_t bytes) { return std::to_string(bytes >> 20); }
}  // namespace

Progress::Progress(std::string what, bool quiet)
    : what_(std::move(what)), enabled_(!quiet && ErrIsTerminal()), start_(Clock::now()), next_(start_ + kQuietStart)
{
}

Progress::~Progress()
{
    // Finish clears shown_ after ending the line itself, so the line is not ended twice.
    if (shown_) PrintErr("\n");
}

bool Progress::Due() { return enabled_ && Clock::now() >= next_; }

void Progress::Update(uint64_t done, uint64_t total)
{
    // Stored even when nothing is drawn, because Finish shows the total of the latest call.
    lastTotal_ = total;
    if (!Due()) return;
    next_ = Clock::now() + kRedraw;
    shown_ = true;
    const uint64_t percent = total == 0 ? 100 : done * 100 / total;
    // The carriage return draws over the previous line; the blanks at the end cover what a longer
    // one left.
    PrintErr("\rkvpak: " + what_ + " " + std::to_string(percent) + "% (" + MiB(done) + " of " + MiB(total) + " MiB)   ");
}

void Progress::Finish()
{
    if (!shown_) return;
    PrintErr("\rkvpak: " + what_ + " 100% (" + MiB(lastTotal_) + " of " + MiB(lastTotal_) + " MiB)   \n");
    shown_ = false;
}
