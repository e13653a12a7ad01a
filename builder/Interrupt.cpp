// Interruptions of kvpak (see Interrupt.h).
#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
// Zero until an interruption comes, then the signal's number, or on Windows the event's plus one.
// Nothing sets it back, so every later check sees it.
std::atomic<int> g_signal{0};

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // CTRL_C_EVENT is 0, so one is added to tell it from no interruption.
    g_signal = static_cast<int>(event) + 1;
    // Closing the console ends the process when the handler returns: give the work time to undo.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(4000);
    return TRUE;
}
#else
extern "C" void OnSignal(int signal) { g_signal = signal; }
#endif
}  // namespace

void CatchInterrupts()
{
#ifdef _WIN32
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART is set, so a blocked system call can end with EINTR.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
#endif
}

bool Interrupted() { return g_signal != 0; }

void ThrowIfInterrupted()
{
    if (Interrupted()) throw Interruption();
}

void EndAsInterrupted()
{
#ifdef _WIN32
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    const int signal = g_signal;
    // Without this, raise would only run OnSignal again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // Reached only if raise returns; SIGINT (2) then gives 130, as shells report it.
    std::_Exit(128 + signal);
#endif
}
