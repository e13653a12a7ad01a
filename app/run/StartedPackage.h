// The package that was started: the running program's own file.
#pragma once

#include <string>

#include "common/Status.h"
#include "safefile/FileIo.h"

struct StartedPackage {
    FileSource file;
    std::wstring path;  // as the system gave it
};

// Opens the running program's file by its wide path (any folder name works), shared for reading
// only (nobody can write, rename or delete it until the run ends), and checks that its headers are
// those of the running image, the signature's place among them. Windows lets a running program be
// renamed, so another package on the same stub can stand at the name before the file is opened:
// only the payload's digest, checked against the running image's bind slot once the payload is
// read, tells it apart. The header check still turns away any other program early, and is all
// there is for a package that is not bound. A file of 2 GiB or more is refused (RangeCheck): the
// limit kvpak keeps to and verify judges by.
Result<StartedPackage> OpenStartedPackageFile();
