// Host process control: finding the running host, asking its window to close, starting it again.
//
// The installer runs elevated (or as SYSTEM under a deployment tool), so the host is never taken
// for whatever program bears its name: it is the process whose image is the host's executable, by
// its full path. And it is started again as whoever ran it: with a copy of that process's own token,
// in that token's session, never with the installer's rights.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "common/Status.h"
#include "common/Unique.h"

// The host's executable, "Kavinto.exe" in the host folder (a backslash added when the folder has
// none), when the folder is a full path; nullopt otherwise. The installer runs elevated: a bare or
// relative name would be resolved against the current folder, where anybody may have put a
// program of that name.
std::optional<std::string> HostExecutable(const std::string& hostFolder);

// The running host.
struct HostProcess {
    DWORD id = 0;
    UniqueHandle token;  // a copy of its token, to start it again with; empty when it cannot be had
};

// A process whose image is executable (its full path, compared ignoring case): the first one found.
// nullopt when none runs (or none can be asked for its image).
std::optional<HostProcess> FindHostProcess(const std::string& executable);

// Asks that process's main window ("Kavinto Keyboard") to close, and waits at most 2000 ms for it
// to handle the request (not for the process to end). Another program's window of that title is
// left alone.
void CloseHostWindow(const HostProcess& host);

// Starts the host's executable in its own folder with the token kept from its earlier process, in
// that token's session and with its user's environment. Fails (Fault::System) when the system
// refuses; a host without a token is never started (ERROR_NO_TOKEN).
Status StartHost(const HostProcess& host, const std::string& executable);
