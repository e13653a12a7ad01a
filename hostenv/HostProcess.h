// Host process control: is the host running, asking its window to close, starting it again.
#pragma once

#include <string>

bool IsProcessRunning(const std::string& name);
void CloseHostWindow();
// Starts the host elevated through the shell: HostFolder + "Kavinto.exe" in HostFolder when the
// host folder is known, the shell's search for the bare name otherwise.
void StartHost(const std::string& hostFolder);
