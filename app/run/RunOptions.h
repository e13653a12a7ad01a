// The run options the command line gives, the folders the run works with, and how a run ends.
#pragma once

#include <string>
#include <vector>

enum RunOption : unsigned {
    roWinlogon = 1 << 0,
    roPrepareOnly = 1 << 1,
    roSilent = 1 << 2,
    roRegister = 1 << 3,
    roUninstall = 1 << 4,  // take the package's files and layouts off again
};
using RunOptions = unsigned;

// "/Log=FILE": the deployment log. "/SuppressMsgBoxes": no message box, ever. "/?" and "/Help":
// the box that lists the switches, and nothing else.
inline constexpr char kLogSwitch[] = "Log";
inline constexpr char kSuppressMsgBoxesSwitch[] = "SuppressMsgBoxes";
inline constexpr char kHelpSwitches[][5] = {"?", "Help"};

// The switches found among the parameters, tested in the order "PrepareOnly", "Silent",
// "Register", "Winlogon", "Uninstall".
RunOptions ParseRunOptions(const std::vector<std::string>& params);

// How the program ends, in the codes deployment tools read from installers.
enum class ExitCode : int {
    Completed = 0,          // the installation (or the removal) completed (Winlogon completion included)
    UserExit = 1602,        // the window was closed before the installation run began
    InstallFailure = 1603,  // a start-up check refused the run, or the run failed
    BadPackage = 1620,      // the package could not be opened
};

struct Outcome {
    ExitCode code;
    std::string message;  // the completion or failure text
};
