// The texts the installer shows: page titles, status lines, completions and failures.
#pragma once

#include "res/resource.h"

namespace msg {
// KV_PACKAGE_NAME comes from res/resource.h and has to expand to a string literal, since it
// initializes a char array.
inline constexpr char kAppTitle[] = KV_PACKAGE_NAME;

inline constexpr char kTitleInstalling[] = "Installing...";
inline constexpr char kTitleCompleted[] = "Completed";
inline constexpr char kTitleFailed[] = "Installation failed...";
inline constexpr char kCloseCaption[] = "Close";
// Taking a package off again (/Uninstall).
inline constexpr char kTitleRemoving[] = "Removing...";
// Removal has its own failure title because kTitleFailed speaks of an installation.
inline constexpr char kTitleRemovalFailed[] = "Removal failed...";
inline constexpr char kRemoveCaption[] = "Remove";
// The hint names the button by its caption, so a change to kRemoveCaption has to be made here too.
inline constexpr char kRemoveHint[] = "Click Remove to continue or Cancel to exit.";
// The number of entries and the destination folder.
inline constexpr char kRemoveWelcome[] =
    "This package will remove what it installed in %s: those of its %s files that still hold what it "
    "installed, and their layouts from Kavinto.\r\rFiles that another package also installed, or that were "
    "changed since, stay.";

// Lines are parted by \r alone, without \n. Three in a row leave two blank lines before the
// closing sentence, a layout the other refusals and failures repeat.
inline constexpr char kNoAdmin[] =
    "You need administratives privileges to install this package.\r\r\rInstallation aborted.";
inline constexpr char kHostNotFound[] =
    "Kavinto Virtual Keyboard 4 or above not found.\r\rPlease install Kavinto prior to extract "
    "template files.\r\r\rInstallation aborted.";
// One %s, for the folder as the user should read it.
inline constexpr char kFolderMissing[] = "The folder %s does not exists.\r\r\rInstallation aborted.";
// The web site's address goes between the two halves.
inline constexpr char kVersionTooLow[] =
    "This package requires Kavinto version %s of above.\rVersion %s is actually installed.\r\rPlease visite ";
// Starts with a space, as the first half ends with one, so that the address stands as a word of
// its own between them.
inline constexpr char kVersionTooLowEnd[] = " to get the latest release and retry.\r\rInstallation aborted.";

inline constexpr char kStatusClosing[] = "Closing Kavinto...";
// Takes one %s, as kStatusChecking does; the other status lines are complete as they stand and
// take no argument.
inline constexpr char kStatusExtracting[] = "Extracting %s...";
inline constexpr char kStatusPlacing[] = "Putting the files in place...";
inline constexpr char kStatusRegistry[] = "Filling registry...";
inline constexpr char kStatusStarting[] = "Starting Kavinto...";
inline constexpr char kStatusChecking[] = "Checking %s...";
inline constexpr char kStatusRemoving[] = "Removing the files...";

inline constexpr char kPackageEmpty[] = "Package empty.";
// Three placeholders in this order: what was being written, the error's number, the error's text.
// A rewording has to keep their count, kinds and order, or they no longer match the values filled
// in.
inline constexpr char kWriteFailed[] =
    "An error occured while attempting to write %s to the disk.\r\rError %d : %s\r\r\rInstallation aborted.";
// The payload read from the package file is not the one the running program was built with.
inline constexpr char kNotStartedPackage[] =
    "The package file is not the one that was started: it was replaced or changed after it was started.\r\r"
    "Copy the package to a folder that only administrators can change and run it from there.\r\r\r"
    "Installation aborted.";
// The same three placeholders as kWriteFailed, the first being the registry key that could not be
// opened.
inline constexpr char kRegistryFailed[] =
    "An error occured while attempting to open the registry key %s.\r\rError %d : %s\r\r\rInstallation aborted.";
// Differs from kRegistryFailed in the step that failed: here it is the registering of an item, not
// the opening of a key.
inline constexpr char kRegistryWriteFailed[] =
    "An error occured while attempting to register %s.\r\rError %d : %s\r\r\rInstallation aborted.";

// The leading \r, the two tabs and the three spaces set the sentence down and in from the edge.
// The other completion texts begin with the same run, so change them together.
inline constexpr char kInstalled[] = "\r\t\t   Templates installed successfully.";
inline constexpr char kInstalledHostNotRunning[] =
    "\r\t\t   Templates installed successfully.\r\r\rKavinto is not running. Keyboards registration will be "
    "completed at next start. Meanwhile, these templates will not appear in the setup.";
// Says nothing of a later registration, unlike kInstalledHostNotRunning, because a /Winlogon
// installation registers nothing.
inline constexpr char kWinlogonInstalled[] = "\r\t\t   Winlogon template installed successfully.";
inline constexpr char kRemoved[] = "\r\t\t   Templates removed successfully.";

// The box of /? and /Help: a line on the package, the command line (its second line indented),
// each switch and each exit code with what it means.
inline constexpr char kHelpIntro[] = "Installs the Kavinto Virtual Keyboard layouts this package holds.";
// The switches are listed twice, in these two usage lines and in kHelpSwitches; one that is added
// or renamed has to be changed in both places.
inline constexpr char kHelpUsage[] = "Package.exe [/Silent] [/Register] [/Winlogon] [/PrepareOnly] [/Uninstall]";
// The quotes enclose the whole argument, not just the folder or file, so that a path with spaces
// stays one argument.
inline constexpr char kHelpUsageMore[] = "[\"/path=FOLDER\"] [\"/Log=FILE\"] [/SuppressMsgBoxes] [/? | /Help]";
// Both pointers refer to string literals, which live as long as the program, so a row owns nothing
// and can be copied freely.
struct HelpRow {
    const char* term;
    const char* meaning;
};
// The array takes its size from the rows, so a row can be added without changing a count here.
inline constexpr HelpRow kHelpSwitches[] = {
    {"/Silent", "no window; the installation starts at once"},
    {"/Register", "read the files without writing them; register the layouts"},
    {"/Winlogon", "install into the host's Winlogon folder; register nothing"},
    {"/PrepareOnly", "leave a running Kavinto alone"},
    {"/Uninstall", "remove what this package installed"},
    {"/path=FOLDER", "install into FOLDER instead of the host's data folder"},
    {"/Log=FILE", "append a log of the run to FILE (UTF-8)"},
    {"/SuppressMsgBoxes", "never show a message box"},
    {"/?  or  /Help", "show this text"},
};
inline constexpr char kHelpExitCodes[] = "Exit codes:";
// The codes are held as text for display only: editing a row changes the help, not what the
// program returns. 1602, 1603 and 1620 are also Windows Installer's codes for a cancelled, a
// failed and an unopenable installation, which deployment tools know.
inline constexpr HelpRow kHelpCodes[] = {
    {"0", "installed (or removed)"},
    {"1602", "the window was closed before the installation began"},
    {"1603", "a check refused the installation, or it failed (nothing changed)"},
    {"1620", "the package could not be opened (damaged or unreadable)"},
};
inline constexpr char kHelpOk[] = "OK";
}  // namespace msg
