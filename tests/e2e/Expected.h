// What the installer is expected to show and return, written down independently of its code.
#pragma once

#include <windows.h>

#include <string>

namespace expect {

// Exit codes.
constexpr DWORD kCompleted = 0;
constexpr DWORD kUserClosed = 1602;
constexpr DWORD kFailed = 1603;
constexpr DWORD kPackageUnreadable = 1620;

// Window titles (lTitle2) by state.
inline constexpr char kTitleWelcome[] = "Welcome to the Kavinto package wizard";
inline constexpr char kTitleInstalling[] = "Installing...";
inline constexpr char kTitleCompleted[] = "Completed";
inline constexpr char kTitleFailed[] = "Installation failed...";

inline constexpr char kCancel[] = "Cancel";
inline constexpr char kClose[] = "Close";

// Status lines of the steps.
inline constexpr char kStatusClosing[] = "Closing Kavinto...";
inline constexpr char kStatusPlacing[] = "Putting the files in place...";

// Completion texts.
inline constexpr char kDone[] = "\r\t\t   Templates installed successfully.";
inline constexpr char kDoneHostNotRunning[] =
    "\r\t\t   Templates installed successfully.\r\r\rKavinto is not running. Keyboards registration "
    "will be completed at next start. Meanwhile, these templates will not appear in the setup.";
inline constexpr char kWinlogonDone[] = "\r\t\t   Winlogon template installed successfully.";

// Failure texts.
inline constexpr char kHostNotFound[] =
    "Kavinto Virtual Keyboard 4 or above not found.\r\rPlease install Kavinto prior to extract "
    "template files.\r\r\rInstallation aborted.";
inline constexpr char kNoAdmin[] =
    "You need administratives privileges to install this package.\r\r\rInstallation aborted.";
inline constexpr char kPackageEmpty[] = "Package empty.";
inline constexpr char kNotStartedPackage[] =
    "The package file is not the one that was started: it was replaced or changed after it was started.\r\r"
    "Copy the package to a folder that only administrators can change and run it from there.\r\r\r"
    "Installation aborted.";
inline constexpr char kAborted[] = "\r\r\rInstallation aborted.";
std::string FolderMissing(const std::string& folder);
std::string VersionTooLow(const std::string& required, const std::string& installed);
// The write-failure message for an entry name and a system error code.
std::string WriteFailure(const std::string& name, DWORD code);
// Its beginning, for failures whose code says nothing (damaged payload data).
std::string WriteFailurePrefix(const std::string& name);
// The system's text for a code, trimmed of trailing blanks, line breaks and full stops.
std::string SystemText(DWORD code);

// The error box's texts (the failure's own text with a full stop appended).
inline constexpr char kBoxStreamRead[] = "Erreur de lecture du flux.";
inline constexpr char kBoxDecompression[] = "Erreur.";
inline constexpr char kBoxRangeCheck[] = "Range check error.";

// The host's contract. Its keys are in the registry view a 32-bit program sees (WOW6432Node on
// 64-bit Windows), where the shipped stub looks for them.
inline constexpr REGSAM kView = KEY_WOW64_32KEY;
inline constexpr char kHostKey[] = "SOFTWARE\\Marnholt\\Kavinto";
inline constexpr char kAutoInstallKey[] = "SOFTWARE\\Marnholt\\Kavinto\\AutoInstall";
inline constexpr char kPackagesKey[] = "SOFTWARE\\Marnholt\\Kavinto Package\\Packages";
inline constexpr char kAppPathKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\kavinto.exe";
inline constexpr char kHostExe[] = "Kavinto.exe";
inline constexpr char kHostWindow[] = "Kavinto Keyboard";
inline constexpr char kWizardCaption[] = "Kavinto Package";

}  // namespace expect
