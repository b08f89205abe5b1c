#pragma once
// The options a device is created with ("devsim create" and "devsim exec").

#include <CLI/CLI.hpp>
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
    std::string powercut_op;
    std::string sync_required;
    std::string nor_badblock = "zero";
    std::string updater;
    std::map<std::string, std::string> env;    // /proc/env identity lines
    std::map<std::string, std::string> nvram;  // initial NVRAM variables
    std::map<std::string, std::string> trust;  // trusted key file name -> PEM text
};

// Adds the create options to cmd; parsing fills *opts, which must outlive
// it.  "devsim exec" leaves out --sleep-scale, which is its run option there.
// A bad value fails the parse with CLI::ValidationError.
void AddCreateOptions(CLI::App* cmd, CreateOptions* opts, bool with_sleep_scale = true);

// A check of an option's value: the reason it is bad, or nothing.
[[nodiscard]] CLI::Validator Check(std::function<std::string(const std::string&)> why);

// Adds --sleep-scale F, checked as a number >= 0.
CLI::Option* AddSleepScale(CLI::App* cmd, std::function<void(const std::string&)> take,
                           const std::string& help);

// The built-in kernel command line for a root file system type.
[[nodiscard]] std::string KernelCmdline(const std::string& rootfs);

}  // namespace devsim
