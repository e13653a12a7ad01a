// Small helpers shared by the case tables.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Sandbox.h"

// Replaces every "{root}" with the sandbox folder (which ends with a backslash).
std::string WithRoot(std::string text);

// The registered names expected under AutoInstall: each REG_NONE with no data, sorted.
std::vector<RegValue> Registered(std::vector<std::string> names);

using Files = std::map<std::string, std::string>;

// A log beside the packages, outside the files a run is checked by.
std::string PackageLogPath();
// The machine's state but that log, which a failed run writes too (and with it the time of the
// package folder).
MachineState StateButTheLog(const Sandbox& box);
