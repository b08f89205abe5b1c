#pragma once
// The options a device is created with ("devsim create" and "devsim exec").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct CreateOptions {
    std::string profile = "nand";
    std::map<std::string, std::vector<uint64_t>> bad;  // node -> block numbers
    std::optional<std::string> cmdline;                // whole kernel command line
    std::optional<std::string> rootfs;                 // or just its root file system type
    std::string board_type = "SIM-NVR-B7";
    std::string uboot_rev = "UB60.01";
    std::optional<std::string> version;  // contents; nullopt = built-in default
    bool no_version = false;
    std::string version_path = "/program/.version";
    bool ubi_runtime = false;
    std::string sleep_scale = "1";
    std::string readback_flip;
    std::string powercut_after;
    std::string nor_badblock = "zero";
    std::string updater;
    std::map<std::string, std::string> env;    // /proc/env identity lines
    std::map<std::string, std::string> nvram;  // initial NVRAM variables
};

// Consumes the create option at args[*i] (and its value) and returns true,
// or returns false when args[*i] is no create option.  Throws Failure for a
// bad value.
[[nodiscard]] bool ParseCreateOption(const std::vector<std::string>& args, size_t* i,
                                     CreateOptions* opts);

// The usage lines of the create options.
[[nodiscard]] const char* CreateOptionsHelp();

// The built-in kernel command line for a root file system type.
[[nodiscard]] std::string KernelCmdline(const std::string& rootfs);

}  // namespace devsim
