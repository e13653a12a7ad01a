// Every name and answer of the host application that the installer relies on, in one place.
#pragma once

namespace host {
inline constexpr char kHostKey[] = "SOFTWARE\\Marnholt\\Kavinto";
inline constexpr char kAutoInstallKey[] = "SOFTWARE\\Marnholt\\Kavinto\\AutoInstall";
inline constexpr char kPathValue[] = "Path";
inline constexpr char kDataPathValue[] = "DataPath";
inline constexpr char kWinlogonFolder[] = "Winlogon\\";
inline constexpr char kExecutableName[] = "Kavinto.exe";  // appended to the host folder
inline constexpr char kProcessName[] = "kavinto.exe";     // the running host's image name
inline constexpr char kMainWindowTitle[] = "Kavinto Keyboard";
inline constexpr char kFileVersionValue[] = "FileVersion";
inline constexpr char kWebSite[] = "https://www.kavinto.com";
}  // namespace host
