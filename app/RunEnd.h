// The failures the installer cannot carry as values: no memory for an allocation, and the C++
// library's own impossible requests (a length beyond the largest string, an index out of range).
// Each ends the run at once, through one place, as a failure (1603): like a kill, it leaves what
// the run changed to its journal, and the next run of a package puts that right.
#pragma once

class RunLog;

// The log that the ending's last line goes to; none until set.
void SetRunEndLog(RunLog* log);
// Ends the process with 1603 after a last line in the log.
[[noreturn]] void EndRun(const char* why) noexcept;
