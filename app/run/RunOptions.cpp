// The run options of the command line.
#include "app/run/RunOptions.h"

#include <utility>

#include "hostenv/CommandLine.h"

RunOptions ParseRunOptions(const std::vector<std::string>& params)
{
    const std::pair<const char*, RunOption> switches[] = {
        {"PrepareOnly", roPrepareOnly}, {"Silent", roSilent}, {"Register", roRegister}, {"Winlogon", roWinlogon},
        {"Uninstall", roUninstall}};
    RunOptions options = 0;
    // Each name is looked up on its own, so switches combine and a repeated one changes nothing:
    // Silent with Uninstall gives 4 | 16 = 20, none gives 0.
    for (const auto& [name, flag] : switches)
        if (HasSwitch(params, name)) options |= flag;
    return options;
}
