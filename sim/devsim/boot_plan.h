#pragma once
// What one boot of a device needs from the workstation.

#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct BootPlan {
    std::string state;               // absolute host path of the state directory
    std::string sim_dir;             // host directory of devsim, devtool and the preload library
    std::vector<std::string> binds;  // host directories shown at the same path
    std::string cwd;                 // where the command starts, when visible in the device
    std::vector<std::string> argv;
    std::optional<std::string> sleep_scale;  // this boot only
};

}  // namespace devsim
