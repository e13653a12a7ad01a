// Small helpers shared by the case tables.
#include "Cases.h"

#include <algorithm>

std::string WithRoot(std::string text)
{
    const std::string key = "{root}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), Sandbox::Root());
    return text;
}

std::vector<RegValue> Registered(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::vector<RegValue> values;
    for (auto& n : names) values.push_back({n, REG_NONE, 0});
    return values;
}

std::string PackageLogPath() { return Sandbox::PackageFolder() + "kv.log"; }

MachineState StateButTheLog(const Sandbox& box)
{
    MachineState state = box.State();
    state.outside.erase(PackageLogPath());
    const std::string folder = Sandbox::PackageFolder();
    state.outside.erase(folder.substr(0, folder.size() - 1));
    return state;
}
