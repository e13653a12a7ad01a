// Host process control: is the host running, asking its window to close, starting it again.
#pragma once

#include <optional>
#include <string>

bool IsProcessRunning(const std::string& name);
void CloseHostWindow();

// The host's executable, "Kavinto.exe" in the host folder (a backslash added when the folder has
// none), when the folder is a full path; nullopt otherwise. The installer runs elevated: a bare or
// relative name would be resolved against the current folder, where anybody may have put a
// program of that name.
std::optional<std::string> HostExecutable(const std::string& hostFolder);
// Starts the host through the shell ("open"), in its own folder.
void StartHost(const std::string& executable);
