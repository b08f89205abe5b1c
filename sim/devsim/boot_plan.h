#pragma once
// What one boot of a device needs from the workstation.

#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace devsim {

struct BootPlan {
    std::string state;               // absolute host path of the state directory
    std::string sim_dir;             // host directory of devsim, devtool and the preload library
    std::vector<std::string> binds;  // host directories shown writable at the same path
    std::vector<std::string> shown;  // host directories the command needs, shown read-only
    std::string cwd;                 // where the command starts, when visible in the device
    std::vector<std::string> argv;
    std::optional<std::string> sleep_scale;  // this boot only
    std::string net;  // a network namespace to join; empty: a network of the device's own
};

// Detached copies of the state directory, binds and shown directories,
// made on the workstation's side when devsim runs as root: they show the
// caller's files as owned by the device's root, an unprivileged host
// identity.  Not idmapped: the directories are bound by path.
struct HostTrees {
    bool idmapped = false;
    upd::UniqueFd userns;  // the device's user namespace, to enter
    upd::UniqueFd state;
    std::vector<upd::UniqueFd> binds;
    std::vector<upd::UniqueFd> shown;
};

}  // namespace devsim
