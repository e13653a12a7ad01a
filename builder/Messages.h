// kvpak's own English words for the payload code's failures, whose what() is the installer's
// text: the kind of failure, the file it names and the system's reason.
#pragma once

#include <string>

#include "common/PackErrors.h"

// What went wrong, as a reason a message can end with (no file named for data failures).
std::string Explain(const PackError& failure);
// A failure to create or write the file at path (UTF-8), worded with that path.
std::string WriteFailure(const PackError& failure, const std::string& path);
// A path carried by a failure, as UTF-8 (on Windows the payload code narrows paths to the ANSI
// code page).
std::string ShownPath(const std::string& path);
