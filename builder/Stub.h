// The installer stub a package starts with: the one shipped with kvpak unless --stub names another,
// and the test that a file is that installer at all.
#pragma once

#include <string>

#include "builder/Console.h"

// Where the installer shipped with kvpak lies: KVPak.exe beside kvpak; on Windows, whose file
// names ignore case so that KVPak.exe and kvpak.exe are one name, stub\KVPak.exe below the folder
// of kvpak.exe.
GivenPath DefaultStubPath();

// Why the bytes are not the Kavinto installer, in words that follow the file's name; empty when
// they are. The installer is a Windows program with a window (not a console program such as
// kvpak.exe) that holds its payload marker in the upper-case form it stores.
std::string NotTheInstaller(const std::string& stub);
