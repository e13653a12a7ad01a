// kvpak's own English words for the shared code's failures (Status values, whose Text() is the
// installer's): the kind of failure, the file it names and the system's reason.
#pragma once

#include <string>

#include "builder/Failure.h"
#include "common/Status.h"

// What went wrong, as a reason a message can end with (no file named for data failures).
std::string Explain(const Status& failure);
// A failure to create or write the file at path (UTF-8), worded with that path.
std::string WriteFailure(const Status& failure, const std::string& path);
// kvpak's failure for it, worded by Explain.
Error ErrorFrom(const Status& failure);
// A path carried by a failure, as UTF-8 (on Windows the shared code narrows paths to the ANSI
// code page).
std::string ShownPath(const std::string& path);
